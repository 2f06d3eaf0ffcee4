#include "app/my_app.h"

#include "app/app_services.h"
#include "app/route_names.h"
#include "app/route_stack.h"
#include "app/route_table.h"
#include "outbox/outbox_sender.h"
#include "pages/auth/sign_in_dialog.h"
#include "platform/app_info.h"
#include "printing/ticket_printer.h"
#include "provider/user_provider.h"
#include "utils/http_request.h"
#include "widgets/alert_banner.h"
#include "widgets/first_frame.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QPointer>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

namespace {

// Mongolian Cyrillic (ө, ү included) must render the same on every workstation: these families cover it,
// the first on the Debian machines, the second on Windows.
const QStringList kUiFontFamilies = {QStringLiteral("Noto Sans"), QStringLiteral("Segoe UI"),
                                     QStringLiteral("DejaVu Sans")};
constexpr int kUiFontPixelSize = 14;
const QString kErrorDialogTitle = QStringLiteral("Алдаа");

} // namespace

MyApp::MyApp(AppServices& services, PageFactory pageFactory, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_routes(new RouteStack(this))
    , m_banner(new AlertBanner(this))
    , m_context(std::make_unique<AppContext>(
          AppContext{services.users, *m_routes, *m_banner, services.outbox, services.tickets, services.preferences,
                     services.truck, services.indicator, services.cameras, services.portNames, services.vehiclesOnSite,
                     services.storedTares, services.journal, services.identity, services.paths.exportFolder,
                     services.lane, services.config.serverBaseAddress, &services.weighingDraft})) {
    setObjectName(QStringLiteral("myApp"));
    // A refused session while receipts wait is said at once, over whatever screen is up.
    connect(&services.outbox, &OutboxSender::signInNeeded, this, &MyApp::askToSignInAgain);
    // The outbox's database is not needed for the first frame (nothing can be sent before a sign-in): it opens
    // once the turn after the first frame has run.
    runAfterFirstFrame(this, [outbox = &services.outbox] { QTimer::singleShot(0, outbox, &OutboxSender::open); });
    // A ticket that did not print says why over whatever screen is up; the receipt stays sent.
    connect(&services.tickets, &TicketPrinter::failed, this,
            [banner = QPointer<AlertBanner>(m_banner)](const QString& reason) {
                if (banner)
                    banner->showAlert(AlertKind::error, TicketPrinter::failureTitle, reason);
            });
    buildApplication();
    connect(&services.users, &UserProvider::changed, this, &MyApp::buildApplication);

    m_routes->setRouteFactory(
        [this, pageFactory = std::move(pageFactory)](const QString& name) { return pageFactory(name, *m_context); });
    m_routes->push(RouteName::initial);
    m_banner->raise();
    showErrorDialogs(services.authClient);
    showErrorDialogs(services.truckClient);
}

MyApp::~MyApp() {
    // Pages hold references to the run's owners and to the banner: they go first.
    delete m_routes;
    delete m_banner;
}

UserProvider& MyApp::userProvider() {
    return m_services.users;
}

OutboxSender& MyApp::outbox() {
    return m_services.outbox;
}

TicketPrinter& MyApp::tickets() {
    return m_services.tickets;
}

void MyApp::showErrorDialogs(HttpRequest& client) {
    // The server's message shows in the top alert banner over whatever screen is up. The banner closes by
    // itself and nothing waits for it.
    connect(&client, &HttpRequest::errorDialogAsked, m_banner, [banner = m_banner](const QString& message) {
        banner->showAlert(AlertKind::error, kErrorDialogTitle, message);
    });
}

SignInDialog* MyApp::signInDialog() const {
    return m_signInDialog;
}

void MyApp::askToSignInAgain(int waiting) {
    m_banner->showAlert(AlertKind::warning, OutboxSender::signInAgainTitle,
                        OutboxSender::waitingToBeSentMessage(waiting));
    // The dialog signs in the operator whose session it was; with nobody signed in the login screen does that.
    const QString operatorName = m_services.users.userName();
    if (operatorName.isEmpty())
        return;
    if (!m_signInDialog || m_signInDialog->userName() != operatorName) {
        delete m_signInDialog;
        m_signInDialog = new SignInDialog(m_services.users, operatorName, this);
        m_signInDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_signInDialog, &QDialog::accepted, m_signInDialog, &QWidget::close);
    }
    m_signInDialog->setMessage(OutboxSender::waitingToBeSentMessage(waiting));
    m_signInDialog->show();
    m_signInDialog->raise();
}

void MyApp::buildApplication() {
    // Rebuilt on every notification of the session store, so each setting is applied only when it differs.
    ++m_applicationBuilds;
    if (windowTitle() != AppInfo::displayName)
        setWindowTitle(AppInfo::displayName);
    const QLocale englishUs(QLocale::English, QLocale::UnitedStates);
    if (QLocale() != englishUs)
        QLocale::setDefault(englishUs);
    if (locale() != englishUs)
        setLocale(englishUs);
    if (QApplication::style()->name() != QLatin1String("fusion")) {
        if (QStyle* light = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(light);
    }
    const QPalette lightPalette = QApplication::style()->standardPalette();
    if (QApplication::palette() != lightPalette)
        QApplication::setPalette(lightPalette);
    QFont font;
    font.setFamilies(kUiFontFamilies);
    font.setPixelSize(kUiFontPixelSize);
    if (QApplication::font() != font)
        QApplication::setFont(font);
}

void MyApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_routes->setGeometry(rect());
    // A hidden banner is placed when it next shows: laying out its texts would load their font now.
    if (m_banner->isVisible())
        m_banner->placeInHost(event->size());
    m_banner->raise();
}
