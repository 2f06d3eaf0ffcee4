#pragma once

// The weighing form's cards (cameras, containers, trailers): the corners' radius, the margin inside a card
// and the gap under its title.
namespace CardMetrics {
inline constexpr int radius = 10;
inline constexpr int padding = 15;
inline constexpr int titleGap = 15;
} // namespace CardMetrics
