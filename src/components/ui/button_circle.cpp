/*
 * Draws a round button around an icon widget given by the caller and runs a stored action on each
 * click. The layout sizes the button from the icon and its padding, and the painting fills that
 * area with an ellipse, then adds the hover or pressed tint and the focus ring.
 */
#include "components/ui/button_circle.h"

#include "constants/colors.h"

#include <QHBoxLayout>
#include <QPainter>

ButtonCircle::ButtonCircle(QWidget* icon, std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_onPressed(std::move(onPressed)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // The button becomes the icon's parent and deletes it with itself, so the caller must not
    // delete it or share it between buttons. The icon must not be null, as it is used here without
    // a test.
    m_icon->setParent(this);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(m_icon, 0, Qt::AlignCenter);

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed)
            m_onPressed();
    });
}

void ButtonCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ToolkitColors::accent);
    // The shape is round only while the button is square, so the icon should be as wide as it is
    // high.
    const QRectF circle = QRectF(rect());
    painter.drawEllipse(circle);
    // Pressed wins over hover, so one tint is drawn and the two do not add up.
    if (isDown() || underMouse()) {
        QColor overlay = AppColors::white;
        overlay.setAlpha(isDown() ? OverlayAlpha::pressed : OverlayAlpha::hover);
        painter.setBrush(overlay);
        painter.drawEllipse(circle);
    }
    if (hasFocus()) {
        QColor ring = AppColors::white;
        ring.setAlpha(160);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 1.5));
        painter.drawEllipse(circle.adjusted(2, 2, -2, -2));
    }
}

void ButtonCircle::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ButtonCircle::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}
