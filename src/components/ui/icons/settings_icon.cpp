/*
 * Binds the shared SVG view to the settings drawing and gives it a fixed object name.
 */
#include "components/ui/icons/settings_icon.h"

SettingsIcon::SettingsIcon(qreal size, const QColor& color, QWidget* parent)
    : SvgIcon(QStringLiteral("svg/settings.svg"), size, color, parent) {
    setObjectName(QStringLiteral("settingsIcon"));
}
