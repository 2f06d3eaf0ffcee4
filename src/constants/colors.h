#pragma once

#include <QColor>

// The named colours every screen draws with. All are opaque; `selectedColor` equals `colorYellow` and
// `colorWhite` equals `white`, but each screen uses the name it is given.
namespace AppColors {
inline const QColor primary{0x04, 0x68, 0xd7};
inline const QColor colorBlue{0x11, 0x77, 0xE8};
inline const QColor colorRed{0xF4, 0x28, 0x28};
inline const QColor colorGreen{0x28, 0xd7, 0x00};
inline const QColor colorYellow{0xFF, 0xC6, 0x00};
inline const QColor selectedColor{0xFF, 0xC6, 0x00};
inline const QColor gray101{0xF3, 0xF3, 0xF3};
inline const QColor gray102{0xE0, 0xE0, 0xE0};
inline const QColor white{0xFF, 0xFF, 0xFF};
inline const QColor colorWhite{0xFF, 0xFF, 0xFF};
inline const QColor black{0x00, 0x00, 0x00};
} // namespace AppColors

// The UI toolkit's own look where the screens leave it to the toolkit: the eye of a password field, the
// error text under a field, the round button's fill and the camera placeholders' spinner. They are not
// part of the table above and no screen names them for its own drawing.
namespace ToolkitColors {
inline const QColor grey700{0x61, 0x61, 0x61};
inline const QColor error{0xD3, 0x2F, 0x2F};
inline const QColor accent{0x21, 0x96, 0xF3};
} // namespace ToolkitColors

// How much of a dark overlay a button shows under the pointer and while it is pressed (of 255).
namespace OverlayAlpha {
inline constexpr int hover = 20;
inline constexpr int pressed = 60;
} // namespace OverlayAlpha
