#pragma once

#include "forms/form_values.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <optional>

class QVariant;

class Journal;
class LocalDatabase;

// A vehicle weighed once on its way in and awaiting its second weighing on its way out.
struct VehicleOnSite {
    qint64 id = 0;
    QString plate; // as typed
    // The weighing form as the operator had filled it at the first weighing, by field key: the page fills the
    // form from it again at the second.
    FormValues form;
    qint64 firstWeightKg = 0;
    // The operator typed the first weight instead of taking it from the scale.
    bool firstWeightTyped = false;
    QDateTime weighedAt;   // UTC
    QString userName;      // the operator who weighed it
    QStringList snapshots; // the cameras' pictures of the first weighing, as file paths; may be empty
    // The Idempotency-Key of the receipt that completes this weighing, made when the first weighing was stored:
    // a completion sent again (after a crash, a lost reply) is stored by the server once.
    QString completingKey;

    // The weight field the first weight was captured in ("unladedWeight" or "fullWeight"): the one of the two
    // whose value in `form` is the first weight; empty when neither or both are.
    QString firstWeightField() const;

    // On site for `limit` or longer at `now`.
    bool overstays(const QDateTime& now, std::chrono::hours limit) const;

    bool operator==(const VehicleOnSite&) const = default;
};

// The vehicles on site: at most one first weighing per plate (plates compare by PlateKey), kept in the local
// database so a restart keeps the list. With a journal, a first weighing kept and a vehicle removed are
// recorded in it in the transaction of the change. Failures throw LocalDatabaseError.
class VehiclesOnSite final {
public:
    // What the operator is told when the plate is on site already.
    static inline const QString alreadyOnSiteMessage = QStringLiteral("Энэ машин талбай дээр байна");

    struct AddResult {
        enum class Kind { added, alreadyOnSite };

        Kind kind = Kind::added;
        // The vehicle as stored: the new one with its id and completing key, or the one on site under that plate.
        VehicleOnSite vehicle;
    };

    explicit VehiclesOnSite(LocalDatabase& database);
    // The same, recording in `journal` (of the same database).
    VehiclesOnSite(LocalDatabase& database, Journal& journal);
    Q_DISABLE_COPY_MOVE(VehiclesOnSite)

    LocalDatabase& database() const { return m_database; }

    // Stores a first weighing; its id and completing key are made here (what `vehicle` holds in them is ignored).
    // A plate already on site is not stored again.
    AddResult add(const VehicleOnSite& vehicle);
    // The vehicles on site, the one weighed last first.
    QList<VehicleOnSite> list() const;
    std::optional<VehicleOnSite> find(const QString& plate) const;
    std::optional<VehicleOnSite> find(qint64 id) const;
    // The vehicle whose second weighing goes under the Idempotency-Key `completingKey`.
    std::optional<VehicleOnSite> findCompleting(const QString& completingKey) const;
    // The vehicle leaves the site without (or after) its second weighing; `reason` goes to the log and the
    // journal, under `operatorName` (the one who weighed it in when empty). False when it was not on site.
    bool remove(qint64 id, const QString& reason, const QString& operatorName = {});

private:
    // The vehicle whose `column` (one of the table's own names, never outside text) holds `value`.
    std::optional<VehicleOnSite> findWhere(const QString& column, const QVariant& value) const;

    LocalDatabase& m_database;
    Journal* m_journal = nullptr;
};
