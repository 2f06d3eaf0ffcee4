/*
 * Moves stored receipts from the local database to the server and settles each row by how its try
 * ended. sendWaiting() does the work as a coroutine and is reached through sendSoon(), which posts
 * one call to the event loop. Row changes go through m_store, and refresh() then rebuilds the
 * cached counts that sendSoon() and the retry decision read, so a change needs its refresh()
 * before sending is considered. The flags m_sending, m_trySoon, m_waitsForSignIn and
 * m_waitsForServer can each hold a run back. open() has to come first, since it creates m_store.
 */
#include "outbox/outbox_sender.h"

#include "api/truck_api.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/outbox_policy.h"
#include "outbox/receipt_submission.h"
#include "platform/log.h"
#include "utils/http_handler.h"

#include <QDateTime>
#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

constexpr int kUnauthorized = 401;

// The range takes in 401 and the passing refusals too, so sendWaiting() tests 401 in an earlier
// branch and excludes the passing ones beside this call. A 422 gets through to the refused list; a
// 429 does not.
bool isClientRefusal(int status) {
    return status >= 400 && status < 500;
}

// How one try of one receipt ended.
struct Attempt {
    // True only when OutboxPolicy::replyMatches() accepted the reply; a reply that merely parsed
    // as a receipt sets otherReceipt instead.
    bool stored = false;
    // The reply was a 2xx without a stored receipt in it.
    bool notAReceipt = false;
    // The reply was a stored receipt, but not the one sent.
    bool otherReceipt = false;
    // Comes from an HttpHandler error alone. Left empty, it equals no status and fails the refusal
    // test, so the try falls to the last branch of sendWaiting(), where the receipt waits on with
    // noReplyReason.
    std::optional<int> status;
    std::optional<QString> message;
    QByteArray retryAfter;
};

} // namespace

QString OutboxSender::waitingToBeSentMessage(int count) {
    return QStringLiteral("%1 баримт илгээгдэхийг хүлээж байна").arg(count);
}

// The count is filled in first and the name last, so a user name that itself holds a percent
// marker is not filled in by a later arg().
QString OutboxSender::waitingForOperatorMessage(const OutboxWaiting& waiting) {
    return QStringLiteral("%1 баримт %2-ийг хүлээж байна").arg(waiting.count).arg(waiting.userName);
}

OutboxSender::OutboxSender(LocalDatabase& database, TruckApi& truck, Opening opening, QObject* parent)
    : QObject(parent), m_database(database), m_truck(truck) {
    // Each failed run sets its own next wait through retryLater(), so the timer must fire once and
    // not repeat at an old interval.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // The wait the server asked for is over (a timer may end a little early; it is over all the same).
        m_waitsForServer = false;
        sendSoon();
    });
    if (opening == Opening::now)
        open();
}

// Delegates with Opening::onOpen whatever the caller asked, because open() works only once and its
// keepUnanswered() step returns early without a journal. Opening is therefore left until m_journal
// and m_vehicles are set.
OutboxSender::OutboxSender(LocalDatabase& database, TruckApi& truck, Journal& journal, VehiclesOnSite& vehicles,
                           Opening opening, QObject* parent)
    : OutboxSender(database, truck, Opening::onOpen, parent) {
    // Journal entries and vehicle removals are written inside m_database.transaction(), so they
    // are undone together with the outbox row only if all three share that database.
    Q_ASSERT(&journal.database() == &database);
    Q_ASSERT(&vehicles.database() == &database);
    m_journal = &journal;
    m_vehicles = &vehicles;
    if (opening == Opening::now)
        open();
}

// Call it inside the transaction that changes the row: an exception from append() then undoes the
// row change as well, and outbox and journal stay in step.
void OutboxSender::record(Journal::Event kind, const QString& operatorName, const Json& details) {
    if (m_journal)
        m_journal->append(kind, operatorName, details);
}

// Runs once, from open(). A journal that cannot be read is logged and skipped, so the rows already
// in the outbox can still be sent.
void OutboxSender::keepUnanswered() {
    if (!m_store || !m_journal)
        return;
    QList<UnansweredConfirmation> unanswered;
    try {
        unanswered = m_journal->unansweredConfirmations();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Outbox: the journal's unanswered confirmations not read: ") +
                QString::fromUtf8(error.what()));
        return;
    }
    // The terminal stopped while these were on their way: whether the server has them is not known, so they are
    // sent again under their own keys, and the server stores each once.
    for (const UnansweredConfirmation& confirmation : std::as_const(unanswered)) {
        // That send is still running in this process and will settle its own outcome; keeping the
        // receipt here as well would queue it a second time.
        if (m_sendsUnderWay.contains(confirmation.receiptKey))
            continue;
        // Each confirmation has its own try and its own transaction, so one that cannot be kept
        // does not stop the ones after it.
        try {
            m_database.transaction([&] {
                m_store->add(confirmation.receiptKey, confirmation.receipt, confirmation.operatorName,
                             QDateTime::currentDateTimeUtc());
                // This entry gives the confirmation its outcome, so the next start does not find
                // it unanswered again. It must commit together with the row added above.
                m_journal->append(Journal::Event::receiptKept, confirmation.operatorName,
                                  Json{{"idempotencyKey", confirmation.receiptKey.toStdString()},
                                       {"confirmation", confirmation.seq},
                                       {"after", "the terminal stopped before the server answered"}});
                // A completion's key is its vehicle's: the vehicle's weighing is done. (Its empty weight is not
                // stored as a tare here: whether the bridge measured it is not in the journal.)
                if (const std::optional<VehicleOnSite> vehicle = m_vehicles->findCompleting(confirmation.receiptKey))
                    m_vehicles->remove(vehicle->id, QStringLiteral("receipt kept to be sent later"),
                                       confirmation.operatorName);
            });
            logLine(QStringLiteral("Outbox: receipt confirmed before the terminal stopped kept to be sent, key ") +
                    confirmation.receiptKey);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Outbox: the receipt confirmed under key %1 was not kept: ")
                        .arg(confirmation.receiptKey) +
                    QString::fromUtf8(error.what()));
        }
    }
}

// The latch is set before the database is touched, so a failed opening is not tried again and
// m_store then stays null for the life of the object. The other methods check m_store for that
// reason.
void OutboxSender::open() {
    if (std::exchange(m_opened, true))
        return;
    try {
        m_database.open();
        m_store = std::make_unique<OutboxStore>(m_database);
    } catch (const OutboxError& error) {
        logLine(QStringLiteral("Outbox unavailable: ") + QString::fromUtf8(error.what()));
    }
    // Comes before refresh() so that the counts include the receipts it has just added.
    keepUnanswered();
    refresh();
    if (m_waitingCount > 0 || !m_waitingForOthers.isEmpty()) {
        // The log counts every operator's receipts: 2 of the signed-in operator and 1 and 3 of two
        // others give 6. sendSoon() still starts nothing unless the signed-in operator has some
        // waiting.
        int all = m_waitingCount;
        for (const OutboxWaiting& other : std::as_const(m_waitingForOthers))
            all += other.count;
        logLine(QStringLiteral("Outbox: %1 receipt(s) waiting for the server").arg(all));
        sendSoon();
    }
}

OutboxSender::~OutboxSender() = default;

void OutboxSender::keep(const QString& idempotencyKey, const Json& body, const QString& userName) {
    keep(idempotencyKey, body, userName, [] {});
}

void OutboxSender::keep(const QString& idempotencyKey, const Json& body, const QString& userName,
                        const std::function<void()>& alsoDone) {
    keep(idempotencyKey, body, userName, alsoDone, QString());
}

// The other overloads end here. When a run is under way or a timer is already set, no new timer is
// started: a running loop asks the store for the oldest row on each turn, and restarting the timer
// for each kept receipt would postpone the try and double the back-off each time.
void OutboxSender::keep(const QString& idempotencyKey, const Json& body, const QString& userName,
                        const std::function<void()>& alsoDone, const QString& reason) {
    open();
    if (!m_store)
        throw OutboxError("the outbox is unavailable");
    m_database.transaction([&] {
        const qint64 id =
            m_store->add(idempotencyKey, JsonText::dump(body).toUtf8(), userName, QDateTime::currentDateTimeUtc());
        if (!reason.isEmpty())
            m_store->recordAttempt(id, reason);
        // Runs last inside the transaction, so an exception from it takes back both the new row
        // and its recorded reason.
        alsoDone();
    });
    logLine(QStringLiteral("Outbox: receipt kept to be sent later, key ") + idempotencyKey);
    refresh();
    // The server just failed to answer: the first try waits for the timer, not for the next turn.
    if (!m_sending && !m_retryTimer.isActive())
        retryLater();
}

// A refused receipt under the same key gives false, and so does an outbox that is not open or
// cannot be read, because entries() is then empty.
bool OutboxSender::isWaiting(const QString& idempotencyKey) const {
    const QList<OutboxEntry> all = entries();
    return std::any_of(all.cbegin(), all.cend(), [&idempotencyKey](const OutboxEntry& entry) {
        return entry.key == idempotencyKey && entry.state == OutboxEntry::State::waiting;
    });
}

void OutboxSender::sendNow() {
    if (m_sending || m_waitsForSignIn)
        return;
    m_retryTimer.stop();
    // sendSoon() returns at once while this flag is set, so it has to be cleared before the call.
    m_waitsForServer = false;
    sendSoon();
}

// A failed read is logged and gives an empty list, so a caller cannot tell it from an outbox with
// nothing in it.
QList<OutboxEntry> OutboxSender::entries() const {
    if (!m_store)
        return {};
    try {
        return m_store->entries();
    } catch (const OutboxError& error) {
        logLine(QStringLiteral("Outbox not read: ") + QString::fromUtf8(error.what()));
        return {};
    }
}

void OutboxSender::removeRefused(qint64 id) {
    open();
    if (!m_store)
        return;
    const QList<OutboxEntry> all = entries();
    const auto refused = std::find_if(all.cbegin(), all.cend(), [id](const OutboxEntry& entry) {
        return entry.id == id && entry.state == OutboxEntry::State::refused;
    });
    // An unknown id, or a receipt that waits again by now, is left alone: only a refused row may
    // be deleted.
    if (refused == all.cend())
        return;
    m_database.transaction([&] {
        m_store->remove(id);
        // The iterator points into the local list and not into the table, so the key, name and
        // refusal can still be read after the row is removed. With nobody signed in, the entry is
        // put under the operator who confirmed the receipt.
        record(Journal::Event::deleted, m_signedInUser.isEmpty() ? refused->userName : m_signedInUser,
               Json{{"idempotencyKey", refused->key.toStdString()},
                    {"confirmedBy", refused->userName.toStdString()},
                    {"refusal", refused->lastError.toStdString()}});
    });
    logLine(QStringLiteral("Outbox: a refused receipt was deleted by the operator"));
    refresh();
}

void OutboxSender::resendRefused(qint64 id) {
    open();
    if (!m_store)
        return;
    try {
        const bool requeued = m_database.transaction([&] {
            // Read in the same transaction as the change, so the key and name written to the
            // journal belong to the row that was requeued. The iterator is used only after
            // requeue() returned true, which means the row exists.
            const QList<OutboxEntry> all = m_store->entries();
            const auto entry =
                std::find_if(all.cbegin(), all.cend(), [id](const OutboxEntry& each) { return each.id == id; });
            if (!m_store->requeue(id))
                return false;
            record(Journal::Event::requeued, m_signedInUser.isEmpty() ? entry->userName : m_signedInUser,
                   Json{{"idempotencyKey", entry->key.toStdString()}, {"confirmedBy", entry->userName.toStdString()}});
            return true;
        });
        if (!requeued)
            return;
    } catch (const OutboxError& error) {
        logLine(QStringLiteral("Outbox not updated: ") + QString::fromUtf8(error.what()));
        return;
    }
    logLine(QStringLiteral("Outbox: a refused receipt waits to be sent again (the operator asked)"));
    // Must precede sendSoon(), which does nothing while m_waitingCount is still 0.
    refresh();
    sendSoon();
}

// The same name again changes nothing. A new name does not lift the hold a 401 started; signedIn()
// does that.
void OutboxSender::setSignedInUser(const QString& userName) {
    if (userName == m_signedInUser)
        return;
    m_signedInUser = userName;
    refresh();
    sendSoon();
}

// Gives the whole interval and not the time left: 3 s into a 5 s wait it still returns 5000 ms.
std::optional<std::chrono::milliseconds> OutboxSender::timedRetry() const {
    if (!m_retryTimer.isActive())
        return std::nullopt;
    return m_retryTimer.intervalAsDuration();
}

void OutboxSender::sendSoon() {
    if (m_sending || m_trySoon || m_waitsForSignIn || m_waitsForServer || m_waitingCount == 0 ||
        m_signedInUser.isEmpty())
        return;
    // Several calls within one turn of the event loop collapse into a single try. The flag is
    // cleared when the posted call runs, whether or not that call sends.
    m_trySoon = true;
    QTimer::singleShot(0, this, [this] {
        m_trySoon = false;
        // Checked again because a run, a hold or a server wait may have begun between posting and
        // running. The returned task is not awaited; the coroutine carries on by itself.
        if (!m_sending && !m_waitsForSignIn && !m_waitsForServer)
            sendWaiting();
    });
}

void OutboxSender::signedIn() {
    m_waitsForSignIn = false;
    sendSoon();
}

void OutboxSender::holdForSignIn() {
    m_waitsForSignIn = true;
    m_retryTimer.stop();
    logLine(QStringLiteral("Outbox: the server wants a sign-in; sending waits for it"));
    Q_EMIT signInNeeded(m_waitingCount);
}

// Splits the store's counts by who is signed in. With A signed in, A having 2 and B having 1,
// m_waitingCount is 2 and the other list holds B alone, in the store's order. changed() is emitted
// on every call, even when the numbers are the same.
void OutboxSender::refresh() {
    QList<OutboxWaiting> waiting;
    if (m_store) {
        try {
            waiting = m_store->waitingByUser();
        } catch (const OutboxError& error) {
            logLine(QStringLiteral("Outbox not read: ") + QString::fromUtf8(error.what()));
        }
    }
    m_waitingCount = 0;
    m_waitingForOthers.clear();
    for (const OutboxWaiting& each : std::as_const(waiting)) {
        if (each.userName == m_signedInUser)
            m_waitingCount = each.count;
        else
            m_waitingForOthers.append(each);
    }
    Q_EMIT changed();
}

// A wait the server asked for leaves m_retryAfter as it is, so the back-off resumes from where it
// stood.
void OutboxSender::retryLater(std::optional<std::chrono::milliseconds> serverWait) {
    m_waitsForServer = serverWait.has_value();
    if (serverWait) {
        m_retryTimer.start(*serverWait);
        return;
    }
    m_retryTimer.start(m_retryAfter);
    // Doubled after the timer is started, so the first failure waits 5 s, and the next ones 10,
    // 20, 40 and then 60 s, where 80 is cut to longestRetry. A delivered receipt sets it back to
    // firstRetry.
    m_retryAfter = std::min(m_retryAfter * 2, longestRetry);
}

QCoro::Task<> OutboxSender::sendWaiting() {
    if (!m_store || m_sending)
        co_return;
    // Set before the first suspension point, so no second run can start while this one awaits a
    // reply.
    m_sending = true;
    m_retryTimer.stop();
    m_waitsForServer = false;
    // The coroutine's frame can outlive the object, which may be destroyed while a reply is
    // awaited or by a slot of a signal. Members may be used after such a point only once this
    // pointer has been checked.
    const QPointer<OutboxSender> self(this);
    bool failed = false;
    bool signInAsked = false;
    std::optional<std::chrono::milliseconds> serverWait;
    // Each turn takes the oldest receipt of whoever is signed in at that moment: a sign-out ends the run.
    while (!failed && !m_signedInUser.isEmpty()) {
        std::optional<OutboxEntry> entry;
        try {
            entry = m_store->oldestWaiting(m_signedInUser);
        } catch (const OutboxError& error) {
            logLine(QStringLiteral("Outbox not read: ") + QString::fromUtf8(error.what()));
        }
        if (!entry)
            break;
        std::optional<Json> body = JsonText::parse(entry->body);
        if (!body) {
            // A damaged row can never be sent: it is set aside for the operator, not retried for ever.
            try {
                m_database.transaction([&] {
                    m_store->refuse(entry->id, unreadableRowReason);
                    record(Journal::Event::refused, entry->userName,
                           Json{{"idempotencyKey", entry->key.toStdString()},
                                {"by", "terminal"},
                                {"reason", unreadableRowReason.toStdString()}});
                });
            } catch (const OutboxError& error) {
                logLine(QStringLiteral("Outbox not updated: ") + QString::fromUtf8(error.what()));
                // The row still waits and is still the oldest, so continuing would pick it again
                // at once, without end.
                break;
            }
            refresh();
            continue;
        }
        Attempt attempt;
        QString serverId;
        std::optional<Receipt> weighed;
        // Handlers are tried from top to bottom, so the general std::exception one has to stay
        // last.
        try {
            // Other code runs while this is suspended: the operator may change and receipts may be
            // kept. The entry and body are local copies, so the outcome is still settled under the
            // right row, key and name.
            const Receipt stored = co_await m_truck.resend(*body, entry->key);
            serverId = stored.id;
            weighed = ReceiptSubmission::weighed(*body, stored);
            attempt.stored = OutboxPolicy::replyMatches(stored, *body);
            attempt.otherReceipt = !attempt.stored;
            if (attempt.otherReceipt)
                logLine(QStringLiteral("Outbox: the reply is another receipt (server id ") + stored.id +
                        QStringLiteral("), key ") + entry->key);
        } catch (const NotAStoredReceipt& error) {
            attempt.notAReceipt = true;
            logLine(QStringLiteral("Outbox: the reply is not a stored receipt (") + QString::fromUtf8(error.what()) +
                    QStringLiteral("), key ") + entry->key);
        } catch (const HttpHandler& error) {
            attempt.status = error.statusCode();
            attempt.message = error.message();
            attempt.retryAfter = error.retryAfter();
        } catch (const TypeFailure& error) {
            // A reply came and said nothing of a stored receipt: whether the server has it is unknown, and the
            // key makes the next try safe either way.
            attempt.notAReceipt = true;
            logLine(QStringLiteral("Outbox: the reply is not a stored receipt (") + QString::fromUtf8(error.what()) +
                    QStringLiteral("), key ") + entry->key);
        } catch (const std::exception& error) {
            attempt.message = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        try {
            if (attempt.stored) {
                // Removing the row and recording the delivery commit together, so a receipt cannot
                // leave the outbox without its journal entry.
                m_database.transaction([&] {
                    m_store->remove(entry->id);
                    record(Journal::Event::delivered, entry->userName,
                           Json{{"idempotencyKey", entry->key.toStdString()},
                                {"serverId", serverId.toStdString()},
                                {"by", "outbox"}});
                });
                m_retryAfter = firstRetry;
                logLine(QStringLiteral("Outbox: receipt sent, key ") + entry->key);
                // Emitted after the commit, so a slot that looks at the outbox no longer finds the
                // receipt. weighed holds a value here because it is set before attempt.stored can
                // become true.
                Q_EMIT delivered(*weighed, entry->userName, entry->key);
                if (!self)
                    co_return;
            } else if (attempt.notAReceipt || attempt.otherReceipt) {
                m_store->recordAttempt(entry->id, attempt.notAReceipt ? notAReceiptReason : mismatchReason);
                // Ends the run: the row stays the oldest waiting one, and another turn would send
                // it again immediately.
                failed = true;
            } else if (attempt.status == kUnauthorized) {
                m_store->recordAttempt(entry->id, attempt.message.value_or(signInReason));
                m_waitsForSignIn = true;
                failed = true;
                // Told once per hold, and only about the operator the session was for.
                signInAsked = entry->userName == m_signedInUser;
                logLine(QStringLiteral("Outbox: the server wants a sign-in; sending waits for it"));
            } else if (attempt.status && isClientRefusal(*attempt.status) &&
                       !OutboxPolicy::isPassingRefusal(*attempt.status)) {
                const QString reason = attempt.message.value_or(QStringLiteral("HTTP %1").arg(*attempt.status));
                // failed stays false here, because a refused row no longer waits and the loop can
                // go on to the next receipt.
                m_database.transaction([&] {
                    m_store->refuse(entry->id, reason);
                    record(Journal::Event::refused, entry->userName,
                           Json{{"idempotencyKey", entry->key.toStdString()},
                                {"by", "server"},
                                {"status", *attempt.status},
                                {"message", reason.toStdString()}});
                });
                logLine(QStringLiteral("Outbox: the server refused a receipt (%1), key ").arg(*attempt.status) +
                        entry->key);
            } else {
                // No reply, a passing refusal, a redirect (a portal's) or a server error: the receipt waits.
                const QString reason =
                    attempt.status ? attempt.message.value_or(notNowReason.arg(*attempt.status)) : noReplyReason;
                m_store->recordAttempt(entry->id, reason);
                // A Retry-After of 3600 gives 600000 ms and one of 0 gives 1000 ms, by the
                // policy's limits. Without a usable header this stays empty and the back-off
                // applies.
                serverWait = OutboxPolicy::serverWait(attempt.retryAfter, QDateTime::currentDateTimeUtc());
                failed = true;
                if (attempt.status)
                    logLine(QStringLiteral("Outbox: the server did not take a receipt now (%1), key ")
                                .arg(*attempt.status) +
                            entry->key);
            }
        } catch (const OutboxError& error) {
            logLine(QStringLiteral("Outbox not updated: ") + QString::fromUtf8(error.what()));
            // The row is as it was before the write, even if the server has already stored the
            // receipt. The next try carries the same key, so it is not stored twice.
            failed = true;
        }
        refresh();
    }
    // Cleared before the signals below, so a slot that calls sendNow() or sendSoon() is not turned
    // away by a run that is already over.
    m_sending = false;
    // No timer is set during a sign-in hold, since a try could not succeed until the operator
    // signs in, nor when nothing of the signed-in operator waits.
    if (failed && !m_waitsForSignIn && m_waitingCount > 0)
        retryLater(serverWait);
    if (signInAsked && m_waitingCount > 0) {
        Q_EMIT signInNeeded(m_waitingCount);
        if (!self)
            co_return;
    }
    Q_EMIT sendingEnded();
}
