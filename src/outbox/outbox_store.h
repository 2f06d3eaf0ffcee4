#pragma once

#include "localdb/local_database.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The outbox's failures are those of the local database it lives in.
using OutboxError = LocalDatabaseError;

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

// The local outbox: the table of the terminal's local database that the operator's receipts wait in while the
// server cannot be reached. Every change is on disk when the call returns, so a receipt the operator was told is
// kept survives a crash or a power cut. Used on the database's thread; failures throw OutboxError.
class OutboxStore final {
public:
    explicit OutboxStore(LocalDatabase& database);
    Q_DISABLE_COPY_MOVE(OutboxStore)

    // The outbox's file in a data folder: the local database's.
    static QString fileIn(const QString& folder) { return LocalDatabase::fileIn(folder); }
    const QString& path() const { return m_database.path(); }
    LocalDatabase& database() const { return m_database; }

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
    LocalDatabase& m_database;
};
