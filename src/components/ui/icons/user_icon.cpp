/*
 * Binds the shared SVG view to the user drawing and names it.
 */
#include "components/ui/icons/user_icon.h"

UserIcon::UserIcon(qreal size, const QColor& color, QWidget* parent)
    : SvgIcon(QStringLiteral("svg/user.svg"), size, color, parent) {
    setObjectName(QStringLiteral("userIcon"));
}
