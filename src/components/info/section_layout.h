#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

// The frame every weighing-form section shares: the title in 16 logical pixels, semi-bold, black, and
// 20 logical pixels below it the section's fields. Answers the layout that takes the fields.
QVBoxLayout* makeSectionLayout(QWidget* section, const QString& title);

// Sizes within a section.
namespace SectionMetrics {
inline constexpr int titlePixelSize = 16;
inline constexpr int titleGap = 20;
inline constexpr int fieldGap = 15;
inline constexpr int columnGap = 20;
} // namespace SectionMetrics
