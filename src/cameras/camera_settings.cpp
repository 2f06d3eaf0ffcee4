/*
 * Looks up each camera's stream address in the preferences and builds the paths of a receipt's
 * pictures. Nothing is cached here: each call asks the preference store or the file system again.
 * firstSnapshot gets its paths from snapshotPath, so both apply the same check to the receipt id.
 */
#include "cameras/camera_settings.h"

#include "platform/log.h"
#include "platform/preference_store.h"

#include <QFileInfo>
#include <QRegularExpression>

CameraSettings::CameraSettings(const PreferenceStore& preferences, QString dataFolder)
    : m_preferences(preferences), m_dataFolder(std::move(dataFolder)) {}

QString CameraSettings::address(int number) const {
    QString address;
    try {
        // A missing value and one of blanks only both end up empty, and empty is what selects the
        // demo picture below.
        address = m_preferences.value(QStringLiteral("%1%2").arg(QLatin1String(PreferenceKey::cameraUrl)).arg(number))
                      .value_or(QString())
                      .trimmed();
    } catch (const PreferenceError& error) {
        logLine(QString::fromUtf8(error.what()));
    }
    return address.isEmpty() && m_demoPictures ? demoPicture(number) : address;
}

QString CameraSettings::demoPicture(int number) {
    // libavfilter's sources: moving test patterns, a game of life and still colour bars, in four sizes.
    static const QString pictures[] = {
        QStringLiteral("av://lavfi:testsrc2=size=640x360:rate=10"),
        QStringLiteral("av://lavfi:testsrc=size=480x270:rate=10"),
        QStringLiteral("av://lavfi:life=size=320x180:rate=10:mold=10:life_color=#c8a050:death_color=#303030"),
        QStringLiteral("av://lavfi:smptehdbars=size=1280x720:rate=10"),
    };
    // The patterns repeat, so camera 5 gets pattern 1. The number must not be negative, as it
    // would index before the array.
    return pictures[number % 4];
}

std::optional<QString> CameraSettings::snapshotPath(const QString& receiptId, int camera) const {
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!plainName.match(receiptId).hasMatch())
        return std::nullopt;
    return m_dataFolder + QStringLiteral("/snapshots/") + receiptId + QStringLiteral("/camera%1.jpg").arg(camera);
}

QString CameraSettings::firstSnapshot(const QString& receiptId, int cameras) const {
    // The lowest number wins: with camera1.jpg and camera3.jpg present, camera1.jpg is returned.
    for (int camera = 0; camera < cameras; ++camera) {
        const std::optional<QString> path = snapshotPath(receiptId, camera);
        if (path && QFileInfo(*path).isFile())
            return *path;
    }
    return {};
}
