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

// The server's SQLite file: users, sessions and receipts. Every value reaches SQL as a bound parameter.
// One instance per thread; failures throw DatabaseError.
class SiteDatabase final {
public:
    // Opens (creating when missing, with owner-only permissions) the file at `path`.
    explicit SiteDatabase(const QString& path);
    ~SiteDatabase();
    Q_DISABLE_COPY_MOVE(SiteDatabase)

    QString path() const { return m_path; }

    std::optional<SiteUser> findUser(const QString& name);
    std::optional<SiteUser> findUser(qint64 id);
    // False when a user of that name exists already (nothing changes then).
    bool addUser(const QString& name, const QByteArray& passwordHash);
    // Adds the user or replaces the password hash of the existing one; the user's sessions end.
    void putUser(const QString& name, const QByteArray& passwordHash);

    void addSession(qint64 userId, const QByteArray& tokenDigest, const QString& sessionId, const QDateTime& createdAt,
                    const QDateTime& expiresAt);
    std::optional<SiteSession> findSession(const QByteArray& tokenDigest);
    void removeSession(const QByteArray& tokenDigest);
    void removeSessionsExpiredBy(const QDateTime& moment);

    // Stores the receipt, and with `key` the key that names it, in one transaction.
    StoredReceipt addReceipt(const ReceiptFields& fields, qint64 userId, const QDateTime& now,
                             const std::optional<ReceiptKey>& key = std::nullopt);
    // The receipt the user stored with `key`, if any.
    std::optional<KeyedReceipt> receiptByKey(qint64 userId, const QString& key);
    // Newest first: `limit` receipts after skipping `offset`.
    QList<StoredReceipt> receipts(qint64 offset, qint64 limit);
    qint64 receiptCount();

private:
    void createSchema();
    StoredReceipt insertReceipt(const ReceiptFields& fields, qint64 userId, const QDateTime& now);
    // The statement for `sql`, prepared once per connection (preparing costs more than running most of them).
    QSqlQuery& prepared(const QString& sql);

    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_prepared;
};
