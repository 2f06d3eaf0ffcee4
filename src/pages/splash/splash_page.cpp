#include "pages/splash/splash_page.h"

#include "app/app_context.h"
#include "app/route_names.h"
#include "app/route_stack.h"
#include "constants/colors.h"
#include "platform/log.h"
#include "provider/user_provider.h"
#include "widgets/busy_spinner.h"
#include "widgets/first_frame.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

SplashPage::SplashPage(AppContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_spinner(new BusySpinner(spinnerDiameter, spinnerStroke, AppColors::colorWhite, this)) {
    setObjectName(QStringLiteral("splashPage"));
    m_spinner->setObjectName(QStringLiteral("splashSpinner"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);

    runAfterFirstFrame(this, [this] { _checkSession(); });
}

void SplashPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::colorBlue);
}

QCoro::Task<> SplashPage::_checkSession() {
    const QPointer<SplashPage> self(this);
    // The session store outlives every page; the page may not outlive the call.
    UserProvider& provider = m_context.userProvider;
    bool accepted = false;
    QString failure;
    try {
        // A quiet probe: with no session (or no server) the login screen follows, without an error banner.
        co_await provider.checkSession();
        accepted = true;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!accepted)
        logLine(failure);
    // On quitting, the windows close before the calls still waiting are ended: a check ended that way
    // leads to no next screen.
    if (!window()->isVisible())
        co_return;
    m_context.routes.push(accepted ? RouteName::mainPage : RouteName::loginPage);
    Q_EMIT sessionChecked(accepted);
}
