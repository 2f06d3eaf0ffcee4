#pragma once

#include <QString>

namespace FolderLocations {
// The operating system's temporary directory; throws std::runtime_error when there is none.
QString temporaryDirectory();

// The current operating-system user's own data folder for this program (the token key, the cookies, the
// log, the outbox). Made when missing and closed to others on every call; throws std::runtime_error when it
// cannot be.
QString userDataDirectory();
} // namespace FolderLocations
