/*
 * Builds the bar down the page's edge, its square items with their icon and badge, and the pop-up
 * user menu. A tap on an item changes nothing here: it goes out through `onItemSelected`, and the
 * colours follow only when the page answers with `setSelectedPage`. The history item's badge and
 * tooltip follow the outbox, read once at construction and again on each `changed` signal. The
 * user button opens a menu that is built on first use and kept, and its entry starts the `logout`
 * coroutine, which ends by pushing the splash page if the bar still exists.
 */
#include "components/layout/navbar.h"

#include "app/app_context.h"
#include "app/route_names.h"
#include "app/route_stack.h"
#include "components/ui/button_circle.h"
#include "components/ui/icons/settings_icon.h"
#include "components/ui/icons/svg_icon.h"
#include "components/ui/icons/user_icon.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "outbox/outbox_sender.h"
#include "platform/log.h"
#include "provider/user_provider.h"
#include "widgets/page_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>

namespace {

const QString kScaleIcon = QStringLiteral("svg/scale.svg");
const QString kHistoryIcon = QStringLiteral("svg/history.svg");
const QString kJournalIcon = QStringLiteral("svg/journal.svg");
const QString kLogoutIcon = QStringLiteral("svg/logout.svg");
constexpr int kMenuMinimumWidth = 112;
constexpr int kMenuPaddingVertical = 8;
constexpr int kMenuEntryPaddingHorizontal = 16;
constexpr int kMenuEntryIconSize = 24;
constexpr int kMenuEntryGap = 12;
constexpr int kMenuEntryPixelSize = 16;

// An item's box with its margins around it, as one widget of the bar's column.
QWidget* withMargins(QWidget* item, int horizontal, int vertical, QWidget* parent) {
    // Adding the item to the layout makes the holder its parent, so an item made without one is
    // deleted with the bar. A 50 wide item with margins of 10 gives a holder of 70, which fits the
    // bar's 72.
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->setSpacing(0);
    layout->addWidget(item);
    return holder;
}

// The user menu's one entry: the toolkit's logout icon followed by "Гарах", 48 high.
class LogoutEntry final : public QAbstractButton {
public:
    explicit LogoutEntry(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("logoutEntry"));
        // Set before the caption is made, because the caption label takes its words from `text()`.
        setText(QStringLiteral("Гарах"));
        setFixedHeight(CustomSideNavigationBar::menuEntryHeight);
        setMinimumWidth(kMenuMinimumWidth);
        setCursor(Qt::PointingHandCursor);
        // Has Qt repaint the entry when the pointer enters or leaves, which is what makes the
        // overlay in `paintEvent` come and go.
        setAttribute(Qt::WA_Hover);
        auto* icon = new SvgIcon(kLogoutIcon, kMenuEntryIconSize, ToolkitColors::grey700, this);
        icon->setObjectName(QStringLiteral("logoutIcon"));
        // The icon and the caption lie over the button; letting the mouse through keeps hover and
        // clicks with the button itself.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* caption = makeStyledLabel(text(), kMenuEntryPixelSize, QFont::Normal, AppColors::black, this);
        caption->setObjectName(QStringLiteral("logoutCaption"));
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kMenuEntryPaddingHorizontal, 0, kMenuEntryPaddingHorizontal, 0);
        row->setSpacing(kMenuEntryGap);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(caption, 1, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // At rest nothing is drawn, so the menu's white background shows through. The overlay is a
        // nearly plain fill under the child icon and caption, which paint themselves afterwards.
        if (!underMouse() && !isDown())
            return;
        QPainter painter(this);
        QColor overlay = AppColors::black;
        overlay.setAlpha(OverlayAlpha::hover);
        painter.fillRect(rect(), overlay);
    }
};

// Where a menu of `size` opens below `anchor` (global), left edges aligned, moved back inside `window`.
QPoint menuPosition(const QRect& anchor, const QSize& size, const QRect& window) {
    // `QRect::right()` is the last pixel inside, hence the + 1: a window from 0 with a width of
    // 1000 and a menu 112 wide give a limit of 888. The inner `std::max` keeps that limit from
    // falling below the window's left edge when the menu is wider than the window, since
    // `std::clamp` needs its bounds in order.
    const int x = std::clamp(anchor.left(), window.left(), std::max(window.left(), window.right() + 1 - size.width()));
    // The same for the height. With a window 800 high, a menu 64 high and an anchor whose bottom
    // is 769, the wanted 770 is cut to 736, so the menu then covers part of its button.
    const int y =
        std::clamp(anchor.bottom() + 1, window.top(), std::max(window.top(), window.bottom() + 1 - size.height()));
    return {x, y};
}

} // namespace

SideBarItem::SideBarItem(const QString& iconAsset, std::optional<QColor> iconColor, QWidget* parent)
    : QAbstractButton(parent)
    , m_fill(AppColors::colorBlue)
    , m_icon(new SvgIcon(iconAsset, iconEdge, iconColor, this))
    , m_badge(new QLabel(this)) {
    setFixedSize(edge, edge);
    setCursor(Qt::PointingHandCursor);
    // The item can be reached with the Tab key, but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // No layout holds the icon, so it is placed by hand; the whole-number division gives (50 - 25)
    // / 2 = 12.
    m_icon->move((edge - iconEdge) / 2, (edge - iconEdge) / 2);

    m_badge->setObjectName(QStringLiteral("badge"));
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setFixedHeight(badgeHeight);
    QFont badgeFont = m_badge->font();
    badgeFont.setPixelSize(11);
    badgeFont.setBold(true);
    m_badge->setFont(badgeFont);
    // Half the badge's height as radius, 18 / 2 = 9, makes a badge of the smallest width a full
    // disc and a wider one a pill.
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: 0 4px; }")
                               .arg(AppColors::colorRed.name(), AppColors::white.name())
                               .arg(badgeHeight / 2));
    m_badge->hide();
}

// Zero and negative counts both remove the badge. Otherwise the text must be set first, because
// the width comes from it and the position from the width.
void SideBarItem::setBadge(int count) {
    if (count <= 0) {
        m_badge->hide();
        m_badge->clear();
        return;
    }
    m_badge->setText(count > 99 ? QStringLiteral("99+") : QString::number(count));
    m_badge->adjustSize();
    // At least as wide as high, so a single digit stands in a disc.
    m_badge->resize(std::max(m_badge->width(), badgeHeight), badgeHeight);
    // Keeps the right edge on the box's edge whatever the width: a badge 18 wide starts at 50 - 18
    // = 32.
    m_badge->move(edge - m_badge->width(), 0);
    m_badge->raise();
    m_badge->show();
}

QString SideBarItem::badgeText() const {
    // `isHidden` tells whether the badge itself was hidden, not whether it is on screen, so the
    // text is also right while the bar is not shown yet.
    return m_badge->isHidden() ? QString() : m_badge->text();
}

void SideBarItem::setFill(const QColor& fill) {
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

// Draws only the rounded box; the icon and the badge are child widgets and paint themselves over
// it.
void SideBarItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

// The items and round buttons are created without naming a parent and get one when they are put
// into the layouts below, which also settles who deletes them.
CustomSideNavigationBar::CustomSideNavigationBar(AppContext& context, Params params, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_params(std::move(params))
    , m_weighingItem(new SideBarItem(kScaleIcon, std::nullopt))
    , m_historyItem(new SideBarItem(kHistoryIcon, AppColors::white))
    , m_journalItem(new SideBarItem(kJournalIcon, AppColors::white))
    , m_settingsButton(new ButtonCircle(new SettingsIcon(buttonIconSize, AppColors::white),
                                        [this] {
                                            // Looked up at each press; without a frame the button
                                            // does nothing.
                                            if (m_params.frame)
                                                m_params.frame->openDrawer();
                                        }))
    , m_userButton(new ButtonCircle(new UserIcon(buttonIconSize, AppColors::white), [this] { _openUserMenu(); })) {
    setObjectName(QStringLiteral("sideNavigationBar"));
    setFixedWidth(barWidth);
    m_weighingItem->setObjectName(QStringLiteral("weighingItem"));
    m_weighingItem->setAccessibleName(QStringLiteral("Жин"));
    m_historyItem->setObjectName(QStringLiteral("historyItem"));
    m_historyItem->setAccessibleName(QStringLiteral("Түүх"));
    m_journalItem->setObjectName(QStringLiteral("journalItem"));
    m_journalItem->setAccessibleName(QStringLiteral("Журнал"));
    m_journalItem->setToolTip(QStringLiteral("Журнал"));
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setAccessibleName(QStringLiteral("Тохиргоо"));
    m_userButton->setObjectName(QStringLiteral("userButton"));
    m_userButton->setAccessibleName(QStringLiteral("Хэрэглэгч"));

    // Every tap reports its item, also when it is selected already.
    connect(m_weighingItem, &QAbstractButton::clicked, this, [this] {
        // The callback may be empty. The item does not mark itself as selected, so a page that
        // ignores the tap leaves the colours as they were.
        if (m_params.onItemSelected)
            m_params.onItemSelected(PageId::scalePage);
    });
    connect(m_historyItem, &QAbstractButton::clicked, this, [this] {
        if (m_params.onItemSelected)
            m_params.onItemSelected(PageId::scaleList);
    });
    connect(m_journalItem, &QAbstractButton::clicked, this, [this] {
        if (m_params.onItemSelected)
            m_params.onItemSelected(PageId::journal);
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, paddingVertical, 0, paddingVertical);
    column->setSpacing(0);
    column->addWidget(withMargins(m_weighingItem, itemMarginHorizontal, itemMarginVertical, this), 0, Qt::AlignHCenter);
    column->addSpacing(itemGap);
    column->addWidget(withMargins(m_historyItem, itemMarginHorizontal, itemMarginVertical, this), 0, Qt::AlignHCenter);
    column->addSpacing(itemGap);
    column->addWidget(withMargins(m_journalItem, itemMarginHorizontal, itemMarginVertical, this), 0, Qt::AlignHCenter);
    // Takes the spare height, which pushes the two round buttons to the bottom.
    column->addStretch(1);
    column->addWidget(m_settingsButton, 0, Qt::AlignHCenter);
    column->addSpacing(buttonGap);
    column->addWidget(m_userButton, 0, Qt::AlignHCenter);

    _applySelection();
    connect(&m_context.outbox, &OutboxSender::changed, this, &CustomSideNavigationBar::_showWaitingReceipts);
    // The signal only reports later changes, so receipts already waiting are shown by this first
    // call.
    _showWaitingReceipts();
}

void CustomSideNavigationBar::_showWaitingReceipts() {
    const int waiting = m_context.outbox.waitingCount();
    m_historyItem->setBadge(waiting);
    // With nothing waiting the tooltip is emptied, and Qt then shows none.
    m_historyItem->setToolTip(waiting > 0 ? QStringLiteral("Илгээгдээгүй баримт: %1").arg(waiting) : QString());
}

void CustomSideNavigationBar::setSelectedPage(const QString& pageId) {
    m_params.selectedPage = pageId;
    _applySelection();
}

// Any other page id leaves all three items in the unselected blue. The weighing icon is never
// recoloured because it was made without a colour and keeps its own.
void CustomSideNavigationBar::_applySelection() {
    const bool weighing = m_params.selectedPage == PageId::scalePage;
    const bool history = m_params.selectedPage == PageId::scaleList;
    const bool journal = m_params.selectedPage == PageId::journal;
    m_weighingItem->setFill(weighing ? AppColors::selectedColor : AppColors::colorBlue);
    m_historyItem->setFill(history ? AppColors::selectedColor : AppColors::colorBlue);
    m_historyItem->icon()->setColor(history ? AppColors::black : AppColors::white);
    m_journalItem->setFill(journal ? AppColors::selectedColor : AppColors::colorBlue);
    m_journalItem->icon()->setColor(journal ? AppColors::black : AppColors::white);
}

QMenu* CustomSideNavigationBar::userMenu() const {
    // The menu object outlives its closing, so its existence alone does not mean that it is open.
    return m_userMenu && m_userMenu->isVisible() ? m_userMenu.data() : nullptr;
}

void CustomSideNavigationBar::_openUserMenu() {
    if (!m_userMenu) {
        m_userMenu = new QMenu(this);
        m_userMenu->setObjectName(QStringLiteral("userMenu"));
        m_userMenu->setStyleSheet(QStringLiteral("QMenu { background-color: %1; border: none; padding: %2px 0px; }")
                                      .arg(AppColors::white.name())
                                      .arg(kMenuPaddingVertical));
        auto* entry = new LogoutEntry(m_userMenu);
        // Wraps the entry so that a menu can hold a widget; the action takes ownership of it. The
        // entry handles its own clicks, so its `clicked` signal is connected rather than the
        // action's.
        auto* action = new QWidgetAction(m_userMenu);
        action->setDefaultWidget(entry);
        m_userMenu->addAction(action);
        connect(entry, &QAbstractButton::clicked, this, [this] {
            // A pop-up menu is a window of its own and cannot stay beneath the screens pushed next.
            m_userMenu->close();
            // The task is not awaited: a QCoro task starts at once and runs on after its returned
            // object is dropped.
            logout();
        });
    }
    // Measured with its style applied, as it will show.
    m_userMenu->ensurePolished();
    // Both rectangles are in global coordinates, as `popup` expects.
    const QRect anchor(m_userButton->mapToGlobal(QPoint(0, 0)), m_userButton->size());
    const QRect windowRect(window()->mapToGlobal(QPoint(0, 0)), window()->size());
    m_userMenu->popup(menuPosition(anchor, m_userMenu->sizeHint(), windowRect));
    // `popup` returns without waiting for a choice, so this is sent while the menu is up.
    Q_EMIT userMenuOpened();
}

QCoro::Task<> CustomSideNavigationBar::logout() {
    // The bar can be deleted while the coroutine is suspended; this pointer then turns null.
    const QPointer<CustomSideNavigationBar> self(this);
    UserProvider& provider = m_context.userProvider;
    try {
        co_await provider.logout();
    } catch (const std::exception& error) {
        // A failed logout is logged and goes no further, so the splash page is pushed in that case
        // too.
        logLine(QString::fromUtf8(error.what()));
    }
    // Has to come before `m_context` is read again, since that goes through `this`.
    if (!self)
        co_return;
    m_context.routes.push(RouteName::splashPage);
}

void CustomSideNavigationBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::primary);
}
