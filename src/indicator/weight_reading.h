#pragma once

#include <QString>
#include <optional>

// Whether the weight on the panel is the scale's weight now.
enum class WeightState {
    live,  // a frame came within the stale limit
    stale, // the port is open, but no frame came within the stale limit
    lost   // no port saved, the port cannot be opened, or the line reported an error
};

namespace WeightText {

// The weight a frame's weight text stands for, in kg, when the text is a number: digits only, blanks
// before them allowed ("045320" and " 45320" give 45320). None for anything else (signs, points, letters).
std::optional<qint64> kilograms(const QString& weightText);

} // namespace WeightText
