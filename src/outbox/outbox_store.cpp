#include "outbox/outbox_store.h"

#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace {

constexpr int kBusyTimeoutMs = 5000;
const QString kWaiting = QStringLiteral("waiting");
const QString kRefused = QStringLiteral("refused");
const QString kColumns =
    QStringLiteral("id, idempotency_key, body, user_name, confirmed_at_ms, attempts, last_error, state");

// SQLite takes a null QString as NULL, which the NOT NULL text columns refuse.
QString notNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

[[noreturn]] void fail(const QString& what, const QSqlError& error) {
    throw OutboxError(QString(what + QStringLiteral(": ") + error.text()).toStdString());
}

QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QList<std::pair<QString, QVariant>>& values = {}) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        fail(QStringLiteral("the outbox cannot prepare a statement"), query.lastError());
    for (const auto& [name, value] : values)
        query.bindValue(name, value);
    if (!query.exec())
        fail(QStringLiteral("an outbox statement failed"), query.lastError());
    return query;
}

OutboxEntry entryFrom(const QSqlQuery& row) {
    OutboxEntry entry;
    entry.id = row.value(0).toLongLong();
    entry.key = row.value(1).toString();
    entry.body = row.value(2).toByteArray();
    entry.userName = row.value(3).toString();
    entry.confirmedAt = QDateTime::fromMSecsSinceEpoch(row.value(4).toLongLong(), Qt::UTC);
    entry.attempts = row.value(5).toInt();
    entry.lastError = row.value(6).toString();
    entry.state = row.value(7).toString() == kRefused ? OutboxEntry::State::refused : OutboxEntry::State::waiting;
    return entry;
}

// The file exists, empty, readable by its owner only, before SQLite opens it; SQLite gives its write-ahead
// log and index files the same permissions.
void ensureOwnerOnlyFile(const QString& path) {
    if (const std::optional<QString> failure = OwnerOnlyFile::ensure(path))
        throw OutboxError("the outbox: " + failure->toStdString());
}

} // namespace

OutboxStore::OutboxStore(const QString& path) : m_path(path) {
    static std::atomic<int> instances{0};
    m_connectionName = QStringLiteral("korvel-outbox-") + QString::number(++instances);
    ensureOwnerOnlyFile(path);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(kBusyTimeoutMs));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        fail(QStringLiteral("cannot open the outbox"), error);
    }
    try {
        run(db, QStringLiteral("PRAGMA journal_mode=WAL"));
        run(db, QStringLiteral("PRAGMA synchronous=FULL"));
        run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS receipts ("
                               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " idempotency_key TEXT NOT NULL UNIQUE,"
                               " body BLOB NOT NULL,"
                               " user_name TEXT NOT NULL,"
                               " confirmed_at_ms INTEGER NOT NULL,"
                               " attempts INTEGER NOT NULL DEFAULT 0,"
                               " last_error TEXT NOT NULL DEFAULT '',"
                               " state TEXT NOT NULL DEFAULT 'waiting')"));
    } catch (...) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw;
    }
}

OutboxStore::~OutboxStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString OutboxStore::fileIn(const QString& folder) {
    return folder + QStringLiteral("/outbox.sqlite");
}

qint64 OutboxStore::add(const QString& key, const QByteArray& body, const QString& userName,
                        const QDateTime& confirmedAt) {
    const QSqlQuery query =
        run(QSqlDatabase::database(m_connectionName, false),
            QStringLiteral("INSERT INTO receipts (idempotency_key, body, user_name, confirmed_at_ms) "
                           "VALUES (:key, :body, :user, :at)"),
            {{QStringLiteral(":key"), key},
             {QStringLiteral(":body"), body},
             {QStringLiteral(":user"), notNull(userName)},
             {QStringLiteral(":at"), confirmedAt.toMSecsSinceEpoch()}});
    return query.lastInsertId().toLongLong();
}

QList<OutboxEntry> OutboxStore::entries() const {
    QSqlQuery query = run(QSqlDatabase::database(m_connectionName, false),
                          QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM receipts ORDER BY id"));
    QList<OutboxEntry> all;
    while (query.next())
        all.append(entryFrom(query));
    return all;
}

std::optional<OutboxEntry> OutboxStore::oldestWaiting(const QString& userName) const {
    QSqlQuery query =
        run(QSqlDatabase::database(m_connectionName, false),
            QStringLiteral("SELECT ") + kColumns +
                QStringLiteral(" FROM receipts WHERE state = :state AND user_name = :user ORDER BY id LIMIT 1"),
            {{QStringLiteral(":state"), kWaiting}, {QStringLiteral(":user"), notNull(userName)}});
    if (!query.next())
        return std::nullopt;
    return entryFrom(query);
}

QList<OutboxWaiting> OutboxStore::waitingByUser() const {
    QSqlQuery query = run(QSqlDatabase::database(m_connectionName, false),
                          QStringLiteral("SELECT user_name, COUNT(*) FROM receipts WHERE state = :state "
                                         "GROUP BY user_name ORDER BY MIN(id)"),
                          {{QStringLiteral(":state"), kWaiting}});
    QList<OutboxWaiting> waiting;
    while (query.next())
        waiting.append({query.value(0).toString(), query.value(1).toInt()});
    return waiting;
}

void OutboxStore::recordAttempt(qint64 id, const QString& error) {
    run(QSqlDatabase::database(m_connectionName, false),
        QStringLiteral("UPDATE receipts SET attempts = attempts + 1, last_error = :error WHERE id = :id"),
        {{QStringLiteral(":error"), notNull(error)}, {QStringLiteral(":id"), id}});
}

void OutboxStore::refuse(qint64 id, const QString& message) {
    run(QSqlDatabase::database(m_connectionName, false),
        QStringLiteral("UPDATE receipts SET attempts = attempts + 1, last_error = :error, state = :state "
                       "WHERE id = :id"),
        {{QStringLiteral(":error"), notNull(message)},
         {QStringLiteral(":state"), kRefused},
         {QStringLiteral(":id"), id}});
}

bool OutboxStore::requeue(qint64 id) {
    const QSqlQuery query = run(
        QSqlDatabase::database(m_connectionName, false),
        QStringLiteral("UPDATE receipts SET state = :waiting, last_error = '' WHERE id = :id AND state = :refused"),
        {{QStringLiteral(":waiting"), kWaiting}, {QStringLiteral(":refused"), kRefused}, {QStringLiteral(":id"), id}});
    return query.numRowsAffected() > 0;
}

void OutboxStore::remove(qint64 id) {
    run(QSqlDatabase::database(m_connectionName, false), QStringLiteral("DELETE FROM receipts WHERE id = :id"),
        {{QStringLiteral(":id"), id}});
}
