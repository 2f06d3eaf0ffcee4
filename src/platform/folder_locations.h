#pragma once

#include <QString>

namespace FolderLocations {
// The operating system's temporary directory; throws std::runtime_error when there is none.
QString temporaryDirectory();
} // namespace FolderLocations
