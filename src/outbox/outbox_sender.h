#pragma once

#include "localdb/journal.h"
#include "models/receipt.h"
#include "outbox/outbox_store.h"
#include "parts/json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TruckApi;
class VehiclesOnSite;

// Sends the receipts of the outbox, oldest first and one at a time, each with its Idempotency-Key, so a
// receipt whose reply was lost is never stored twice. One per process.
//
// Each receipt belongs to the operator who confirmed it and goes only under that operator's session: the
// sender follows who is signed in (setSignedInUser) and sends that operator's receipts alone; the others'
// wait for their own sign-in. Nothing goes while nobody is signed in.
//
// It tries after a sign-in, after any call the server answered with success, and on a timer: 5 s after a
// failure, doubling to at most 60 s while the server stays away, or when the server's Retry-After says.
// A reply removes the receipt only when it is the stored receipt sent: a JSON receipt with its "_id" whose number,
// plate and weights are the body's. A 2xx that is not one (a captive portal's page, a proxy's answer, an empty
// body) or that is another receipt leaves it waiting with the reason.
// 401 holds the sending until the next sign-in and asks for it (signInNeeded); 408, 425, 429 and 503 are
// passing refusals and leave the receipt waiting; another 4xx moves it to the refused list with the
// server's message (nothing is dropped silently), from where the operator may send it again or delete it;
// no reply, a 3xx or a 5xx leaves it waiting.
//
// With a journal, a receipt delivered, refused, deleted or sent again is recorded in it, in the transaction
// that changes the outbox.
class OutboxSender final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds firstRetry{5000};
    static constexpr std::chrono::milliseconds longestRetry{60000};

    // Why a waiting receipt's last try failed, as the outbox list shows it (the server's own message
    // stands in for these when it gave one).
    static inline const QString notAReceiptReason = QStringLiteral("Серверийн хариу баримт биш байна");
    // The server answered with a stored receipt that is not the one sent (another number, plate or weights).
    static inline const QString mismatchReason = QStringLiteral("Серверийн хариу илгээсэн баримттай таарахгүй байна");
    static inline const QString noReplyReason = QStringLiteral("Сервер хариу өгсөнгүй");
    static inline const QString signInReason = QStringLiteral("Дахин нэвтрэх шаардлагатай");
    // "%1" is the reply's status.
    static inline const QString notNowReason = QStringLiteral("Сервер одоогоор хүлээж авахгүй байна (HTTP %1)");
    static inline const QString unreadableRowReason = QStringLiteral("Хадгалсан баримтыг уншиж чадсангүй");
    // What the operator is told when the server refuses the session while receipts wait.
    static inline const QString signInAgainTitle = QStringLiteral("Дахин нэвтэрнэ үү");
    // "N баримт илгээгдэхийг хүлээж байна"
    static QString waitingToBeSentMessage(int count);
    // "N баримт <name>-ийг хүлээж байна"
    static QString waitingForOperatorMessage(const OutboxWaiting& waiting);

    // When the outbox's file is opened: at once, or by open() (the terminal's first frame does not wait for it).
    enum class Opening { now, onOpen };

    // The outbox in `database`, sent through `truck`.
    OutboxSender(LocalDatabase& database, TruckApi& truck, Opening opening = Opening::now, QObject* parent = nullptr);
    // The same, recording in `journal`; a completion of one of `vehicles` that the journal holds without an
    // outcome takes the vehicle off the site when open() keeps it (both of the same database).
    OutboxSender(LocalDatabase& database, TruckApi& truck, Journal& journal, VehiclesOnSite& vehicles,
                 Opening opening = Opening::now, QObject* parent = nullptr);
    ~OutboxSender() override;
    Q_DISABLE_COPY_MOVE(OutboxSender)

    // Opens the outbox and starts sending what waits there; only the first call does anything. A store that
    // cannot be opened is logged; keep() then fails, and the sender has nothing to send. Until it is open the
    // outbox counts and lists nothing; keep() and removeRefused() open it first. A receipt whose confirmation the
    // journal holds without an outcome (kept, delivered, refused), and whose send is not under way in this run,
    // was on its way when the terminal stopped: it is kept to be sent again under its own key, so the server
    // stores it once whether or not the first send reached it. A completion of a vehicle on site leaves the site
    // in the transaction that keeps it, as when a completion's send fails.
    void open();

    // Writes a receipt whose send got no usable answer to the outbox (on disk when this returns), then
    // sends it when the server is back. Throws OutboxError when it cannot be kept.
    void keep(const QString& idempotencyKey, const Json& body, const QString& userName);
    // The same, with `alsoDone` run in the transaction that keeps the receipt: the receipt is kept exactly when
    // `alsoDone` returns, and what `alsoDone` changed in the local database stays exactly when the receipt is
    // kept. What it throws goes on to the caller, with nothing kept.
    void keep(const QString& idempotencyKey, const Json& body, const QString& userName,
              const std::function<void()>& alsoDone);
    // The same, with why it waits (a reply that was not its stored receipt), as a failed try's reason.
    void keep(const QString& idempotencyKey, const Json& body, const QString& userName,
              const std::function<void()>& alsoDone, const QString& reason);
    // Whether a receipt waits under `idempotencyKey`.
    bool isWaiting(const QString& idempotencyKey) const;
    // A try of the signed-in operator's waiting receipts now, whatever back-off or server wait was running (the
    // operator asked); nothing while a try is under way or a sign-in is awaited.
    void sendNow();

    // A receipt confirmed in this run goes to the server under `idempotencyKey` and its outcome is not yet known:
    // opening the outbox leaves its confirmation to the send (see open()). Every start is followed by its end.
    void sendStarted(const QString& idempotencyKey) { m_sendsUnderWay.insert(idempotencyKey); }
    void sendEnded(const QString& idempotencyKey) { m_sendsUnderWay.remove(idempotencyKey); }

    // Who is signed in now (the session store's user name after a sign-in or a session check); empty for
    // nobody. The count and the sending follow at once.
    void setSignedInUser(const QString& userName);
    const QString& signedInUser() const { return m_signedInUser; }
    // Where the outbox and what hands receipts to it record their events; none without a journal.
    Journal* journal() const { return m_journal; }

    // The signed-in operator's waiting receipts.
    int waitingCount() const { return m_waitingCount; }
    // The other operators' waiting receipts, the one whose receipt waits longest first.
    const QList<OutboxWaiting>& waitingForOthers() const { return m_waitingForOthers; }
    // Waiting and refused receipts of every operator, oldest first; empty without a store.
    QList<OutboxEntry> entries() const;
    // Deletes a refused receipt (the operator confirmed it).
    void removeRefused(qint64 id);
    // A refused receipt waits again, unchanged (same key, body and operator), and is sent soon.
    void resendRefused(qint64 id);

    // A try soon (on the next turn of the event loop) unless one is under way, a sign-in is awaited, the
    // server asked for a wait that has not passed, or nothing of the signed-in operator waits.
    void sendSoon();
    // A sign-in lifts the wait that a 401 started.
    void signedIn();
    // The server refused the signed-in operator's session outside the sender (a confirm answered 401): sending
    // waits for the next sign-in, and signInNeeded asks for it.
    void holdForSignIn();

    bool isSending() const { return m_sending; }
    bool waitsForSignIn() const { return m_waitsForSignIn; }
    // The server's Retry-After holds the sending until the timer's next try.
    bool waitsForServer() const { return m_waitsForServer; }
    // The back-off of the next failure that brings no Retry-After.
    std::chrono::milliseconds nextRetry() const { return m_retryAfter; }
    // The wait of the timer's next try, none while no try is timed.
    std::optional<std::chrono::milliseconds> timedRetry() const;

Q_SIGNALS:
    // The waiting count or the list changed.
    void changed();
    // The server stored a waiting receipt: `receipt` as it was weighed (the body kept, with the server's id and
    // time), confirmed by `userName` under `idempotencyKey`. Its ticket follows.
    void delivered(const Receipt& receipt, const QString& userName, const QString& idempotencyKey);
    // A try (of the signed-in operator's waiting receipts, until one failed) ended.
    void sendingEnded();
    // The server refused the session while `waiting` of the signed-in operator's receipts wait: the
    // operator is to sign in again.
    void signInNeeded(int waiting);

private:
    QCoro::Task<> sendWaiting();
    void refresh();
    // Keeps the receipts whose confirmation the journal holds without an outcome (see open()).
    void keepUnanswered();
    // The next timed try: after `serverWait` when the server asked for one, else after the back-off.
    void retryLater(std::optional<std::chrono::milliseconds> serverWait = std::nullopt);
    // Appends to the journal, when there is one; throws JournalError.
    void record(Journal::Event kind, const QString& operatorName, const Json& details);

    LocalDatabase& m_database;
    TruckApi& m_truck;
    Journal* m_journal = nullptr;
    VehiclesOnSite* m_vehicles = nullptr; // set with the journal
    bool m_opened = false;
    std::unique_ptr<OutboxStore> m_store;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_retryAfter = firstRetry;
    QString m_signedInUser;
    int m_waitingCount = 0;
    QList<OutboxWaiting> m_waitingForOthers;
    bool m_sending = false;
    bool m_waitsForSignIn = false;
    bool m_waitsForServer = false;
    bool m_trySoon = false;
    // Keys of the sends under way in this run (sendStarted).
    QSet<QString> m_sendsUnderWay;
};
