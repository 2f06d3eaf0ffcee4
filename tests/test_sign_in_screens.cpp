// The splash and login screens against a scripted server on 127.0.0.1: where the splash page leads,
// the login card's layout, the sign-in form's checks, accepted and refused sign-ins, and pages dropped
// while their request is under way.

#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/ui/button.h"
#include "components/ui/form_text_field.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "pages/auth/login_page.h"
#include "pages/splash/splash_page.h"
#include "platform/app_config.h"
#include "platform/asset_files.h"
#include "platform/log.h"
#include "provider/user_provider.h"
#include "support/app_start.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "widgets/alert_banner.h"
#include "widgets/busy_spinner.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

// Each test starts the app, lets the splash page's check of kMe decide the first screen, then
// reads the result from the route stack, the page's signals, the stored token and the requests the
// server recorded. The server lives for the whole run, while folder, services and app are new for
// each test. init() makes kMe refuse, and openLogin() relies on that to land on the login page.
// Answers must be set before the request they concern goes out. The splash check is recorded too,
// so tests that examine requests after openLogin() clear them first. The metatype lets
// ScriptedAnswer be a data column.
Q_DECLARE_METATYPE(ScriptedAnswer)

namespace {

const QString kLogin = QStringLiteral("/aut/app/auth/login");
const QString kMe = QStringLiteral("/aut/app/auth/me");
const QString kUser = QStringLiteral("operator1");
const QString kPassword = QStringLiteral("s3cret pass");

// The default reply to the splash check, and a refused sign-in where the exact message doesn't
// matter. Its status and message reappear in the log text expected by the "refused" row, so change
// both together.
ScriptedAnswer refused() {
    return ScriptedAnswer::json(401, Json{{"message", "Unauthorized"}});
}

// Renders just one pixel of the widget with its children, at a point in the widget's own
// coordinates. It doesn't depend on what covers the window on a screen.
QColor pixelAt(QWidget* widget, QPoint point) {
    return widget->grab(QRect(point, QSize(1, 1))).toImage().pixelColor(0, 0);
}

// Compares channel by channel and ignores alpha. With the default tolerance a red of 100 matches
// 106 but not 107; the picture's pixels are compared with 12 instead.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& color) {
    return color.name(QColor::HexArgb);
}

// The ancestor must really be a parent, direct or not, of the widget, as mapTo() requires. The
// result is in the ancestor's coordinates, so distances inside the card don't change with the
// window's size.
QRect geometryIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

} // namespace

class TestSignInScreens final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A failure here returns before the server is made, and Qt Test then runs none of the
        // tests.
        QVERIFY(isolateRunFolders(m_temporary));
        m_server = std::make_unique<ScriptedServer>();
    }

    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        // The services get the server's base address at construction, so a test that needs another
        // address has to replace them before the app starts.
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(m_server->baseAddress(), 5));
        m_server->clearAnswers();
        m_server->clearRequests();
        // With this refusal the splash page leads to the login page. Tests that need the main
        // page, or a slower reply, override it.
        m_server->setAnswer(kMe, refused());
    }

    void cleanup() {
        // The app goes first because it was started on these services, and the services go before
        // the folder whose paths they were given. Qt Test calls this after a failed test too, so
        // an app left half way through a sign-in doesn't reach the next test.
        m_app.reset();
        m_services.reset();
        m_folder.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    // Where the splash page leads after its check, and what it logs: a failure's text, as its own line,
    // just before the login screen comes.
    void splashLeadsOnByTheCheck_data() {
        QTest::addColumn<ScriptedAnswer>("meAnswer");
        // The object name of the page expected on top once the check has ended.
        QTest::addColumn<QString>("next");
        // A fragment that the last log line before the push must contain; when empty, the log
        // isn't looked at.
        QTest::addColumn<QString>("logged");
        QTest::newRow("accepted") << ScriptedAnswer::json(200, Json{{"id", "u1"}, {"username", "operator1"}})
                                  << "mainPage"
                                  << "";
        QTest::newRow("accepted, empty user") << ScriptedAnswer::json(200, Json::object()) << "mainPage"
                                              << "";
        QTest::newRow("plain text reply, read as an empty user") << ScriptedAnswer::text(200, "<html>") << "mainPage"
                                                                 << "";
        QTest::newRow("refused") << refused() << "loginPage"
                                 << "HttpHandler(statusCode: 401, message: Unauthorized)";
        QTest::newRow("server error") << ScriptedAnswer::json(500, Json{{"message", "down"}}) << "loginPage"
                                      << "HttpHandler(statusCode: 500, message: down)";
        // Although a status of 200 is scripted, a reply cut off half way counts as no reply, so
        // both status and message read null.
        QTest::newRow("server gone mid-reply") << ScriptedAnswer::closeMidReply(200, R"({"id":"u1"})") << "loginPage"
                                               << "HttpHandler(statusCode: null, message: null)";
        // A number where text is expected fails the reading of the user even though the status is
        // 200. The error is recognised by the field's name.
        QTest::newRow("id of the wrong kind") << ScriptedAnswer::json(200, Json{{"id", 5}}) << "loginPage"
                                              << "id";
        QTest::newRow("reply not an object") << ScriptedAnswer::json(200, Json::array()) << "loginPage"
                                             << "reply";
    }

    void splashLeadsOnByTheCheck() {
        QFETCH(ScriptedAnswer, meAnswer);
        QFETCH(QString, next);
        QFETCH(QString, logged);
        // Set before startApp(), since the check goes out as soon as the splash page is up.
        m_server->setAnswer(kMe, meAnswer);
        LogCapture log;
        QString lastLineAtPush;
        QVERIFY(startApp(m_app, *m_services));
        RouteStack& routes = m_app->routeStack();
        // The last line is taken at the moment of the push, because lines logged afterwards would
        // hide it. With an empty log the index is -1 and value() gives an empty string.
        connect(&routes, &RouteStack::pushed, this,
                [&] { lastLineAtPush = log.lines().value(log.lines().size() - 1); });
        QCOMPARE(routes.pageAt(0)->objectName(), QStringLiteral("splashPage"));

        // Depth 2 means the splash page stays beneath the page it leads to.
        QTRY_COMPARE(routes.depth(), 2);
        QCOMPARE(routes.top()->objectName(), next);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().path, kMe);
        // The check is a quiet probe: whatever the server said, no banner.
        QVERIFY(!m_app->alertBanner().isVisible());
        if (!logged.isEmpty()) {
            QVERIFY2(lastLineAtPush.contains(logged), qPrintable(lastLineAtPush));
            // A line about the request itself could hold the same status and message, so
            // contains() alone might accept it in place of the failure's own line.
            QVERIFY2(!lastLineAtPush.startsWith(QStringLiteral("GET =>")), qPrintable(lastLineAtPush));
        }
    }

    void startWithoutTokenAsksWithoutOneAndLandsOnLogin() {
        // A token never stored and one stored empty both count as no token here.
        QVERIFY(storedToken(m_services->users).value_or(QString()).isEmpty());
        QVERIFY(startApp(m_app, *m_services));
        QTRY_COMPARE(m_app->routeStack().depth(), 2);
        QCOMPARE(m_app->routeStack().top()->objectName(), QStringLiteral("loginPage"));
        // The header is sent even without a token, with the word "null" in the token's place.
        QCOMPARE(m_server->requests().first().header("authorization"), QByteArray("Bearer null"));
    }

    void splashLook() {
        // The delay keeps the splash page on top long enough to be examined; an immediate refusal
        // could cover it with the login page during the checks.
        m_server->setAnswer(kMe, refused().delayedBy(400));
        QVERIFY(startApp(m_app, *m_services));
        auto* splash = qobject_cast<SplashPage*>(m_app->routeStack().top());
        QVERIFY(splash);
        BusySpinner* spinner = splash->spinner();
        QCOMPARE(spinner->color(), AppColors::colorWhite);
        QCOMPARE(geometryIn(spinner, splash).center(), splash->rect().center());
        QVERIFY(spinner->isVisible());
        // Waited for rather than checked at once, so the animation may start after the page is
        // shown.
        QTRY_VERIFY(spinner->isAnimating());
        QVERIFY2(near(pixelAt(splash, {5, 5}), AppColors::colorBlue), qPrintable(describe(pixelAt(splash, {5, 5}))));
        QVERIFY(near(pixelAt(splash, {splash->width() - 5, splash->height() - 5}), AppColors::colorBlue));
        QTRY_COMPARE(m_app->routeStack().depth(), 2);
        // Covered, its spinner stops drawing.
        QTRY_VERIFY(!spinner->isAnimating());
    }

    void loginCardLayout() {
        LoginPage* login = openLogin();
        QVERIFY(login);
        QWidget* card = login->findChild<QWidget*>("loginCard");
        QWidget* picture = login->findChild<QWidget*>("loginPicture");
        QWidget* title = login->findChild<QWidget*>("loginTitle");
        QWidget* form = login->findChild<QWidget*>("loginForm");
        auto* username = login->findChild<FormTextField*>("username");
        auto* password = login->findChild<FormTextField*>("password");
        auto* button = login->findChild<Button*>("loginButton");
        QVERIFY(card && picture && title && form && username && password && button);

        const QRect cardRect = geometryIn(card, login);
        QCOMPARE(cardRect.size(), QSize(1200, 600));
        QCOMPARE(cardRect.center(), login->rect().center());
        // The picture takes the left 700 of the card's 1200 pixels, which leaves the 500 of the
        // column.
        QCOMPARE(geometryIn(picture, card), QRect(0, 0, 700, 600));

        // The column: 500 wide on the right, title at 30 from the top, button ending 30 above the bottom,
        // the form between them with equal space above and below it; every item centred in the column.
        const QRect titleRect = geometryIn(title, card);
        const QRect formRect = geometryIn(form, card);
        const QRect buttonRect = geometryIn(button, card);
        QCOMPARE(titleRect.top(), 30);
        // QRect::bottom() is the last row inside, top + height - 1. A button ending 30 above the
        // bottom of a 600 high card has bottom() 569, hence the + 1 to reach 570.
        QCOMPARE(buttonRect.bottom() + 1, 570);
        // Each difference is one more than the real gap, again because of bottom(), and the two
        // extras cancel out. One pixel of difference is allowed for an odd amount of space that
        // can't be halved.
        QVERIFY2(std::abs((formRect.top() - titleRect.bottom()) - (buttonRect.top() - formRect.bottom())) <= 1,
                 qPrintable(QStringLiteral("%1 vs %2")
                                .arg(formRect.top() - titleRect.bottom())
                                .arg(buttonRect.top() - formRect.bottom())));
        // The column's middle is 700 + 500 / 2 = 950. The button, 250 wide, starts at 825 and ends
        // at 1074, and center() rounds that to 949, so one pixel either way is accepted.
        for (const QRect& item : {titleRect, formRect, buttonRect})
            QVERIFY2(std::abs(item.center().x() - 950) <= 1, qPrintable(QString::number(item.center().x())));
        QCOMPARE(username->width(), 300);
        QCOMPARE(password->width(), 300);
        // The - 1 again makes up for bottom(): a field whose last row is 49 followed by one
        // starting at 70 leaves 20 free rows.
        QCOMPARE(geometryIn(password, card).top() - geometryIn(username, card).bottom() - 1, 20);
        QCOMPARE(button->width(), 250);

        auto* titleLabel = qobject_cast<QLabel*>(title);
        QCOMPARE(titleLabel->text(), QStringLiteral("Нэвтрэх"));
        QCOMPARE(titleLabel->font().pixelSize(), 35);
        QCOMPARE(titleLabel->font().weight(), QFont::DemiBold);
        QCOMPARE(titleLabel->palette().color(QPalette::WindowText), AppColors::black);
        QCOMPARE(button->label(), QStringLiteral("Нэвтрэх"));
        QCOMPARE(username->label(), QStringLiteral("Нэвтрэх нэр"));
        QCOMPARE(password->label(), QStringLiteral("Нууц үг"));
        QVERIFY(password->isTextHidden());
        QVERIFY(!username->isPassword());

        // Drawn: blue around the card, the card's corners rounded (the picture's left ones with them), the
        // picture's right corners square, the column in gray101.
        const QImage picturePixels(AssetFiles::path(QStringLiteral("images/loginbg.jpg")));
        QVERIFY(!picturePixels.isNull());
        const QPoint origin = cardRect.topLeft();
        QVERIFY(near(pixelAt(login, origin - QPoint(3, 3)), AppColors::colorBlue));
        // The card's own corner pixel shows the page's blue only because the corner is rounded; a
        // square corner would show the picture here.
        QVERIFY2(near(pixelAt(login, origin), AppColors::colorBlue), qPrintable(describe(pixelAt(login, origin))));
        QVERIFY(near(pixelAt(login, origin + QPoint(0, 599)), AppColors::colorBlue));
        QVERIFY(near(pixelAt(login, origin + QPoint(1199, 0)), AppColors::colorBlue));
        // x = 699 is the picture's last column, inside the card's top edge. If the picture were
        // rounded on all sides, the background would show here.
        QVERIFY2(near(pixelAt(login, origin + QPoint(699, 0)), picturePixels.pixelColor(699, 0), 12),
                 qPrintable(describe(pixelAt(login, origin + QPoint(699, 0)))));
        QVERIFY(near(pixelAt(login, origin + QPoint(699, 599)), picturePixels.pixelColor(699, 599), 12));
        QVERIFY(near(pixelAt(login, origin + QPoint(350, 300)), picturePixels.pixelColor(350, 300), 12));
        QVERIFY(near(pixelAt(login, origin + QPoint(705, 5)), AppColors::gray101));
        QVERIFY(near(pixelAt(login, origin + QPoint(1190, 300)), AppColors::gray101));
    }

    void incompleteSignInShowsMessagesAndSendsNothing_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userMessage");
        QTest::addColumn<QString>("passwordMessage");
        const QString required = QStringLiteral("Заавал бөглөнө үү.");
        QTest::newRow("both empty") << ""
                                    << "" << required << required;
        // Blanks alone count as empty, so the required message appears although the field holds
        // text.
        QTest::newRow("password of blanks") << kUser << "   "
                                            << "" << required;
        QTest::newRow("user name of blanks") << " \t" << kPassword << required << "";
        QTest::newRow("user only") << kUser << ""
                                   << "" << required;
    }

    void incompleteSignInShowsMessagesAndSendsNothing() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, userMessage);
        QFETCH(QString, passwordMessage);
        LoginPage* login = openLogin();
        QVERIFY(login);
        // Removes the splash page's check from the record, otherwise the list would never be empty
        // below.
        m_server->clearRequests();
        fill(login, user, password);

        QTest::mouseClick(login->findChild<Button*>("loginButton"), Qt::LeftButton);
        // The messages are read straight after the click with no waiting, so the form has to be
        // checked within the click itself.
        QCOMPARE(login->findChild<FormTextField*>("username")->errorText(), userMessage);
        QCOMPARE(login->findChild<FormTextField*>("password")->errorText(), passwordMessage);
        QVERIFY(!login->isBusy());
        // That nothing was sent can only be seen over time, so the record is watched for 100 ms.
        QVERIFY(holdsFor(100, [&] { return m_server->requests().isEmpty(); }));
        QCOMPARE(m_app->routeStack().top(), login);
    }

    void acceptedSignInStoresTheTokenAndOpensTheSplash() {
        LoginPage* login = openLogin();
        QVERIFY(login);
        m_server->clearRequests();
        m_server->setAnswer(kLogin, ScriptedAnswer::json(200, Json{{"accessToken", "token-1"}}));
        // A successful sign-in opens a second splash page, which asks kMe again. Without this
        // answer the default refusal would lead back to a login page.
        m_server->setAnswer(kMe, ScriptedAnswer::json(200, Json{{"username", "operator1"}}));
        LogCapture log;
        fill(login, kUser, kPassword);
        // The spy is made before the click so that it can't miss the signal.
        QSignalSpy ended(login, &LoginPage::submitEnded);
        QTest::mouseClick(login->findChild<Button*>("loginButton"), Qt::LeftButton);
        QVERIFY(login->isBusy());
        QVERIFY(login->findChild<Button*>("loginButton")->isLoading());

        QVERIFY(ended.wait());
        QCOMPARE(ended.first().first().toBool(), true);
        RouteStack& routes = m_app->routeStack();
        // Route 0 is the first splash page, 1 the login page and 2 the new splash page.
        QCOMPARE(routes.routeNameAt(2), QStringLiteral("SplashPage"));
        QCOMPARE(storedToken(m_services->users), std::optional<QString>(QStringLiteral("token-1")));
        // The sign-in page stays beneath as it was, busy flag included; the new splash leads on.
        QCOMPARE(routes.pageAt(1), login);
        QVERIFY(login->isBusy());
        QTRY_COMPARE(routes.top()->objectName(), QStringLiteral("mainPage"));

        const RecordedRequest& request = m_server->requests().first();
        QCOMPARE(request.path, kLogin);
        // The body is compared byte for byte, key order included. The user name travels under the
        // key "email".
        QCOMPARE(request.body, QByteArray(R"({"email":"operator1","password":"s3cret pass"})"));
        for (const QString& line : log.lines()) {
            // Neither the password sent nor the token received may turn up in any log line.
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("token-1")), qPrintable(line));
        }
    }

    void refusedSignInClearsTheSpinnerAndKeepsTheFields_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        // The server's message, shown in the banner (a sign-in is the operator's own call); empty: none.
        QTest::addColumn<QString>("banner");
        QTest::newRow("wrong password") << ScriptedAnswer::json(401, Json{{"message", "Нууц үг буруу"}})
                                        << "Нууц үг буруу";
        QTest::newRow("no token in the reply") << ScriptedAnswer::json(200, Json{{"user", "x"}}) << "";
        QTest::newRow("token of the wrong kind") << ScriptedAnswer::json(200, Json{{"accessToken", 42}}) << "";
        QTest::newRow("server gone mid-reply") << ScriptedAnswer::closeMidReply(200, R"({"accessToken":"abc"})") << "";
    }

    void refusedSignInClearsTheSpinnerAndKeepsTheFields() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, banner);
        LoginPage* login = openLogin();
        QVERIFY(login);
        // With a token already stored, the later check can tell an untouched store from one that
        // was cleared or overwritten by the failed sign-in.
        awaitOutcome(m_services->users.setAccessToken(QStringLiteral("earlier")));
        m_server->setAnswer(kLogin, answer);
        fill(login, kUser, kPassword);
        LogCapture log;
        QSignalSpy ended(login, &LoginPage::submitEnded);
        QSignalSpy notified(&m_app->userProvider(), &UserProvider::changed);
        auto* button = login->findChild<Button*>("loginButton");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->isLoading());

        QVERIFY(ended.wait());
        QCOMPARE(ended.first().first().toBool(), false);
        QVERIFY(!login->isBusy());
        QVERIFY(!button->isLoading());
        QVERIFY(!button->spinner()->isVisible());
        QCOMPARE(login->findChild<FormTextField*>("username")->input()->text(), kUser);
        QCOMPARE(login->findChild<FormTextField*>("password")->input()->text(), kPassword);
        QCOMPARE(m_app->routeStack().top(), login);
        // A failed sign-in must not announce a changed user to the rest of the app.
        QCOMPARE(notified.size(), 0);
        QCOMPARE(storedToken(m_services->users), std::optional<QString>(QStringLiteral("earlier")));
        if (!banner.isEmpty()) {
            QVERIFY(m_app->alertBanner().isVisible());
            QCOMPARE(m_app->alertBanner().message(), banner);
            // A server that answered was reached, whatever it said.
            QVERIFY(m_app->alertBanner().title() != LoginPage::unreachableTitle);
        }
        QVERIFY(!log.lines().isEmpty());
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(kPassword), qPrintable(line));

        // The operator corrects nothing and tries again: the button works as before.
        m_server->setAnswer(kLogin, ScriptedAnswer::json(200, Json{{"accessToken", "token-2"}}));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(ended.wait());
        // The spy still holds the first, failed attempt, so the second result is the last entry.
        QCOMPARE(ended.last().first().toBool(), true);
        QCOMPARE(storedToken(m_services->users), std::optional<QString>(QStringLiteral("token-2")));
    }

    // Nobody answers at the address (a wrong setting, the server down): the banner says so, with the address, so that
    // the operator knows whom to call; the fields stay.
    void unreachableServerIsSaidWithItsAddress() {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. Once the probe is closed nobody listens
        // there, so connections to that address are refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        // Replaces the services from init() while no app exists yet; once the app has started it
        // would still be using the old ones.
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(address, 5));
        LoginPage* login = openLogin();
        QVERIFY(login);
        // The splash check has already failed against the same dead address, but it stays quiet;
        // only the operator's own sign-in raises the banner.
        QVERIFY(!m_app->alertBanner().isVisible());
        fill(login, kUser, kPassword);
        QSignalSpy ended(login, &LoginPage::submitEnded);
        QTest::mouseClick(login->findChild<Button*>("loginButton"), Qt::LeftButton);
        QVERIFY(ended.wait());
        QCOMPARE(ended.first().first().toBool(), false);
        QVERIFY(!login->isBusy());
        QVERIFY(m_app->alertBanner().isVisible());
        QCOMPARE(m_app->alertBanner().kind(), AlertKind::error);
        QCOMPARE(m_app->alertBanner().title(), QStringLiteral("Сервертэй холбогдож чадсангүй"));
        QCOMPARE(m_app->alertBanner().message(), address);
        QCOMPARE(login->findChild<FormTextField*>("password")->input()->text(), kPassword);
    }

    void enterInThePasswordFieldPressesTheButton() {
        LoginPage* login = openLogin();
        QVERIFY(login);
        m_server->clearRequests();
        m_server->setAnswer(kLogin, refused());
        fill(login, kUser, kPassword);
        QSignalSpy ended(login, &LoginPage::submitEnded);
        QTest::keyClick(login->findChild<FormTextField*>("password")->input(), Qt::Key_Return);
        QVERIFY(login->isBusy());
        QVERIFY(ended.wait());
        // One key press must submit once, even though both the field and the button could react to
        // it.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().path, kLogin);
    }

    void theButtonStaysPressableWhileBusy() {
        LoginPage* login = openLogin();
        QVERIFY(login);
        m_server->clearRequests();
        // The delay keeps the first sign-in under way when the second click arrives.
        m_server->setAnswer(kLogin, refused().delayedBy(300));
        fill(login, kUser, kPassword);
        QSignalSpy ended(login, &LoginPage::submitEnded);
        auto* button = login->findChild<Button*>("loginButton");
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        // Each click sends its own request and ends with its own signal, and the page is no longer
        // busy after both.
        QTRY_COMPARE(ended.size(), 2);
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(!login->isBusy());
    }

    void loginPageDroppedMidSignIn() {
        // QPointer turns null when the page is deleted, so no dangling pointer to it is left
        // behind.
        QPointer<LoginPage> login = openLogin();
        QVERIFY(login);
        m_server->setAnswer(kLogin, ScriptedAnswer::json(200, Json{{"accessToken", "late"}}).delayedBy(200));
        fill(login, kUser, kPassword);
        QSignalSpy notified(&m_app->userProvider(), &UserProvider::changed);
        QTest::mouseClick(login->findChild<Button*>("loginButton"), Qt::LeftButton);
        // Taken before the deletion, which removes the page from the stack and so lowers the depth
        // by one.
        const int depth = m_app->routeStack().depth();
        delete login.data();
        // The page that would emit submitEnded is gone, so the provider's signal shows that the
        // sign-in has finished.
        QVERIFY(notified.wait());
        // The sign-in itself went through; the dropped page pushed nothing.
        QVERIFY(holdsFor(50, [&] { return m_app->routeStack().depth() == depth - 1; }));
        QCOMPARE(storedToken(m_services->users), std::optional<QString>(QStringLiteral("late")));
    }

    void splashPageDroppedMidCheck() {
        m_server->setAnswer(kMe, ScriptedAnswer::json(200, Json::object()).delayedBy(200));
        QVERIFY(startApp(m_app, *m_services));
        QSignalSpy notified(&m_app->userProvider(), &UserProvider::changed);
        // The page may only be dropped once the request has reached the server; earlier, there
        // might be no call under way to test. The 200 ms delay leaves time for that.
        QTRY_COMPARE(m_server->requests().size(), 1);
        delete m_app->routeStack().top();
        QVERIFY(notified.wait());
        // The splash page was the only route, so the stack stays empty; a depth of 1 would mean
        // that the deleted page's check still opened something.
        QVERIFY(holdsFor(50, [&] { return m_app->routeStack().depth() == 0; }));
    }

    // On quitting, the window closes before the calls still waiting end: the check's end leads nowhere.
    void splashCheckEndingAfterTheWindowClosed() {
        m_server->setAnswer(kMe, ScriptedAnswer::json(200, Json::object()).delayedBy(200));
        QVERIFY(startApp(m_app, *m_services));
        QSignalSpy notified(&m_app->userProvider(), &UserProvider::changed);
        QTRY_COMPARE(m_server->requests().size(), 1);
        m_app->close();
        QVERIFY(notified.wait());
        // Closing the window, unlike deleting the page, leaves the splash page on the stack, so
        // the depth stays 1.
        QVERIFY(holdsFor(50, [&] { return m_app->routeStack().depth() == 1; }));
        QCOMPARE(m_app->routeStack().top()->objectName(), QStringLiteral("splashPage"));
    }

private:
    // Starts the terminal without a token and waits for the login screen.
    LoginPage* openLogin() {
        // On null, whether from a failed start or a login page that never came, callers stop with
        // their own QVERIFY.
        if (!startApp(m_app, *m_services))
            return nullptr;
        // Set inside the wait's condition; it stays null when the time runs out, which is why the
        // wait's own result can be ignored.
        LoginPage* login = nullptr;
        (void)QTest::qWaitFor([&] { return (login = qobject_cast<LoginPage*>(m_app->routeStack().top())) != nullptr; });
        return login;
    }

    // Types key by key, as an operator would, and adds to whatever the fields already hold, so it
    // expects them empty.
    static void fill(LoginPage* login, const QString& user, const QString& password) {
        QTest::keyClicks(login->findChild<FormTextField*>("username")->input(), user);
        QTest::keyClicks(login->findChild<FormTextField*>("password")->input(), password);
    }

    // Declared first and so destroyed last, after everything that might still use the run's
    // folders. The members below follow the same order of dependence, which cleanup() undoes from
    // the end.
    QTemporaryDir m_temporary;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;
};

// Creates the application object that widgets need before the tests run. The .moc include that
// follows is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSignInScreens)
#include "test_sign_in_screens.moc"
