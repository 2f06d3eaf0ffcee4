/*
 * Draws a raised button by hand and lays out a spinner and a caption as child widgets on top of
 * it. A click reaches the stored action through QAbstractButton's clicked signal. setLoading
 * changes only the spinner and the gap beside it and does not block presses. The painting reads
 * the enabled, pressed, hover and focus states afresh each time, so a change of state needs only a
 * repaint.
 */
#include "components/ui/button.h"

#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "widgets/busy_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
// A raised button rests on a soft shadow below its body.
constexpr int kShadowDepth = 2;
} // namespace

Button::Button(Params params, QWidget* parent)
    : QAbstractButton(parent)
    , m_onPressed(std::move(params.onPressed))
    , m_spinner(new BusySpinner(spinnerEdge, spinnerStroke, AppColors::white, this))
    , m_gap(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum))
    , m_caption(makeStyledLabel(params.label, captionPixelSize, QFont::DemiBold, params.color, this)) {
    // The base class keeps the text for label(), while the child label is what shows it;
    // paintEvent draws no text.
    setText(params.label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_caption->setObjectName(QStringLiteral("caption"));
    // Mouse events pass through the caption to the button, so a press on the words counts as a
    // press on the button.
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->setObjectName(QStringLiteral("spinner"));

    auto* row = new QHBoxLayout(this);
    // A fixed height replaces the vertical padding. The shadow's depth is still kept free at the
    // bottom: with a height of 44 the body is 42 high and the caption is centred in those 42.
    const int vertical = params.height ? 0 : paddingVertical;
    row->setContentsMargins(paddingHorizontal, vertical, paddingHorizontal, vertical + kShadowDepth);
    if (params.height)
        setFixedHeight(*params.height);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addItem(m_gap);
    row->addWidget(m_caption, 0, Qt::AlignVCenter);
    row->addStretch();

    // Pressing runs the action whatever the spinner shows.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed)
            m_onPressed();
    });
    // The flag is first set to the opposite value so that setLoading does not return early.
    // Without this a button that starts idle would keep its spinner visible.
    m_isLoading = !params.isLoading;
    setLoading(params.isLoading);
}

void Button::setLoading(bool loading) {
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    m_spinner->setVisible(loading);
    // A hidden spinner takes no room but a spacer does, so the gap shrinks to 0 with it. Loading
    // adds 20 + 15 = 35 pixels to the row. A spacer does not report its new size, so the layout
    // has to be invalidated.
    m_gap->changeSize(loading ? spinnerGap : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout()->invalidate();
    update();
}

void Button::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The body stops 2 pixels above the bottom edge, and the shadow is the same shape moved down
    // into that strip. It must be drawn first, or it would cover the body.
    const QRectF body = QRectF(rect()).adjusted(0, 0, 0, -kShadowDepth);

    QColor shadow = AppColors::black;
    shadow.setAlpha(isDown() ? 70 : 45);
    painter.setBrush(shadow);
    painter.drawRoundedRect(body.translated(0, kShadowDepth), radius, radius);

    // A disabled button (a weight that cannot be taken now) is drawn grey and takes no hover.
    painter.setBrush(isEnabled() ? AppColors::primary : ToolkitColors::grey700);
    painter.drawRoundedRect(body, radius, radius);
    if (isEnabled() && (isDown() || underMouse())) {
        QColor overlay = AppColors::white;
        overlay.setAlpha(isDown() ? OverlayAlpha::pressed : OverlayAlpha::hover);
        painter.setBrush(overlay);
        painter.drawRoundedRect(body, radius, radius);
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QColor ring = AppColors::white;
        ring.setAlpha(160);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 1.5));
        // The ring lies 2 pixels inside the body, and its radius is smaller by the same 2 so that
        // the corners run parallel.
        painter.drawRoundedRect(body.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }
}

void Button::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The overlay depends on underMouse(), so the button is painted again when the pointer enters,
    // and likewise when it leaves.
    update();
}

void Button::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}
