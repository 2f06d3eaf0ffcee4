#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>

class LocalDatabase;

// A vehicle's empty weight as the bridge last measured it.
struct StoredTare {
    QString plate; // as typed when it was weighed
    qint64 weightKg = 0;
    QDateTime weighedAt; // UTC

    bool operator==(const StoredTare&) const = default;
};

// The newest measured empty weight per plate, for weighing a vehicle in one pass: the operator takes the stored
// tare instead of weighing the vehicle empty. Plates compare by PlateKey. Only weights the
// bridge measured belong here (ReceiptSubmission sees to that). Failures throw LocalDatabaseError.
class StoredTares final {
public:
    explicit StoredTares(LocalDatabase& database);
    Q_DISABLE_COPY_MOVE(StoredTares)

    LocalDatabase& database() const { return m_database; }

    // Keeps `tare` as its plate's empty weight unless one weighed later is stored already; true when it was kept.
    bool store(const StoredTare& tare);
    // The plate's stored empty weight when it was weighed less than `maxAge` before `now` (and not after `now`: a
    // clock that was set wrong then does not make an old weight look young); none otherwise.
    std::optional<StoredTare> lookup(const QString& plate, const QDateTime& now, std::chrono::days maxAge) const;

private:
    LocalDatabase& m_database;
};
