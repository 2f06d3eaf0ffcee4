#include "platform/folder_locations.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace FolderLocations {

QString temporaryDirectory() {
    const QString path = QDir::tempPath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        throw std::runtime_error("the temporary directory is missing: " + path.toStdString());
    return path;
}

} // namespace FolderLocations
