/*
 * Keeps the vehicles that were weighed once in the table vehicles_on_site, one row per plate key,
 * until they are removed. Adding and removing each run as one database transaction that also
 * appends the journal row when a journal was given, so the two changes are kept or undone
 * together. The lookups share one query helper, and rows come back as VehicleOnSite through a
 * single reader that goes by column position. The form and the snapshots are stored as JSON text
 * in their columns.
 */
#include "localdb/vehicles_on_site.h"

#include "localdb/journal.h"
#include "localdb/local_database.h"
#include "localdb/plate_key.h"
#include "parts/json.h"
#include "platform/log.h"

#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <nlohmann/json.hpp>

namespace {

// The order matters: vehicleFrom reads these columns by position, so a change here needs the same
// change there.
const QString kVehicleColumns = QStringLiteral("id, plate, form, first_weight_kg, first_weight_typed, weighed_at_ms, "
                                               "user_name, snapshots, completing_key");

// The form as a JSON map of texts, null for a field that is there without a value.
Json formJson(const FormValues& form) {
    // Starting from an object makes an empty form "{}"; a default Json would be null.
    Json json = Json::object();
    for (auto field = form.cbegin(); field != form.cend(); ++field)
        json[field.key().toStdString()] = field.value() ? Json(field.value()->toStdString()) : Json();
    return json;
}

QString formText(const FormValues& form) {
    return JsonText::dump(formJson(form));
}

// What the form column holds; a value that is not a text (a damaged row) is left out, not guessed at.
FormValues formFrom(const QString& text) {
    FormValues form;
    const std::optional<Json> json = JsonText::parse(text.toUtf8());
    // Text that is not a JSON object gives an empty form instead of an error, so the vehicle can
    // still be listed with its weight.
    if (!json || !json->is_object())
        return form;
    // For example, {"a":"1","b":null,"c":5} gives a = "1", b without a value, and no c.
    for (const auto& [key, value] : json->items()) {
        if (value.is_string())
            form.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
        else if (value.is_null())
            form.insert(QString::fromStdString(key), std::nullopt);
    }
    return form;
}

QString listText(const QStringList& list) {
    Json json = Json::array();
    for (const QString& each : list)
        json.push_back(each.toStdString());
    return JsonText::dump(json);
}

// Reads what listText wrote, in the same order; entries that are not texts are skipped, and text
// that is not an array gives an empty list.
QStringList listFrom(const QString& text) {
    QStringList list;
    const std::optional<Json> json = JsonText::parse(text.toUtf8());
    if (!json || !json->is_array())
        return list;
    for (const Json& each : *json) {
        if (each.is_string())
            list.append(QString::fromStdString(each.get<std::string>()));
    }
    return list;
}

// The query must stand on a row of kVehicleColumns, so next() has to have returned true before the
// call.
VehicleOnSite vehicleFrom(const QSqlQuery& row) {
    VehicleOnSite vehicle;
    vehicle.id = row.value(0).toLongLong();
    vehicle.plate = row.value(1).toString();
    vehicle.form = formFrom(row.value(2).toString());
    vehicle.firstWeightKg = row.value(3).toLongLong();
    vehicle.firstWeightTyped = row.value(4).toInt() != 0;
    vehicle.weighedAt = QDateTime::fromMSecsSinceEpoch(row.value(5).toLongLong(), Qt::UTC);
    vehicle.userName = row.value(6).toString();
    vehicle.snapshots = listFrom(row.value(7).toString());
    vehicle.completingKey = row.value(8).toString();
    return vehicle;
}

} // namespace

// Finds the field by comparing texts: with a first weight of 12000, unladedWeight "12000" and
// fullWeight "30000" give "unladedWeight". A field written otherwise, such as "12 000", does not
// match.
QString VehicleOnSite::firstWeightField() const {
    const QString first = QString::number(firstWeightKg);
    QString found;
    for (const QString& key : {QStringLiteral("unladedWeight"), QStringLiteral("fullWeight")}) {
        if (form.value(key) != std::optional<QString>(first))
            continue;
        // Both fields hold the same number, so the form cannot tell which one came from the first
        // weighing; the answer is empty, as when neither matches.
        if (!found.isEmpty())
            return {};
        found = key;
    }
    return found;
}

// The limit itself counts: with 12 hours, a vehicle weighed exactly 12 hours ago overstays. A
// weighing time after now gives a negative span, which stays below any positive limit.
bool VehicleOnSite::overstays(const QDateTime& now, std::chrono::hours limit) const {
    return weighedAt.msecsTo(now) >= std::chrono::milliseconds(limit).count();
}

VehiclesOnSite::VehiclesOnSite(LocalDatabase& database) : m_database(database) {}

// The journal has to write through the same database object, because only then does its append
// fall inside the transactions opened here.
VehiclesOnSite::VehiclesOnSite(LocalDatabase& database, Journal& journal) : m_database(database), m_journal(&journal) {
    Q_ASSERT(&journal.database() == &database);
}

// The id and completingKey of the passed vehicle are not used; the returned vehicle carries the
// stored ones.
VehiclesOnSite::AddResult VehiclesOnSite::add(const VehicleOnSite& vehicle) {
    const QString key = PlateKey::of(vehicle.plate);
    const AddResult result = m_database.transaction([&] {
        // The outermost transaction takes the write lock at its start, so no other connection can
        // add the same plate key between this check and the insert.
        QSqlQuery existing = m_database.run(QStringLiteral("SELECT ") + kVehicleColumns +
                                                QStringLiteral(" FROM vehicles_on_site WHERE plate_key = :key"),
                                            {{QStringLiteral(":key"), key}});
        // The caller gets the vehicle already stored, not the one it passed, and nothing is
        // written or journaled.
        if (existing.next())
            return AddResult{AddResult::Kind::alreadyOnSite, vehicleFrom(existing)};
        existing.finish();
        // The completing key is a fresh UUID made once per row, which the column's UNIQUE
        // constraint relies on.
        const QSqlQuery inserted = m_database.run(
            QStringLiteral("INSERT INTO vehicles_on_site (plate_key, plate, form, first_weight_kg, first_weight_typed, "
                           "weighed_at_ms, user_name, snapshots, completing_key) "
                           "VALUES (:key, :plate, :form, :kg, :typed, :at, :user, :snapshots, :completing)"),
            {{QStringLiteral(":key"), key},
             {QStringLiteral(":plate"), LocalDatabase::notNull(vehicle.plate)},
             {QStringLiteral(":form"), formText(vehicle.form)},
             {QStringLiteral(":kg"), vehicle.firstWeightKg},
             {QStringLiteral(":typed"), vehicle.firstWeightTyped ? 1 : 0},
             {QStringLiteral(":at"), vehicle.weighedAt.toMSecsSinceEpoch()},
             {QStringLiteral(":user"), LocalDatabase::notNull(vehicle.userName)},
             {QStringLiteral(":snapshots"), listText(vehicle.snapshots)},
             {QStringLiteral(":completing"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        // The row was inserted in this same transaction, so the lookup finds it. The conversion to
        // a 64-bit integer selects the lookup by id rather than by plate.
        const AddResult added{AddResult::Kind::added, *find(inserted.lastInsertId().toLongLong())};
        // An append that throws rolls the inserted row back too.
        if (m_journal) {
            const VehicleOnSite& stored = added.vehicle;
            m_journal->append(Journal::Event::firstWeighingKept, stored.userName,
                              Json{{"vehicleId", stored.id},
                                   {"plate", stored.plate.toStdString()},
                                   {"firstWeightKg", stored.firstWeightKg},
                                   {"firstWeightTyped", stored.firstWeightTyped},
                                   {"weighedAt", stored.weighedAt.toString(Qt::ISODateWithMs).toStdString()},
                                   {"completingKey", stored.completingKey.toStdString()},
                                   {"form", formJson(stored.form)}});
        }
        return added;
    });
    // Logged after the transaction has returned, so an addition that failed leaves no such line.
    if (result.kind == AddResult::Kind::added)
        logLine(QStringLiteral("Vehicle on site: %1 weighed in").arg(result.vehicle.plate));
    return result;
}

QList<VehicleOnSite> VehiclesOnSite::list() const {
    // Newest weighing first; the id settles the order of rows with the same time.
    QSqlQuery query = m_database.run(QStringLiteral("SELECT ") + kVehicleColumns +
                                     QStringLiteral(" FROM vehicles_on_site ORDER BY weighed_at_ms DESC, id DESC"));
    QList<VehicleOnSite> all;
    while (query.next())
        all.append(vehicleFrom(query));
    return all;
}

std::optional<VehicleOnSite> VehiclesOnSite::find(const QString& plate) const {
    return findWhere(QStringLiteral("plate_key"), PlateKey::of(plate));
}

std::optional<VehicleOnSite> VehiclesOnSite::find(qint64 id) const {
    return findWhere(QStringLiteral("id"), id);
}

std::optional<VehicleOnSite> VehiclesOnSite::findCompleting(const QString& completingKey) const {
    if (completingKey.isEmpty())
        return std::nullopt;
    return findWhere(QStringLiteral("completing_key"), completingKey);
}

// A column name cannot be bound as a value, so it is joined into the statement and must be a fixed
// name from the code. The columns used here are each unique in the table, so reading one row is
// enough.
std::optional<VehicleOnSite> VehiclesOnSite::findWhere(const QString& column, const QVariant& value) const {
    QSqlQuery query =
        m_database.run(QStringLiteral("SELECT ") + kVehicleColumns + QStringLiteral(" FROM vehicles_on_site WHERE ") +
                           column + QStringLiteral(" = :value"),
                       {{QStringLiteral(":value"), value}});
    if (!query.next())
        return std::nullopt;
    return vehicleFrom(query);
}

bool VehiclesOnSite::remove(qint64 id, const QString& reason, const QString& operatorName) {
    const std::optional<VehicleOnSite> vehicle = m_database.transaction([&] {
        // Read before the delete, because the journal row and the log line still need the plate
        // and the user name.
        std::optional<VehicleOnSite> found = find(id);
        if (!found)
            return found;
        m_database.run(QStringLiteral("DELETE FROM vehicles_on_site WHERE id = :id"), {{QStringLiteral(":id"), id}});
        // Without an operator name, the journal row goes under the user who did the first
        // weighing.
        if (m_journal)
            m_journal->append(Journal::Event::vehicleRemoved, operatorName.isEmpty() ? found->userName : operatorName,
                              Json{{"vehicleId", found->id},
                                   {"plate", found->plate.toStdString()},
                                   {"reason", reason.toStdString()}});
        return found;
    });
    // No row had this id, for instance on a second removal; nothing was deleted or journaled.
    if (!vehicle)
        return false;
    logLine(QStringLiteral("Vehicle on site: %1 left the site (%2)").arg(vehicle->plate, reason));
    return true;
}
