#pragma once

#include "constants/colors.h"

#include <QColor>
#include <QFont>

// What the paginated data table's card, body and footer share: the card's edge and the shades of its text,
// as parts of black over the white card.
namespace DataTableStyle {

inline constexpr int dividerThickness = 1;
inline constexpr int textPixelSize = 14;

inline constexpr int primaryTextAlpha = 222;
inline constexpr int secondaryTextAlpha = 138;
inline constexpr int disabledIconAlpha = 66;

inline QColor shade(const QColor& colour, int alpha) {
    QColor result = colour;
    result.setAlpha(alpha);
    return result;
}

inline QColor primaryText() {
    return shade(AppColors::black, primaryTextAlpha);
}

inline QColor secondaryText() {
    return shade(AppColors::black, secondaryTextAlpha);
}

inline QFont pixelFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace DataTableStyle
