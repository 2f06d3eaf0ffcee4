/*
 * Draws a combo box by hand: the constructor sets the font and the open list's style sheet, and
 * paintEvent replaces the style's drawing with a filled box, one line of text, the arrow and a
 * focus ring. shownText picks that text for both the painting and sizeHint, so the preferred width
 * follows the field's state. The open list stays QComboBox's own view.
 */
#include "widgets/dropdown_field.h"

#include "constants/colors.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

DropdownField::DropdownField(const QString& hint, const QString& disabledText, const Look& look, QWidget* parent)
    : QComboBox(parent), m_hint(hint), m_disabledText(disabledText), m_look(look) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // A click opens the list without leaving a focus ring behind; the keyboard still reaches the field.
    setFocusPolicy(Qt::TabFocus);
    QFont entryFont = font();
    entryFont.setPixelSize(m_look.pixelSize);
    entryFont.setWeight(QFont::Normal);
    setFont(entryFont);
    view()->setFont(entryFont);
    // The first arg call fills %1 and %2, the second %3. An entryIndent of 8 gives 12 + 8 = 20
    // pixels, the same start as an entry's text in the closed box.
    view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: %1; color: %2; outline: none; }"
                                         " QAbstractItemView::item { min-height: 40px; padding-left: %3px; }")
                              .arg(m_look.fill.name(), m_look.text.name())
                              .arg(paddingHorizontal + m_look.entryIndent));
}

QString DropdownField::shownText() const {
    if (!isEnabled())
        return m_disabledText;
    return currentIndex() >= 0 ? currentText() : m_hint;
}

QSize DropdownField::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(shownText());
    // Text 100 pixels wide without an indent gives 24 + 0 + 100 + 24 = 148 pixels. The arrow's
    // room is counted even while the field is disabled.
    return {2 * paddingHorizontal + m_look.entryIndent + textWidth + arrowBox, fieldHeight};
}

QSize DropdownField::minimumSizeHint() const {
    // Leaves no room for text, which paintEvent then elides.
    return {2 * paddingHorizontal + arrowBox, fieldHeight};
}

void DropdownField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_look.fill);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    const bool arrow = showsArrow();
    // In a field 200 pixels wide the text may run from 12 to 164, or to 188 when disabled, as no
    // arrow is drawn then.
    QRect textRect = rect().adjusted(paddingHorizontal, 0, -paddingHorizontal - (arrow ? arrowBox : 0), 0);
    // Only a real entry is indented; the hint and the disabled text start at the plain padding.
    if (isEnabled() && currentIndex() >= 0)
        textRect.setLeft(textRect.left() + m_look.entryIndent);
    painter.setPen(m_look.text);
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(shownText(), Qt::ElideRight, textRect.width()));

    if (arrow) {
        // The toolkit's drop-down arrow: a small downward triangle centred in a 24 x 24 box.
        const QRectF box(width() - paddingHorizontal - arrowBox, (height() - arrowBox) / 2.0, arrowBox, arrowBox);
        QPainterPath triangle;
        triangle.moveTo(box.left() + 7, box.top() + 10);
        triangle.lineTo(box.left() + 17, box.top() + 10);
        triangle.lineTo(box.left() + 12, box.top() + 15);
        triangle.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(ToolkitColors::grey700);
        painter.drawPath(triangle);
    }
    if (hasFocus()) {
        // The brush still holds the last fill and would paint over the text. The inset of 1 keeps
        // the 2-pixel stroke inside the widget.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ToolkitColors::accent, 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}
