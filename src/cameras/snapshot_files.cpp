/*
 * Builds the path of a receipt's camera picture in the user's data folder and finds the first such
 * file that exists. firstSaved asks pathFor for each camera in turn, so an id that is refused
 * there gives an empty string.
 */
#include "cameras/snapshot_files.h"

#include "platform/folder_locations.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace SnapshotFiles {

std::optional<QString> pathFor(const QString& receiptId, int camera) {
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!plainName.match(receiptId).hasMatch())
        return std::nullopt;
    return FolderLocations::userDataDirectory() + QStringLiteral("/snapshots/") + receiptId +
           QStringLiteral("/camera%1.jpg").arg(camera);
}

QString firstSaved(const QString& receiptId, int cameras) {
    for (int camera = 0; camera < cameras; ++camera) {
        const std::optional<QString> path = pathFor(receiptId, camera);
        if (path && QFileInfo(*path).isFile())
            return *path;
    }
    return {};
}

} // namespace SnapshotFiles
