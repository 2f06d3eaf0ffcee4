#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class CustomSideNavigationBar;
class PageFrame;
struct AppContext;

// The operator's working screen: the side navigation bar on the left and, in the rest of the window, the
// weighing page, the receipt list or the journal as the session store's selected page says. Every notification of the
// store redraws it; switching destroys the page that is left and makes the other anew. The settings
// drawer lies on the left edge, half the window wide, and only the bar's settings button opens it.
class MainPage final : public QWidget {
    Q_OBJECT

public:
    explicit MainPage(AppContext& context, QWidget* parent = nullptr);

    PageFrame* frame() const { return m_frame; }
    CustomSideNavigationBar* sideBar() const { return m_sideBar; }
    // The page the content area shows, and which one it is.
    QWidget* content() const { return m_content; }
    const QString& contentPage() const { return m_contentPage; }

    static constexpr qreal drawerWidthShare = 0.5;

private:
    void _onSidebarItemSelected(const QString& pageId);
    // Brings the bar and the content area in line with the session store.
    void _redraw();
    QWidget* _buildContentSection(const QString& pageId);

    AppContext& m_context;
    PageFrame* m_frame;
    CustomSideNavigationBar* m_sideBar = nullptr;
    QWidget* m_contentArea = nullptr;
    QPointer<QWidget> m_content;
    QString m_contentPage;
};
