#pragma once

#include "components/ui/icons/svg_icon.h"

// The drawing "assets/svg/settings.svg", `size` x `size`, every shape painted in `color`.
class SettingsIcon final : public SvgIcon {
    Q_OBJECT

public:
    SettingsIcon(qreal size, const QColor& color, QWidget* parent = nullptr);
};
