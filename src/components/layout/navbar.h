#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class ButtonCircle;
class PageFrame;
class QLabel;
class QMenu;
class SvgIcon;
struct AppContext;

// One item of the side navigation bar: a 50 x 50 box with rounded corners and an icon in its middle.
class SideBarItem final : public QAbstractButton {
    Q_OBJECT

public:
    // `iconColor` none: the drawing keeps its own colours.
    SideBarItem(const QString& iconAsset, std::optional<QColor> iconColor, QWidget* parent = nullptr);

    QColor fill() const { return m_fill; }
    void setFill(const QColor& fill);
    SvgIcon* icon() const { return m_icon; }
    // A small red disc at the top right corner with `count` in it ("99+" above 99); none at 0.
    void setBadge(int count);
    QString badgeText() const;
    QLabel* badge() const { return m_badge; }

    static constexpr int edge = 50;
    static constexpr int radius = 10;
    static constexpr int iconEdge = 25;
    static constexpr int badgeHeight = 18;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    SvgIcon* m_icon;
    QLabel* m_badge;
};

// The narrow bar down the main page's left edge: the weighing, history and journal items at the top, the
// settings and user round buttons at the bottom. It keeps no state: the main page hands it the selected
// page on every redraw. The user button opens a menu whose one entry logs the operator out.
class CustomSideNavigationBar final : public QWidget {
    Q_OBJECT

public:
    using ItemCallback = std::function<void(const QString& pageId)>;

    struct Params {
        QString selectedPage;
        ItemCallback onItemSelected;
        // The main page's frame, whose drawer the settings button opens.
        PageFrame* frame = nullptr;
    };

    CustomSideNavigationBar(AppContext& context, Params params, QWidget* parent = nullptr);

    // The main page's redraw: the selected page decides the items' colours.
    void setSelectedPage(const QString& pageId);
    const QString& selectedPage() const { return m_params.selectedPage; }

    SideBarItem* weighingItem() const { return m_weighingItem; }
    SideBarItem* historyItem() const { return m_historyItem; }
    SideBarItem* journalItem() const { return m_journalItem; }
    ButtonCircle* settingsButton() const { return m_settingsButton; }
    ButtonCircle* userButton() const { return m_userButton; }
    // The user menu while it is open, else null.
    QMenu* userMenu() const;

    // Removes the access token and pushes a new splash page over the main page.
    QCoro::Task<> logout();

    static constexpr int barWidth = 72;
    static constexpr int paddingVertical = 30;
    static constexpr int itemMarginHorizontal = 10;
    static constexpr int itemMarginVertical = 8;
    static constexpr int itemGap = 5;
    static constexpr int buttonGap = 15;
    static constexpr int buttonIconSize = 24;
    static constexpr int menuEntryHeight = 48;

Q_SIGNALS:
    void userMenuOpened();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _applySelection();
    void _openUserMenu();
    void _showWaitingReceipts();

    AppContext& m_context;
    Params m_params;
    SideBarItem* m_weighingItem;
    SideBarItem* m_historyItem;
    SideBarItem* m_journalItem;
    ButtonCircle* m_settingsButton;
    ButtonCircle* m_userButton;
    QPointer<QMenu> m_userMenu;
};
