#include "platform/folder_locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

namespace FolderLocations {

namespace {

QString& userDataOverride() {
    static QString path;
    return path;
}

} // namespace

QString temporaryDirectory() {
    const QString path = QDir::tempPath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        throw std::runtime_error("the temporary directory is missing: " + path.toStdString());
    return path;
}

QString userDataDirectory() {
    const QString path = userDataOverride().isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                             : userDataOverride();
    if (path.isEmpty())
        throw std::runtime_error("the system names no data folder for this user");
    // Made and closed to others once per run: every request reads the token key through here.
    static QString prepared;
    if (path == prepared && QFileInfo(path).isDir())
        return path;
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw std::runtime_error("the data folder cannot be made: " + path.toStdString());
    // Other users of the workstation see neither the session nor the log.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    prepared = path;
    return path;
}

void useUserDataDirectory(const QString& path) {
    userDataOverride() = path;
}

} // namespace FolderLocations
