/*
 * Supplies the program's version, revision and executable hash, and registers its names with Qt.
 * Version and revision are fixed by build macros, while the hash is read from disk on each call.
 * registerApplication should run before the user data folder is looked up, since Qt builds that
 * path from the registered names.
 */
#include "platform/app_info.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

namespace AppInfo {

QString version() {
    return QStringLiteral(KORVEL_VERSION);
}

QString sourceRevision() {
    return QStringLiteral(KORVEL_SOURCE_REVISION);
}

QString executableSha256() {
    return fileSha256(QCoreApplication::applicationFilePath());
}

QString fileSha256(const QString& path) {
    QFile executable(path);
    if (!executable.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device to its end; a read error yields an empty result, not the hash of a partial
    // file.
    if (!hash.addData(&executable))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString identification() {
    const QString hash = executableSha256();
    return applicationName + QLatin1Char(' ') + version() + QStringLiteral("\nrevision ") + sourceRevision() +
           QStringLiteral("\nsha256 ") + (hash.isEmpty() ? QStringLiteral("unknown") : hash);
}

void registerApplication() {
    QCoreApplication::setApplicationName(applicationName);
    QCoreApplication::setOrganizationName(organizationName);
    QCoreApplication::setApplicationVersion(version());
}

} // namespace AppInfo
