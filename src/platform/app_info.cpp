#include "platform/app_info.h"

#include <QCoreApplication>

namespace AppInfo {

QString version() {
    return QStringLiteral(KORVEL_VERSION);
}

void registerApplication() {
    QCoreApplication::setApplicationName(applicationName);
    QCoreApplication::setOrganizationName(organizationName);
    QCoreApplication::setApplicationVersion(version());
}

} // namespace AppInfo
