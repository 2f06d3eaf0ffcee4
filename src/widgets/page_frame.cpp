/*
 * Lays a body widget over the whole frame and, on demand, an overlay with a drawer panel above it.
 * setDrawer only stores the recipe; openDrawer builds overlay, panel and content from it, and
 * closeDrawer drops all three. Whether m_overlay is set decides if the drawer counts as open, and
 * placeDrawer fits the open drawer to the frame on opening and on each resize.
 */
#include "widgets/page_frame.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

const QColor PageFrame::scrimColor{0, 0, 0, 0x8A};

namespace {

class DrawerPanel final : public QWidget {
public:
    DrawerPanel(const QColor& fill, QWidget* parent) : QWidget(parent), m_fill(fill) {
        setObjectName(QStringLiteral("drawerPanel"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_fill);
    }

private:
    QColor m_fill;
};

// Covers the whole frame while the drawer is open: the scrim over the body, the drawer's panel on top.
class DrawerOverlay final : public QWidget {
public:
    DrawerOverlay(PageFrame* frame, const QColor& fill)
        : QWidget(frame), m_frame(frame), m_panel(new DrawerPanel(fill, this)) {
        setObjectName(QStringLiteral("drawerScrim"));
        setFocusPolicy(Qt::StrongFocus);
    }

    QWidget* panel() const { return m_panel; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), PageFrame::scrimColor);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A press on the panel that no control took ends here; one on the scrim closes the drawer.
        event->accept();
        // Both sides are in the overlay's coordinates, as the panel is its direct child.
        if (!m_panel->geometry().contains(event->position().toPoint()))
            m_frame->closeDrawer();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Also reached from a focused control inside the panel, since Qt passes key events a child
        // ignores up to its parent.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            m_frame->closeDrawer();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    PageFrame* m_frame;
    QWidget* m_panel;
};

} // namespace

PageFrame::PageFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageFrame"));
}

// `body` must be a new, non-null widget: the previous one is deleted before it is taken over.
void PageFrame::setBody(QWidget* body) {
    delete m_body;
    m_body = body;
    m_body->setParent(this);
    m_body->setGeometry(rect());
    // setParent hides a widget, so it has to be shown again.
    m_body->show();
    if (m_overlay)
        m_overlay->raise();
}

// A drawer that is already open keeps its fill and content; a new width share takes effect at the
// next placeDrawer.
void PageFrame::setDrawer(const QColor& fill, qreal widthShare, DrawerContent content) {
    m_drawerFill = fill;
    m_widthShare = widthShare;
    m_drawerContent = std::move(content);
}

QWidget* PageFrame::drawerPanel() const {
    return m_overlay ? m_panel.data() : nullptr;
}

void PageFrame::openDrawer() {
    if (m_overlay || !m_drawerContent)
        return;
    auto* overlay = new DrawerOverlay(this, m_drawerFill);
    QWidget* panel = overlay->panel();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_content = m_drawerContent(panel);
    layout->addWidget(m_content);
    // Must be set before placeDrawer, which does nothing without an overlay.
    m_overlay = overlay;
    m_panel = panel;
    placeDrawer();
    overlay->show();
    overlay->raise();
    // Without the focus the Escape key would not reach the overlay.
    overlay->setFocus(Qt::PopupFocusReason);
    Q_EMIT drawerOpened();
}

void PageFrame::closeDrawer() {
    if (!m_overlay)
        return;
    // The content goes with the drawer: the next opening makes it anew.
    QWidget* overlay = m_overlay;
    // Cleared before the signal, so that a slot on drawerClosed sees the drawer closed and may
    // open it again.
    m_overlay = nullptr;
    m_panel = nullptr;
    m_content = nullptr;
    overlay->hide();
    // Deferred because the call may come from the overlay's own mouse or key handler.
    overlay->deleteLater();
    Q_EMIT drawerClosed();
}

void PageFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_body)
        m_body->setGeometry(rect());
    placeDrawer();
}

void PageFrame::placeDrawer() {
    if (!m_overlay)
        return;
    m_overlay->setGeometry(rect());
    // The share is of the window, the limit is the frame: a share of 0.5 in a window of 1000 gives
    // 500, but only 400 in a frame 400 wide.
    const int panelWidth = static_cast<int>(std::lround(window()->width() * m_widthShare));
    m_panel->setGeometry(0, 0, std::min(panelWidth, width()), height());
}
