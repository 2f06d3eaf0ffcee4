#pragma once

#include "stored_receipt.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

class QSqlQuery;
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class DatabaseError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SiteUser {
    qint64 id = 0;
    QString name;
    QByteArray passwordHash;
};

// A client's idempotency key for a receipt and the digest of the body it came with.
struct ReceiptKey {
    QString key;
    QByteArray bodyDigest;
};

struct KeyedReceipt {
    StoredReceipt receipt;
    QByteArray bodyDigest;
};

struct SiteSession {
    qint64 userId = 0;
    QDateTime expiresAt;
};

// The server's store: users, sessions and receipts, in an SQLite file or in a PostgreSQL database that
// several servers of one site may share. Both hold the same tables and run the same statements (the few
// that differ are written once per dialect); every value reaches SQL as a bound parameter. One instance
// per thread; failures throw DatabaseError.
class SiteDatabase final {
public:
    enum class Kind { Sqlite, Postgres };

    // `location` is "postgresql://USER@HOST:PORT/NAME" (the password, if any, from PGPASSWORD or ~/.pgpass
    // as libpq finds it; libpq parameters such as sslmode=require may follow as a query) or the path of an
    // SQLite file, created when missing with owner-only permissions. The tables are made when missing.
    explicit SiteDatabase(const QString& location);
    ~SiteDatabase();
    Q_DISABLE_COPY_MOVE(SiteDatabase)

    // Whether `location` names a PostgreSQL database rather than a file.
    static bool isPostgresLocation(const QString& location);

    Kind kind() const { return m_kind; }
    // The file, or the PostgreSQL address without a password.
    QString path() const { return m_path; }

    std::optional<SiteUser> findUser(const QString& name);
    std::optional<SiteUser> findUser(qint64 id);
    // False when a user of that name exists already (nothing changes then).
    bool addUser(const QString& name, const QByteArray& passwordHash);
    // Adds the user or replaces the password hash of the existing one; the user's sessions end.
    void putUser(const QString& name, const QByteArray& passwordHash);

    // The client addresses a user signed in from lately, kept with the user: at most this many, the newest.
    static constexpr int kKnownAddressesPerUser = 8;
    bool isKnownAddress(qint64 userId, const QString& address);
    void rememberAddress(qint64 userId, const QString& address, const QDateTime& moment);

    void addSession(qint64 userId, const QByteArray& tokenDigest, const QString& sessionId, const QDateTime& createdAt,
                    const QDateTime& expiresAt);
    std::optional<SiteSession> findSession(const QByteArray& tokenDigest);
    void removeSession(const QByteArray& tokenDigest);
    void removeSessionsExpiredBy(const QDateTime& moment);

    // A batch: the writes from beginBatch() to commitBatch() are one transaction, committed (and, on SQLite,
    // flushed to the disk) once for all. The server stores the receipts of one turn of its engine in a batch
    // and answers them after the commit. A write that fails within a batch takes back its own part alone.
    void beginBatch();
    // Ends the batch; throws DatabaseError, with nothing of the batch stored, when it cannot be committed.
    void commitBatch();
    bool inBatch() const { return m_inBatch; }

    // Stores the receipt, and with `key` the key that names it, in one transaction (or as one part of the
    // batch under way); gives it back with the key's body digest. When the user's key names a receipt already (stored
    // by another server on the same database while this one was not looking), nothing is stored and that receipt comes
    // back with the digest of the body it was stored from.
    KeyedReceipt addReceipt(const ReceiptFields& fields, qint64 userId, const QDateTime& now,
                            const std::optional<ReceiptKey>& key = std::nullopt);
    // The receipt the user stored with `key`, if any.
    std::optional<KeyedReceipt> receiptByKey(qint64 userId, const QString& key);
    // Newest first: `limit` receipts after skipping `offset`.
    QList<StoredReceipt> receipts(qint64 offset, qint64 limit);
    qint64 receiptCount();

private:
    void openSqlite(const QString& path);
    void openPostgres(const QString& location);
    void createSchema();
    // Inserts the user's key for `receiptId`; false when the user has that key already.
    bool insertKey(qint64 userId, const ReceiptKey& key, const QString& receiptId);
    StoredReceipt insertReceipt(const ReceiptFields& fields, qint64 userId, const QDateTime& now);
    // Starts and ends one write: a transaction of its own, or a savepoint of the batch under way.
    void beginWrite();
    void commitWrite();
    void rollbackWrite();
    // The statement for `sql`, prepared once per connection (preparing costs more than running most of them).
    QSqlQuery& prepared(const QString& sql);

    Kind m_kind = Kind::Sqlite;
    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_prepared;
    bool m_inBatch = false;
    bool m_batchBroken = false; // its transaction ended with an error: commitBatch() fails
};
