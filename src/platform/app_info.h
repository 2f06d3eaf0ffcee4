#pragma once

#include <QString>

// What the program tells the platform about itself: names used for folders and the window title, and what
// identifies the software that runs (its version, the source revision it was built from, its executable's hash).
namespace AppInfo {
inline const QString applicationName = QStringLiteral("korvel");
inline const QString organizationName = QStringLiteral("korvel");
inline const QString displayName = QStringLiteral("KORVEL");
QString version();
// The source revision the build was configured from (git's short hash), "unknown" when it was not known.
QString sourceRevision();
// The SHA-256 of the running executable's file, 64 hexadecimal digits; empty when it cannot be read. Needs a
// QCoreApplication.
QString executableSha256();
// The SHA-256 of the file at `path`, 64 hexadecimal digits; empty when it cannot be read. Any thread.
QString fileSha256(const QString& path);
// The identification lines: "korvel <version>", "revision <revision>", "sha256 <hash>".
QString identification();
void registerApplication();
} // namespace AppInfo
