#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A label in the given pixel size, weight and colour; the family is the application's.
QLabel* makeStyledLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent);
// Sets the pixel size, weight and colour of an existing label.
void applyTextStyle(QLabel* label, int pixelSize, QFont::Weight weight, const QColor& color);
