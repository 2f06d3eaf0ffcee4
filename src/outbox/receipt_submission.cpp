#include "outbox/receipt_submission.h"

#include "api/truck_api.h"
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
void leaveSite(const OnSiteCompletion& completion, VehiclesOnSite& vehicles, StoredTares& tares,
               const QString& reason) {
    vehicles.remove(completion.vehicle.id, reason);
    const WeightSource& source = completion.unladedSource;
    const bool typedAtFirst = source.kind == WeightSource::Kind::firstWeighing && completion.vehicle.firstWeightTyped;
    if (!source.isMeasured() || typedAtFirst)
        return;
    tares.store({completion.vehicle.plate, completion.unladedKg,
                 source.at.isValid() ? source.at : QDateTime::currentDateTimeUtc()});
}

} // namespace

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

QCoro::Task<> ReceiptSubmission::send(Json body, QString userName) {
    return submit(std::move(body), std::move(userName), std::nullopt);
}

QCoro::Task<> ReceiptSubmission::complete(Json body, QString userName, OnSiteCompletion completion) {
    if (!m_vehicles || !m_tares)
        throw std::logic_error("this receipt submission completes no vehicle on site");
    return submit(std::move(body), std::move(userName), std::move(completion));
}

QCoro::Task<> ReceiptSubmission::submit(Json body, QString userName, std::optional<OnSiteCompletion> completion) {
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
    Outcome outcome = Outcome::failed;
    std::optional<Receipt> receipt;
    std::optional<QString> message;
    try {
        receipt = co_await m_truck.scale(body, key, ErrorDialog::quiet);
        outcome = Outcome::stored;
    } catch (const std::exception& error) {
        logLine(QString::fromUtf8(error.what()));
        // No answer, or one the server may get over: the receipt goes to the outbox before anything is
        // shown, and is sent when the server is back.
        if (OutboxPolicy::keepsForLater(error)) {
            try {
                if (completion)
                    outbox.keep(key, body, userName, [&] {
                        leaveSite(*completion, *vehicles, *tares, QStringLiteral("receipt kept to be sent later"));
                    });
                else
                    outbox.keep(key, body, userName);
                outcome = Outcome::kept;
            } catch (const std::exception& notKept) {
                logLine(QStringLiteral("The receipt could not be kept for later: ") +
                        QString::fromUtf8(notKept.what()));
            }
        }
        if (outcome == Outcome::failed)
            message = failureMessage(error);
    }
    if (outcome == Outcome::stored && completion) {
        // The server has the receipt whatever happens here. Should the vehicle stay on site, its next
        // completion carries the same key and the server answers with this receipt.
        try {
            vehicles->database().transaction(
                [&] { leaveSite(*completion, *vehicles, *tares, QStringLiteral("receipt stored")); });
        } catch (const std::exception& notLeft) {
            logLine(QStringLiteral("The completed vehicle could not leave the site: ") +
                    QString::fromUtf8(notLeft.what()));
        }
    }
    // The page went away meanwhile: nobody is left to tell.
    if (!self)
        co_return;
    if (outcome != Outcome::failed)
        m_lastStoredBody = bodyText;
    switch (outcome) {
    case Outcome::stored:
        Q_EMIT stored(*receipt, userName);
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
