#pragma once

#include "components/ui/icons/svg_icon.h"

// The drawing "assets/svg/user.svg", `size` x `size`, every shape painted in `color`.
class UserIcon final : public SvgIcon {
    Q_OBJECT

public:
    UserIcon(qreal size, const QColor& color, QWidget* parent = nullptr);
};
