/*
 * Turns each outbox operation into one SQL statement on the receipts table, run through the shared
 * LocalDatabase, and turns the rows read back into OutboxEntry or OutboxWaiting values. The store
 * caches no rows, so each read asks the table again. A row's state column decides its path: the
 * waiting queries pick it up until refuse() marks it refused, and requeue() brings it back. Age is
 * judged by row id throughout, not by confirmation time.
 */
#include "outbox/outbox_store.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

const QString kWaiting = QStringLiteral("waiting");
const QString kRefused = QStringLiteral("refused");
// The order matters: entryFrom() reads these columns by position, so a column added or moved here
// must change there too.
const QString kReceiptColumns =
    QStringLiteral("id, idempotency_key, body, user_name, confirmed_at_ms, attempts, last_error, state");

OutboxEntry entryFrom(const QSqlQuery& row) {
    OutboxEntry entry;
    entry.id = row.value(0).toLongLong();
    entry.key = row.value(1).toString();
    entry.body = row.value(2).toByteArray();
    entry.userName = row.value(3).toString();
    entry.confirmedAt = QDateTime::fromMSecsSinceEpoch(row.value(4).toLongLong(), Qt::UTC);
    entry.attempts = row.value(5).toInt();
    entry.lastError = row.value(6).toString();
    // Any state text other than "refused" reads as waiting.
    entry.state = row.value(7).toString() == kRefused ? OutboxEntry::State::refused : OutboxEntry::State::waiting;
    return entry;
}

} // namespace

OutboxStore::OutboxStore(LocalDatabase& database) : m_database(database) {}

qint64 OutboxStore::add(const QString& key, const QByteArray& body, const QString& userName,
                        const QDateTime& confirmedAt) {
    // Names no state, attempts or last_error, so a new row takes the table's defaults for them.
    const QSqlQuery query =
        m_database.run(QStringLiteral("INSERT INTO receipts (idempotency_key, body, user_name, confirmed_at_ms) "
                                      "VALUES (:key, :body, :user, :at)"),
                       {{QStringLiteral(":key"), key},
                        {QStringLiteral(":body"), body},
                        {QStringLiteral(":user"), LocalDatabase::notNull(userName)},
                        {QStringLiteral(":at"), confirmedAt.toMSecsSinceEpoch()}});
    return query.lastInsertId().toLongLong();
}

QList<OutboxEntry> OutboxStore::entries() const {
    QSqlQuery query =
        m_database.run(QStringLiteral("SELECT ") + kReceiptColumns + QStringLiteral(" FROM receipts ORDER BY id"));
    QList<OutboxEntry> all;
    while (query.next())
        all.append(entryFrom(query));
    return all;
}

std::optional<OutboxEntry> OutboxStore::oldestWaiting(const QString& userName) const {
    // The name goes through notNull as in add(), so both sides of the comparison are formed alike;
    // in SQL a NULL would equal nothing.
    QSqlQuery query = m_database.run(
        QStringLiteral("SELECT ") + kReceiptColumns +
            QStringLiteral(" FROM receipts WHERE state = :state AND user_name = :user ORDER BY id LIMIT 1"),
        {{QStringLiteral(":state"), kWaiting}, {QStringLiteral(":user"), LocalDatabase::notNull(userName)}});
    if (!query.next())
        return std::nullopt;
    return entryFrom(query);
}

QList<OutboxWaiting> OutboxStore::waitingByUser() const {
    // MIN(id) ranks operators by their oldest waiting row: with rows 3 (A), 4 (B) and 5 (A), A
    // comes first with 2, then B with 1. An operator with no waiting rows is absent, not listed
    // with 0.
    QSqlQuery query = m_database.run(QStringLiteral("SELECT user_name, COUNT(*) FROM receipts WHERE state = :state "
                                                    "GROUP BY user_name ORDER BY MIN(id)"),
                                     {{QStringLiteral(":state"), kWaiting}});
    QList<OutboxWaiting> waiting;
    while (query.next())
        waiting.append({query.value(0).toString(), query.value(1).toInt()});
    return waiting;
}

void OutboxStore::recordAttempt(qint64 id, const QString& error) {
    m_database.run(QStringLiteral("UPDATE receipts SET attempts = attempts + 1, last_error = :error WHERE id = :id"),
                   {{QStringLiteral(":error"), LocalDatabase::notNull(error)}, {QStringLiteral(":id"), id}});
}

void OutboxStore::refuse(qint64 id, const QString& message) {
    // One statement sets message and state together, and counts the refused try as an attempt.
    m_database.run(QStringLiteral("UPDATE receipts SET attempts = attempts + 1, last_error = :error, state = :state "
                                  "WHERE id = :id"),
                   {{QStringLiteral(":error"), LocalDatabase::notNull(message)},
                    {QStringLiteral(":state"), kRefused},
                    {QStringLiteral(":id"), id}});
}

bool OutboxStore::requeue(qint64 id) {
    // The state condition leaves a waiting row and its last error untouched. The attempts count
    // carries on: a receipt refused at its third try waits again with 3.
    const QSqlQuery query = m_database.run(
        QStringLiteral("UPDATE receipts SET state = :waiting, last_error = '' WHERE id = :id AND state = :refused"),
        {{QStringLiteral(":waiting"), kWaiting}, {QStringLiteral(":refused"), kRefused}, {QStringLiteral(":id"), id}});
    return query.numRowsAffected() > 0;
}

void OutboxStore::remove(qint64 id) {
    // Deletes the row whatever its state; an unknown id changes nothing.
    m_database.run(QStringLiteral("DELETE FROM receipts WHERE id = :id"), {{QStringLiteral(":id"), id}});
}
