/*
 * Paints a plain rounded rectangle over the widget's whole area, without an outline. The fill can
 * change later, and a real change schedules a repaint.
 */
#include "components/ui/rounded_box.h"

#include <QPainter>

RoundedBox::RoundedBox(const QColor& fill, qreal radius, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radius(radius) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

void RoundedBox::setFill(const QColor& fill) {
    // Setting the same colour again costs no repaint.
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}
