/*
 * Adds typing, and for passwords a reveal toggle, to the shared field frame. Each text change is
 * passed to the form by onTextChanged(), while a click on the toggle flips m_revealed and
 * applyReveal() brings echo mode, icon and accessible name into line with it. The toggle is a
 * child of the input box, placed by a small event filter because no layout manages it there.
 */
#include "components/ui/form_text_field.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr int kToggleEdge = 36;
constexpr int kToggleRightInset = 4;

// Draws in 24 logical units whatever the ratio: at 2.0 the pixmap has 48 x 48 pixels, and setting
// its ratio before painting scales the coordinates to match.
QPixmap eyePixmap(bool crossedOut, qreal devicePixelRatio) {
    const int edge = FormTextField::toggleIconSize;
    QPixmap pixmap(QSize(edge, edge) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = ToolkitColors::grey700;
    // The eye's outline: two arcs meeting at the corners, on a 24-unit grid.
    QPainterPath outline;
    outline.moveTo(2, 12);
    // A quadratic curve only gets halfway to its control point, so the lids peak at y = 6.75 and y
    // = 17.25, not at 1.5 and 22.5.
    outline.quadTo(12, 1.5, 22, 12);
    outline.quadTo(12, 22.5, 2, 12);
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(12, 12), 3.5, 3.5);
    if (crossedOut) {
        // Cut a clear channel first so the stroke stands apart from the eye.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::transparent, 5, Qt::SolidLine, Qt::RoundCap));
        // The channel is 5 wide against a stroke of 2 and lies one unit higher, so the gap is
        // wider on the stroke's upper right side.
        painter.drawLine(QPointF(4, 3), QPointF(21, 20));
        // Without going back to this mode the stroke would erase as well.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(3, 3), QPointF(21, 21));
    }
    return pixmap;
}

// Keeps the toggle at the right end of the box, centred in its height.
class ToggleKeeper final : public QObject {
public:
    // The box is the parent and so deletes the keeper; nobody else needs to hold it.
    ToggleKeeper(QLineEdit* box, QToolButton* toggle) : QObject(box), m_box(box), m_toggle(toggle) {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_box && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            place();
        // The events are only observed; the box must still handle them itself.
        return false;
    }

private:
    void place() {
        // In a box of 300 x 44 the toggle lands at x = 300 - 36 - 4 = 260 and y = (44 - 36) / 2 =
        // 4.
        m_toggle->move(m_box->width() - kToggleEdge - kToggleRightInset, (m_box->height() - kToggleEdge) / 2);
    }

    QLineEdit* m_box;
    QToolButton* m_toggle;
};

} // namespace

FormTextField::FormTextField(FormState& form, Params params, QWidget* parent)
    : FormFieldFrame(form, params.name, params.label, Look{params.labelColor, params.textColor, params.fillColor},
                     std::move(params.validator), std::nullopt, parent)
    , m_isPassword(params.isPassword) {
    if (params.width)
        setFixedWidth(qRound(*params.width));
    if (m_isPassword) {
        m_toggle = new QToolButton(input());
        m_toggle->setObjectName(QStringLiteral("revealToggle"));
        m_toggle->setAutoRaise(true);
        m_toggle->setCursor(Qt::PointingHandCursor);
        m_toggle->setFixedSize(kToggleEdge, kToggleEdge);
        m_toggle->setIconSize(QSize(toggleIconSize, toggleIconSize));
        m_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        new ToggleKeeper(input(), m_toggle);
        // The toggle and its inset take 40 pixels on the right; the padding becomes 46, so text
        // never runs under the eye.
        styleInput(kToggleEdge);
        connect(m_toggle, &QToolButton::clicked, this, [this] {
            m_revealed = !m_revealed;
            applyReveal();
        });
        applyReveal();
    }
    connect(input(), &QLineEdit::textChanged, this, &FormTextField::onTextChanged);
}

// Holds the drawing at 24 and 48 pixels so that QIcon can choose the one that suits the screen's
// density.
QIcon FormTextField::revealIcon(bool textHidden) {
    QIcon icon;
    icon.addPixmap(eyePixmap(textHidden, 1.0));
    icon.addPixmap(eyePixmap(textHidden, 2.0));
    return icon;
}

void FormTextField::onTextChanged(const QString& text) {
    // Absent until the text first becomes non-empty; the whole text from then on.
    if (!storedValue() && text.isEmpty())
        return;
    // Typing "a" and deleting it stores "a" and then the empty text, not an absent value.
    storeValue(text);
}

// Call this only for a password field: m_toggle is null otherwise.
void FormTextField::applyReveal() {
    input()->setEchoMode(isTextHidden() ? QLineEdit::Password : QLineEdit::Normal);
    m_toggle->setIcon(revealIcon(isTextHidden()));
    m_toggle->setAccessibleName(isTextHidden() ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    update();
}
