/*
 * Keeps one row per plate key in stored_tares and answers whether its weight is recent enough to
 * use. Age is judged when reading, so a row too old for one caller's limit stays stored and can
 * serve a longer one.
 */
#include "localdb/stored_tares.h"

#include "localdb/local_database.h"
#include "localdb/plate_key.h"

#include <QSqlQuery>
#include <QVariant>

StoredTares::StoredTares(LocalDatabase& database) : m_database(database) {}

bool StoredTares::store(const StoredTare& tare) {
    // One statement both inserts and replaces, so no other write falls between comparing times and
    // storing. With a row weighed at 1000 ms, a tare from 900 changes nothing, while one from 1000
    // replaces it.
    const QSqlQuery query = m_database.run(
        QStringLiteral(
            "INSERT INTO stored_tares (plate_key, plate, weight_kg, weighed_at_ms) "
            "VALUES (:key, :plate, :kg, :at) "
            "ON CONFLICT (plate_key) DO UPDATE SET plate = excluded.plate, weight_kg = excluded.weight_kg, "
            "weighed_at_ms = excluded.weighed_at_ms WHERE excluded.weighed_at_ms >= stored_tares.weighed_at_ms"),
        {{QStringLiteral(":key"), PlateKey::of(tare.plate)},
         {QStringLiteral(":plate"), tare.plate.isNull() ? QStringLiteral("") : tare.plate},
         {QStringLiteral(":kg"), tare.weightKg},
         {QStringLiteral(":at"), tare.weighedAt.toMSecsSinceEpoch()}});
    return query.numRowsAffected() > 0;
}

std::optional<StoredTare> StoredTares::lookup(const QString& plate, const QDateTime& now,
                                              std::chrono::days maxAge) const {
    QSqlQuery query = m_database.run(
        QStringLiteral("SELECT plate, weight_kg, weighed_at_ms FROM stored_tares WHERE plate_key = :key"),
        {{QStringLiteral(":key"), PlateKey::of(plate)}});
    if (!query.next())
        return std::nullopt;
    StoredTare tare{query.value(0).toString(), query.value(1).toLongLong(),
                    QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC)};
    // Negative when the weighing lies after `now`. The upper bound is exclusive: with 30 days, an
    // age of exactly 2,592,000,000 ms is refused.
    const qint64 ageMs = tare.weighedAt.msecsTo(now);
    if (ageMs < 0 || ageMs >= std::chrono::milliseconds(maxAge).count())
        return std::nullopt;
    return tare;
}
