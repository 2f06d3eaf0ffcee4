#pragma once

#include <QString>

namespace FolderLocations {
// The operating system's temporary directory; throws std::runtime_error when there is none.
QString temporaryDirectory();

// The current operating-system user's own data folder for this program (the token key, the cookies, the
// log). It is made on first use, readable by its owner only; throws std::runtime_error when it cannot be.
QString userDataDirectory();

// Puts the user's data folder at `path` from now on (tests); an empty path restores the system's.
void useUserDataDirectory(const QString& path);
} // namespace FolderLocations
