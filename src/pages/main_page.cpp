/*
 * Puts the side bar beside one content page inside a frame with a settings drawer. The selected
 * page id lives in the user provider, not here: a click in the side bar only writes it there, and
 * the provider's changed signal runs _redraw, which updates the bar and swaps the content when the
 * id differs.
 */
#include "pages/main_page.h"

#include "app/app_context.h"
#include "components/drawer/settings_drawer.h"
#include "components/layout/navbar.h"
#include "constants/colors.h"
#include "pages/journal/journal_page.h"
#include "pages/scale/list_page.h"
#include "pages/scale/scale_page.h"
#include "provider/user_provider.h"
#include "widgets/page_frame.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

MainPage::MainPage(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_frame(new PageFrame(this)) {
    setObjectName(QStringLiteral("mainPage"));

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("mainBody"));
    m_sideBar = new CustomSideNavigationBar(
        context,
        CustomSideNavigationBar::Params{
            .selectedPage = context.userProvider.selectedPage(),
            .onItemSelected = [this](const QString& pageId) { _onSidebarItemSelected(pageId); },
            .frame = m_frame,
        },
        body);
    m_contentArea = new QWidget(body);
    m_contentArea->setObjectName(QStringLiteral("contentArea"));
    auto* contentLayout = new QVBoxLayout(m_contentArea);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sideBar);
    row->addWidget(m_contentArea, 1);
    m_frame->setBody(body);
    // The builder keeps a reference to the context, so the context must outlive the frame.
    m_frame->setDrawer(AppColors::colorBlue, drawerWidthShare,
                       [&context](QWidget* drawerParent) { return new SettingsDrawer(context, drawerParent); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    // Called once by hand, as no signal has come yet to build the first page. The side bar and the
    // content area's layout must exist by now.
    _redraw();
    connect(&context.userProvider, &UserProvider::changed, this, &MainPage::_redraw);
}

void MainPage::_onSidebarItemSelected(const QString& pageId) {
    // The store notifies, and the redraw that follows switches the content.
    m_context.userProvider.setSelectedPage(pageId);
}

void MainPage::_redraw() {
    const QString& selected = m_context.userProvider.selectedPage();
    m_sideBar->setSelectedPage(selected);
    // A change that leaves the selection alone must not rebuild the page, or the operator would
    // lose what is typed in it.
    if (m_content && selected == m_contentPage)
        return;
    // The page that is left goes with its state; coming back makes it anew.
    delete m_content;
    m_contentPage = selected;
    m_content = _buildContentSection(selected);
    m_contentArea->layout()->addWidget(m_content);
}

// An id that is neither of the two named here, an empty one included, opens the scale page. The
// content area is the parent and owns the result.
QWidget* MainPage::_buildContentSection(const QString& pageId) {
    if (pageId == PageId::scaleList)
        return new ScaleListPage(m_context, m_contentArea);
    if (pageId == PageId::journal)
        return new JournalPage(m_context, m_contentArea);
    return new ScalePage(m_context, m_contentArea);
}
