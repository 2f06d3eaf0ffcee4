#include "outbox/receipt_submission.h"

#include "api/truck_api.h"
#include "localdb/journal.h"
#include "localdb/local_database.h"
#include "localdb/stored_tares.h"
#include "outbox/outbox_policy.h"
#include "outbox/outbox_sender.h"
#include "platform/log.h"
#include "utils/http_handler.h"

#include <QPointer>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

// The completed vehicle leaves the site; its unladed weight becomes its tare when the bridge measured it. A
// weight typed at the first weighing is no measurement, whatever the page called it.
void leaveSite(const OnSiteCompletion& completion, VehiclesOnSite& vehicles, StoredTares& tares, const QString& reason,
               const QString& operatorName) {
    vehicles.remove(completion.vehicle.id, reason, operatorName);
    const WeightSource& source = completion.unladedSource;
    const bool typedAtFirst = source.kind == WeightSource::Kind::firstWeighing && completion.vehicle.firstWeightTyped;
    if (!source.isMeasured() || typedAtFirst)
        return;
    tares.store({completion.vehicle.plate, completion.unladedKg,
                 source.at.isValid() ? source.at : QDateTime::currentDateTimeUtc()});
}

// The server refused the session the receipt went under (401).
bool isSessionRefusal(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpHandler& error) {
        return error.statusCode() == 401;
    } catch (...) {
    }
    return false;
}

const char* const kReceiptWeightKeys[] = {"fullWeight", "unladedWeight", "totalWeight"};

// Appends to the journal, if there is one, logging instead of throwing: for what is recorded outside the
// transaction of a change. The row's mark; none when nothing was recorded.
std::optional<JournalMark> recordOrLog(Journal* journal, Journal::Event kind, const QString& operatorName,
                                       const Json& details) {
    if (!journal)
        return std::nullopt;
    try {
        return journal->markOf(journal->append(kind, operatorName, details));
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Journal: %1 not recorded: ").arg(Journal::kindName(kind)) +
                QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

} // namespace

Json ReceiptSubmission::confirmedDetails(const QString& key, const Json& body, const WeightSources& sources) {
    Json weights = Json::object();
    for (const char* weightKey : kReceiptWeightKeys) {
        const QString name = QString::fromLatin1(weightKey);
        if (!body.is_object() || (!body.contains(weightKey) && !sources.contains(name)))
            continue;
        Json source;
        if (const auto found = sources.constFind(name); found != sources.cend())
            source = Json{{"kind", WeightSource::kindName(found->kind)},
                          {"at", found->at.isValid() ? Json(found->at.toUTC().toString(Qt::ISODateWithMs).toStdString())
                                                     : Json()},
                          {"typedAtFirstWeighing", found->typedAtFirstWeighing}};
        weights[weightKey] = Json{{"kg", body.value(weightKey, Json())}, {"source", source}};
    }
    return Json{{"idempotencyKey", key.toStdString()}, {"receipt", body}, {"weights", weights}};
}

ReceiptSubmission::ReceiptSubmission(TruckApi& truck, OutboxSender& outbox, QObject* parent)
    : QObject(parent), m_truck(truck), m_outbox(outbox) {}

ReceiptSubmission::ReceiptSubmission(TruckApi& truck, OutboxSender& outbox, VehiclesOnSite& vehicles,
                                     StoredTares& tares, QObject* parent)
    : QObject(parent), m_truck(truck), m_outbox(outbox), m_vehicles(&vehicles), m_tares(&tares) {
    Q_ASSERT(&vehicles.database() == &tares.database());
}

bool ReceiptSubmission::repeatsLastStored(const Json& body) const {
    return !m_lastStoredBody.isEmpty() && JsonText::dump(body).toUtf8() == m_lastStoredBody;
}

QCoro::Task<> ReceiptSubmission::send(Json body, QString userName, WeightSources sources) {
    return submit(std::move(body), std::move(userName), std::nullopt, std::move(sources));
}

QCoro::Task<> ReceiptSubmission::complete(Json body, QString userName, OnSiteCompletion completion,
                                          WeightSources sources) {
    if (!m_vehicles || !m_tares)
        throw std::logic_error("this receipt submission completes no vehicle on site");
    if (!sources.contains(QStringLiteral("unladedWeight")))
        sources.insert(QStringLiteral("unladedWeight"), completion.unladedSource);
    return submit(std::move(body), std::move(userName), std::move(completion), std::move(sources));
}

QCoro::Task<> ReceiptSubmission::submit(Json body, QString userName, std::optional<OnSiteCompletion> completion,
                                        WeightSources sources) {
    ++m_sendsUnderWay;
    Q_EMIT sendsChanged();
    const QPointer<ReceiptSubmission> self(this);
    // Every attempt of this confirmation carries one key, so the server stores it once however often it
    // is sent; a completion's key was made with its first weighing, so even a completion confirmed again
    // after a crash is stored once.
    const QString key =
        completion ? completion->vehicle.completingKey : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray bodyText = JsonText::dump(body).toUtf8();
    // What the rest uses, held here: the submission may be gone when the reply comes, its owners are not.
    OutboxSender& outbox = m_outbox;
    VehiclesOnSite* const vehicles = m_vehicles;
    StoredTares* const tares = m_tares;
    Journal* const journal = outbox.journal();
    std::optional<JournalMark> confirmation;
    {
        Json confirmed = confirmedDetails(key, body, sources);
        if (completion)
            confirmed["vehicleId"] = completion->vehicle.id;
        // Its number and tag go onto the ticket.
        confirmation = recordOrLog(journal, Journal::Event::receiptConfirmed, userName, confirmed);
    }
    // Opening the outbox meanwhile must not take this confirmation for one a stopped terminal left.
    outbox.sendStarted(key);
    Outcome outcome = Outcome::failed;
    std::optional<Receipt> receipt;
    std::optional<QString> message;
    // Why a reply that came is no stored receipt of this weighing; the receipt then waits under its key.
    QString notStored;
    std::exception_ptr failure;
    try {
        const Receipt reply = co_await m_truck.scale(body, key, ErrorDialog::quiet);
        if (OutboxPolicy::replyMatches(reply, body)) {
            receipt = weighed(body, reply);
            outcome = Outcome::stored;
        } else {
            notStored = OutboxSender::mismatchReason;
            logLine(QStringLiteral("The reply is another receipt than the one sent (server id ") + reply.id +
                    QStringLiteral("), key ") + key);
        }
    } catch (const NotAStoredReceipt& error) {
        // Whether the server has it is not known: the key makes the next try safe either way.
        notStored = OutboxSender::notAReceiptReason;
        logLine(QStringLiteral("The reply is not a stored receipt: ") + QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        logLine(QString::fromUtf8(error.what()));
        failure = std::current_exception();
    }
    // No answer, one the server may get over, or one that is not this receipt: the receipt goes to the outbox
    // before anything is shown, and is sent when the server is back.
    bool keepIt = !notStored.isEmpty();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            keepIt = OutboxPolicy::keepsForLater(error);
        }
    }
    if (keepIt) {
        const auto recordKept = [&] {
            if (!journal)
                return;
            Json kept{{"idempotencyKey", key.toStdString()}};
            if (!notStored.isEmpty())
                kept["reason"] = notStored.toStdString();
            journal->append(Journal::Event::receiptKept, userName, kept);
        };
        try {
            if (completion)
                outbox.keep(
                    key, body, userName,
                    [&] {
                        leaveSite(*completion, *vehicles, *tares, QStringLiteral("receipt kept to be sent later"),
                                  userName);
                        recordKept();
                    },
                    notStored);
            else
                outbox.keep(key, body, userName, recordKept, notStored);
            outcome = Outcome::kept;
            // A session that ended: the receipt goes once its operator is signed in again.
            if (failure && isSessionRefusal(failure))
                outbox.holdForSignIn();
        } catch (const std::exception& notKept) {
            logLine(QStringLiteral("The receipt could not be kept for later: ") + QString::fromUtf8(notKept.what()));
        }
    }
    if (outcome == Outcome::failed) {
        try {
            if (failure)
                std::rethrow_exception(failure);
            throw std::runtime_error(notStored.toStdString());
        } catch (const std::exception& error) {
            message = failureMessage(error);
            const auto* refusal = dynamic_cast<const HttpHandler*>(&error);
            // Every confirmation gets its outcome: one without any is a send the terminal was stopped in.
            const bool byServer = refusal && refusal->statusCode();
            Json refused{{"idempotencyKey", key.toStdString()}, {"by", byServer ? "server" : "terminal"}};
            if (byServer) {
                refused["status"] = *refusal->statusCode();
                refused["message"] = refusal->message().value_or(QString()).toStdString();
            } else {
                refused["message"] = message.value_or(QString()).toStdString();
            }
            recordOrLog(journal, Journal::Event::refused, userName, refused);
        }
    }
    if (outcome == Outcome::stored) {
        const Json delivered{
            {"idempotencyKey", key.toStdString()}, {"serverId", receipt->id.toStdString()}, {"by", "send"}};
        if (completion) {
            // The server has the receipt whatever happens here. Should the vehicle stay on site, its next
            // completion carries the same key and the server answers with this receipt.
            try {
                vehicles->database().transaction([&] {
                    leaveSite(*completion, *vehicles, *tares, QStringLiteral("receipt stored"), userName);
                    if (journal)
                        journal->append(Journal::Event::delivered, userName, delivered);
                });
            } catch (const std::exception& notLeft) {
                logLine(QStringLiteral("The completed vehicle could not leave the site: ") +
                        QString::fromUtf8(notLeft.what()));
            }
        } else {
            recordOrLog(journal, Journal::Event::delivered, userName, delivered);
        }
    }
    outbox.sendEnded(key);
    // The page went away meanwhile: nobody is left to tell.
    if (!self)
        co_return;
    if (outcome != Outcome::failed)
        m_lastStoredBody = bodyText;
    switch (outcome) {
    case Outcome::stored:
        Q_EMIT stored(*receipt, userName, key, confirmation);
        break;
    case Outcome::kept:
        Q_EMIT kept();
        break;
    case Outcome::failed:
        Q_EMIT failed(message);
        break;
    }
    --m_sendsUnderWay;
    Q_EMIT sendsChanged();
    Q_EMIT ended(outcome);
}

Receipt ReceiptSubmission::weighed(const Json& body, const Receipt& reply) {
    Receipt receipt = reply;
    if (!body.is_object())
        return receipt;
    for (const ReceiptField<qint64>& field : receiptFieldTable<qint64>) {
        const auto found = body.find(field.key);
        if (found == body.end())
            continue;
        switch (field.kind) {
        case ReceiptFieldKind::text:
            if (found->is_string())
                receipt.*field.text = QString::fromStdString(found->get<std::string>());
            break;
        case ReceiptFieldKind::weight:
            if (found->is_string())
                receipt.*field.weight = QString::fromStdString(found->get<std::string>()).toLongLong();
            else if (found->is_number_integer())
                receipt.*field.weight = found->get<qint64>();
            break;
        case ReceiptFieldKind::list:
            if (found->is_array()) {
                QStringList items;
                for (const Json& item : *found)
                    if (item.is_string())
                        items.append(QString::fromStdString(item.get<std::string>()));
                receipt.*field.list = items;
            }
            break;
        }
    }
    return receipt;
}

std::optional<QString> ReceiptSubmission::failureMessage(const std::exception& error) {
    if (const auto* failed = dynamic_cast<const HttpHandler*>(&error)) {
        // The server's own message, as the request layer would show it.
        if (failed->message())
            return failed->message();
        if (!failed->statusCode())
            return noConnectionMessage;
    }
    // A reply came but gave no receipt and no message: not JSON, not a receipt, or an error without text.
    return unreadableReplyMessage;
}
