#pragma once

#include <QString>
#include <optional>

// Where the cameras' pictures of a stored receipt are kept: "snapshots/<receipt id>/camera<N>.jpg" in the
// user's data folder (readable by its owner only).
namespace SnapshotFiles {

// The file for camera `camera` (from 0) of the receipt; none when the server's id is not a plain name (only
// letters, digits, '-' and '_', at most 64), since it becomes part of a path.
std::optional<QString> pathFor(const QString& receiptId, int camera);

// The first camera's picture kept for the receipt; empty when there is none.
QString firstSaved(const QString& receiptId, int cameras = 4);

} // namespace SnapshotFiles
