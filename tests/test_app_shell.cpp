/*
 * Runs the whole application window against a fresh terminal folder and checks its route stack,
 * its alert banner and the first-frame helper. Qt Test calls init() and cleanup() around every
 * test and every data row, so each starts with one splash page on the stack and no alert shown by
 * an earlier one. Functions ending in _data supply the rows that the function of the same name
 * fetches. Checks that something does not happen use holdsFor(), which keeps the event loop
 * running meanwhile.
 */
#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "constants/colors.h"
#include "provider/user_provider.h"
#include "support/test_support.h"
#include "widgets/alert_banner.h"
#include "widgets/first_frame.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <memory>

class TestAppShell final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Built from the inside out: the services take their paths from the folder, and the window
    // takes the services.
    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        m_services = std::make_unique<AppServices>(m_folder->paths(), AppConfig());
        m_app = std::make_unique<MyApp>(*m_services);
        m_app->resize(1280, 800);
        m_app->show();
        // Visibility, painting and mouse clicks are tested later, so the window has to be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
    }
    // The reverse of the order in init(), so the window goes while its services exist, and the
    // services go while their folder exists.
    void cleanup() {
        m_app.reset();
        m_services.reset();
        m_folder.reset();
    }

    void startsOnTheSplashPageWithTheTitle() {
        QCOMPARE(m_app->windowTitle(), QStringLiteral("KORVEL"));
        QCOMPARE(m_app->routeStack().depth(), 1);
        QCOMPARE(m_app->routeStack().routeNameAt(0), QStringLiteral("/"));
        QCOMPARE(m_app->routeStack().top()->objectName(), QStringLiteral("splashPage"));
        // QLocale() without arguments reads the process-wide default locale.
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
    }

    // Names match exactly: another case, a trailing blank, an empty name or an unknown one leads
    // to the splash page. "ScalePage" is such an unknown route, although a page class bears that
    // name.
    void routeTable_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("page");
        QTest::newRow("main") << "MainPage"
                              << "mainPage";
        QTest::newRow("login") << "LoginPage"
                               << "loginPage";
        QTest::newRow("splash by name") << "SplashPage"
                                        << "splashPage";
        QTest::newRow("root") << "/"
                              << "splashPage";
        QTest::newRow("unknown") << "ScalePage"
                                 << "splashPage";
        QTest::newRow("case differs") << "mainpage"
                                      << "splashPage";
        QTest::newRow("trailing blank") << "LoginPage "
                                        << "splashPage";
        QTest::newRow("empty") << ""
                               << "splashPage";
    }

    void routeTable() {
        QFETCH(QString, route);
        QFETCH(QString, page);
        QWidget* pushed = m_app->routeStack().push(route);
        QCOMPARE(pushed->objectName(), page);
        QCOMPARE(m_app->routeStack().top(), pushed);
        // The fallback pushes a page too: the first splash page plus one makes 2 for every row.
        QCOMPARE(m_app->routeStack().depth(), 2);
    }

    void pushesKeepCoveredPagesAlive() {
        RouteStack& routes = m_app->routeStack();
        // A QPointer turns null when its page is deleted, so the check after the pushes shows
        // whether covered pages survived.
        QPointer<QWidget> splash = routes.top();
        // A child added by the test stands for page state; finding it with its text later shows
        // that the page was not rebuilt.
        auto* marker = new QLabel(QStringLiteral("state"), splash);
        marker->setObjectName(QStringLiteral("marker"));
        QPointer<QWidget> login = routes.push(QStringLiteral("LoginPage"));
        QPointer<QWidget> secondSplash = routes.push(QStringLiteral("SplashPage"));
        QPointer<QWidget> main = routes.push(QStringLiteral("MainPage"));

        // The splash page from the start and three pushes.
        QCOMPARE(routes.depth(), 4);
        QVERIFY(splash && login && secondSplash && main);
        QVERIFY(splash != secondSplash); // every push makes a fresh page
        QVERIFY(!splash->isVisible());
        QVERIFY(main->isVisible());
        QCOMPARE(splash->findChild<QLabel*>("marker")->text(), QStringLiteral("state"));
    }

    void storeNotificationRebuildsWithoutTouchingTheStack() {
        RouteStack& routes = m_app->routeStack();
        routes.push(QStringLiteral("MainPage"));
        const QList<QWidget*> before = {routes.pageAt(0), routes.pageAt(1)};
        // Counted after the push, so that only the two notifications below can add to it.
        const int builds = m_app->applicationBuilds();

        m_app->userProvider().setSelectedPage(QStringLiteral("ScaleList"));
        // The same value again on purpose: setting it still notifies, hence two more builds and
        // not one.
        m_app->userProvider().setSelectedPage(QStringLiteral("ScaleList"));

        QCOMPARE(m_app->applicationBuilds(), builds + 2);
        QCOMPARE(routes.depth(), 2);
        // The inner parentheses keep the macro from splitting its arguments at the comma in the
        // braces.
        QCOMPARE((QList<QWidget*>{routes.pageAt(0), routes.pageAt(1)}), before);
        QCOMPARE(routes.top(), before.last());
        QCOMPARE(m_app->windowTitle(), QStringLiteral("KORVEL"));
    }

    void bannerLiesOverEveryScreen_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("splash") << "SplashPage";
        QTest::newRow("login") << "LoginPage";
        QTest::newRow("main") << "MainPage";
    }

    void bannerLiesOverEveryScreen() {
        QFETCH(QString, route);
        QWidget* page = m_app->routeStack().push(route);
        AlertBanner& banner = m_app->alertBanner();
        banner.showAlert(AlertKind::success, QStringLiteral("Амжилттай"), QStringLiteral("Баталгаажуулалт амжилттай"));
        QVERIFY(banner.isVisible());
        QCOMPARE(banner.title(), QStringLiteral("Амжилттай"));
        QCOMPARE(banner.y(), 16);
        QVERIFY(banner.width() > 0 && banner.height() > 0);
        // childAt() gives the topmost visible child at a point, so a hit on the banner or on
        // something inside it shows that the banner lies above the page. A hit inside the page
        // would mean the page covers it.
        const QPoint centre = banner.geometry().center();
        QCOMPARE(m_app->childAt(centre)->window(), m_app.get());
        QWidget* hit = m_app->childAt(centre);
        QVERIFY(hit == &banner || banner.isAncestorOf(hit));
        QVERIFY(!page->isAncestorOf(hit));
    }

    // The payload given to showAlert() has to reach the action unchanged, a tap has to run it
    // once, and the tap also hides the banner.
    void bannerTapRunsTheActionWithThePayload() {
        AlertBanner& banner = m_app->alertBanner();
        QVariantMap received;
        int taps = 0;
        banner.setTapAction([&](const QVariantMap& payload) {
            received = payload;
            ++taps;
        });
        banner.showAlert(AlertKind::info, "title", "message", {{"data", "content"}});
        QTest::mouseClick(&banner, Qt::LeftButton);
        QCOMPARE(taps, 1);
        QCOMPARE(received.value("data").toString(), QStringLiteral("content"));
        QVERIFY(!banner.isVisible());
    }

    // A server's message is shown as its literal text, and a long one is cut.
    void bannerShowsPlainText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup") << "<b>Нэвтрээгүй</b> <a href='x'>энд</a>"
                                << "<b>Нэвтрээгүй</b> <a href='x'>энд</a>";
        // 500 characters pass whole. One more is cut to 499 and an ellipsis, which makes 500
        // again.
        QTest::newRow("exactly the limit") << QString(500, QLatin1Char('a')) << QString(500, QLatin1Char('a'));
        QTest::newRow("past the limit") << QString(501, QLatin1Char('a'))
                                        << QString(499, QLatin1Char('a')) + QChar(0x2026);
    }

    void bannerShowsPlainText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        AlertBanner& banner = m_app->alertBanner();
        // The same text goes in as title and message, so one row checks the limit on both.
        banner.showAlert(AlertKind::error, message, message);
        QCOMPARE(banner.message(), shown);
        QCOMPARE(banner.title(), shown);
        const auto* label = banner.findChild<QLabel*>(QStringLiteral("alertMessage"));
        // Comparing texts is not enough: a label returns its markup as given even when it draws it
        // as rich text. The format decides whether the tags appear literally.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(banner.findChild<QLabel*>(QStringLiteral("alertTitle"))->textFormat(), Qt::PlainText);
    }

    // Each kind has its fill, and its texts stay readable on it: black on the warning's yellow, white on the
    // others. Each row comes after a kind of the other text colour, as a banner replaces what it showed.
    void bannerColoursFollowItsKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("ink");
        QTest::newRow("success") << int(AlertKind::success) << AppColors::colorGreen << AppColors::white;
        QTest::newRow("error") << int(AlertKind::error) << AppColors::colorRed << AppColors::white;
        QTest::newRow("info") << int(AlertKind::info) << AppColors::colorBlue << AppColors::white;
        QTest::newRow("warning") << int(AlertKind::warning) << AppColors::colorYellow << AppColors::black;
    }

    void bannerColoursFollowItsKind() {
        QFETCH(int, kind);
        QFETCH(QColor, fill);
        QFETCH(QColor, ink);
        AlertBanner& banner = m_app->alertBanner();
        const bool darkInk = ink == AppColors::black;
        // An earlier banner of the other text colour comes first, so a colour left over from it
        // would show up in the pixel count: error before the warning row, warning before the
        // others.
        banner.showAlert(darkInk ? AlertKind::error : AlertKind::warning, QStringLiteral("Өмнөх"),
                         QStringLiteral("өмнөх"));
        banner.showAlert(AlertKind(kind), QStringLiteral("Дахин нэвтэрнэ үү"),
                         QStringLiteral("2 баримт илгээгдэхийг хүлээж байна"));
        const QImage image = banner.grab().toImage();
        const auto near = [](const QColor& a, const QColor& b) {
            // The differences of the three channels are summed: (250, 250, 250) is 15 away from
            // white and counts as near, (235, 235, 235) is 60 away and does not. Black and white
            // are 765 apart.
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
        };
        // A point near the top edge, halfway across, is expected to show bare fill.
        QVERIFY(near(image.pixelColor(image.width() / 2, 3), fill));
        const QRect title = banner.findChild<QLabel*>(QStringLiteral("alertTitle"))->geometry();
        const QColor otherInk = darkInk ? AppColors::white : AppColors::black;
        int inked = 0;
        int otherInked = 0;
        for (int y = title.top(); y <= title.bottom(); ++y) {
            for (int x = title.left(); x <= title.right(); ++x) {
                const QColor pixel =
                    image.pixelColor(x * image.width() / banner.width(), y * image.height() / banner.height());
                inked += near(pixel, ink) ? 1 : 0;
                otherInked += near(pixel, otherInk) ? 1 : 0;
            }
        }
        // Smoothed glyph edges blend ink and fill and may match neither colour, so some pixels of
        // the right ink are enough, while a single one of the other ink fails. The message shows
        // both counts.
        QVERIFY2(inked > 0 && otherInked == 0, qPrintable(QStringLiteral("%1 %2").arg(inked).arg(otherInked)));
    }

    void bannerHidesByItself() {
        AlertBanner& banner = m_app->alertBanner();
        banner.showAlert(AlertKind::error, "Алдаа", "message");
        QVERIFY(banner.isVisible());
        // Must still be visible at half its time; the next wait allows one full time more, so
        // hiding is accepted up to about one and a half times the period.
        QVERIFY(holdsFor(AlertBanner::visibleMilliseconds / 2, [&] { return banner.isVisible(); }));
        QTRY_VERIFY_WITH_TIMEOUT(!banner.isVisible(), AlertBanner::visibleMilliseconds);
    }

    void afterFirstFrameRunsOnceAfterPainting() {
        auto widget = std::make_unique<QWidget>();
        int runs = 0;
        runAfterFirstFrame(widget.get(), [&runs] { ++runs; });
        QVERIFY(holdsFor(20, [&] { return runs == 0; })); // never shown, never painted
        widget->show();
        QTRY_COMPARE(runs, 1);
        // Asks for a second paint, which must not run the callback again.
        widget->update();
        QVERIFY(holdsFor(50, [&] { return runs == 1; }));
    }

    void afterFirstFrameNeverRunsForADestroyedWidget() {
        auto widget = std::make_unique<QWidget>();
        int runs = 0;
        runAfterFirstFrame(widget.get(), [&runs] { ++runs; });
        widget->show();
        // Destroyed before the event loop gets another turn; the wait below then gives a call
        // still queued the chance to show itself.
        widget.reset();
        QVERIFY(holdsFor(50, [&] { return runs == 0; }));
    }

private:
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;
};

// Creates the main function with its application object. The class is declared in a source file,
// so its moc output has to be included here.
QTEST_MAIN(TestAppShell)
#include "test_app_shell.moc"
