#pragma once

#include <QString>

// What the program tells the platform about itself: names used for folders and the window title.
namespace AppInfo {
inline const QString applicationName = QStringLiteral("korvel");
inline const QString organizationName = QStringLiteral("korvel");
inline const QString displayName = QStringLiteral("KORVEL");
QString version();
void registerApplication();
} // namespace AppInfo
