/*
 * Gives labels their size, weight and colour through font and palette rather than a style sheet.
 * makeStyledLabel() creates a label and leaves the styling to applyTextStyle(), which can also
 * restyle an existing one.
 */
#include "components/ui/text_style.h"

#include <QLabel>
#include <QPalette>

QLabel* makeStyledLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                        QWidget* parent) {
    auto* label = new QLabel(text, parent);
    applyTextStyle(label, pixelSize, weight, color);
    return label;
}

void applyTextStyle(QLabel* label, int pixelSize, QFont::Weight weight, const QColor& color) {
    // Starting from the label's own font and palette keeps what is not set here, such as the
    // family.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    // Inside a button a label would otherwise draw in the button-text role.
    label->setForegroundRole(QPalette::WindowText);
}
