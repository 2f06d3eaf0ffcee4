#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>

// A page frame with a drawer on its left edge. The body fills the frame; the drawer, closed at first,
// lies over the body with a dimming scrim over the rest. The drawer's content is made anew each time it
// opens and dropped when it closes. It closes the usual ways: a tap on the scrim or the Escape key.
class PageFrame final : public QWidget {
    Q_OBJECT

public:
    using DrawerContent = std::function<QWidget*(QWidget* parent)>;

    explicit PageFrame(QWidget* parent = nullptr);

    // Takes ownership of `body`.
    void setBody(QWidget* body);
    QWidget* body() const { return m_body; }

    // The drawer's panel: its fill, its width as a share of the window's width, and what it holds.
    void setDrawer(const QColor& fill, qreal widthShare, DrawerContent content);

    void openDrawer();
    void closeDrawer();
    bool isDrawerOpen() const { return m_overlay != nullptr; }
    // The drawer's panel while it is open, else null.
    QWidget* drawerPanel() const;
    // The drawer's content while it is open, else null.
    QWidget* drawerContent() const { return m_content; }

    // The scrim's colour (the toolkit's: black at 54 %).
    static const QColor scrimColor;

Q_SIGNALS:
    void drawerOpened();
    void drawerClosed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeDrawer();

    QWidget* m_body = nullptr;
    QColor m_drawerFill;
    qreal m_widthShare = 0.5;
    DrawerContent m_drawerContent;
    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_content;
};
