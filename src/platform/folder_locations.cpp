/*
 * Finds the temporary folder and the user's data folder through Qt, throwing where no usable path
 * can be returned. The temporary folder must already exist; the data folder is made on demand.
 */
#include "platform/folder_locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

namespace FolderLocations {

QString temporaryDirectory() {
    const QString path = QDir::tempPath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        throw std::runtime_error("the temporary directory is missing: " + path.toStdString());
    return path;
}

QString userDataDirectory() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        throw std::runtime_error("the system names no data folder for this user");
    // mkpath also makes missing parent folders, as on a first start under a new user account.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw std::runtime_error("the data folder cannot be made: " + path.toStdString());
    // Other users of the workstation see neither the session nor the log.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace FolderLocations
