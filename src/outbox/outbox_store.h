#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

class OutboxError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A receipt the server has not taken yet, exactly as it is to be sent again.
struct OutboxEntry {
    enum class State { waiting, refused };

    qint64 id = 0;
    QString key;     // the Idempotency-Key every attempt carries
    QByteArray body; // the JSON text of the first attempt
    QString userName;
    QDateTime confirmedAt; // UTC
    int attempts = 0;
    QString lastError; // for a refused receipt the server's message; for a waiting one why the last try failed
    State state = State::waiting;
};

// How many receipts wait for one operator's session.
struct OutboxWaiting {
    QString userName;
    int count = 0;

    bool operator==(const OutboxWaiting&) const = default;
};

// The local outbox: a SQLite file the operator's receipts wait in while the server cannot be reached.
// Every change is on disk when the call returns (write-ahead log, full synchronisation), so a receipt
// the operator was told is kept survives a crash or a power cut. The file is readable by its owner only.
// One instance per file and thread; failures throw OutboxError.
class OutboxStore final {
public:
    explicit OutboxStore(const QString& path);
    ~OutboxStore();
    Q_DISABLE_COPY_MOVE(OutboxStore)

    // The outbox's file in a data folder: "outbox.sqlite".
    static QString fileIn(const QString& folder);
    const QString& path() const { return m_path; }

    // Keeps a receipt as waiting; gives its row id.
    qint64 add(const QString& key, const QByteArray& body, const QString& userName, const QDateTime& confirmedAt);
    // Waiting and refused receipts, oldest first.
    QList<OutboxEntry> entries() const;
    // The oldest receipt that waits for `userName`'s session.
    std::optional<OutboxEntry> oldestWaiting(const QString& userName) const;
    // The waiting receipts per operator, the operator whose receipt waits longest first.
    QList<OutboxWaiting> waitingByUser() const;
    // One more attempt that the server did not answer (or answered with `error`); the receipt waits on.
    void recordAttempt(qint64 id, const QString& error);
    // The server turned the receipt down with `message`: it leaves the queue and stays until the operator
    // deletes it.
    void refuse(qint64 id, const QString& message);
    // A refused receipt waits again, with its key, body and operator as they were; false when `id` is not a
    // refused receipt.
    bool requeue(qint64 id);
    void remove(qint64 id);

private:
    QString m_path;
    QString m_connectionName;
};
