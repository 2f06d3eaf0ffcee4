// The whole terminal against the reference server running in the test on 127.0.0.1: start-up by the
// stored token, sign-in, the main page's side bar, the user menu's logout and the settings drawer.

#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/drawer/settings_drawer.h"
#include "components/layout/navbar.h"
#include "components/ui/button.h"
#include "components/ui/button_circle.h"
#include "components/ui/form_text_field.h"
#include "components/ui/icons/svg_icon.h"
#include "constants/colors.h"
#include "indicator/indicator_connection.h"
#include "indicator/indicator_settings.h"
#include "indicator/serial_port_list.h"
#include "pages/auth/login_page.h"
#include "pages/main_page.h"
#include "platform/app_config.h"
#include "platform/asset_files.h"
#include "platform/log.h"
#include "provider/user_provider.h"
#include "pseudo_terminal.h"
#include "site_fixture.h"
#include "support/app_start.h"
#include "support/test_support.h"
#include "widgets/dropdown_field.h"
#include "widgets/page_frame.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// The account is added to the reference server once, in initTestCase, and both ways of signing in
// use it: the direct login and the typed one.
const QString kUser = QStringLiteral("operator1");
const QByteArray kPassword = QByteArrayLiteral("correct horse");

// The saved port, or the empty text when none is saved.
QString storedPort(UserProvider& provider) {
    // Two absences collapse into one here: an outcome without a value becomes "no port", and "no
    // port" becomes the empty text. A read that failed therefore looks the same as a port that was
    // never saved.
    return awaitOutcome(provider.getSelectedSerialPort()).value.value_or(std::nullopt).value_or(QString());
}

// An icon's paint colour; the invalid colour when the drawing keeps its own.
QColor paintOf(SvgIcon* icon) {
    return icon->color().value_or(QColor());
}

// Renders the widget with its children into an image. The pixel tests index the image with widget
// coordinates, which agree at a device pixel ratio of 1.
QImage snapshot(QWidget* widget) {
    return widget->grab().toImage();
}

// Compares channel by channel and ignores alpha. With the default tolerance of 6, a red of 100
// matches 106 but not 107, so small rendering differences pass while another palette colour does
// not.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `bytes` as a 7E1 line sends them: each byte's eighth bit set so that the byte holds an even number of ones.
QByteArray evenParity(const QByteArray& bytes) {
    QByteArray framed;
    for (const char c : bytes) {
        // Counts the ones among the low seven bits and sets the eighth when that count is odd. 'S'
        // is 0x53 with four ones and stays 0x53; 'T' is 0x54 with three ones and becomes 0xD4.
        int ones = 0;
        for (int bit = 0; bit < 7; ++bit)
            ones += (c >> bit) & 1;
        framed.append(static_cast<char>((c & 0x7F) | (ones % 2 == 1 ? 0x80 : 0)));
    }
    return framed;
}

// The widget's rectangle in the ancestor's coordinates, whatever the nesting between them.
// `ancestor` must really be a parent further up, as mapTo requires.
QRect geometryIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Entries come back in list order, so comparing the result checks the order as well as the texts.
QStringList entriesOf(const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries.append(box->itemText(i));
    return entries;
}

// How many pixels of the item's icon area are close to white and close to black.
std::pair<int, int> iconInk(SideBarItem* item) {
    const QImage image = snapshot(item);
    // The icon is centred by integer division. With the 50 pixel box and 25 pixel icon that
    // sideBarLayout expects, (50 - 25) / 2 gives 12, so the scan covers pixels 12 to 36 in both
    // directions and leaves the rest of the box out.
    const int start = (SideBarItem::edge - SideBarItem::iconEdge) / 2;
    int whites = 0;
    int blacks = 0;
    for (int y = start; y < start + SideBarItem::iconEdge; ++y) {
        for (int x = start; x < start + SideBarItem::iconEdge; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The wide tolerance of 40 also counts the blended pixels along the edges of thin
            // strokes, which would miss the default tolerance of 6.
            whites += near(pixel, AppColors::white, 40) ? 1 : 0;
            blacks += near(pixel, AppColors::black, 40) ? 1 : 0;
        }
    }
    return {whites, blacks};
}

// Replaces the terminal's port listing for as long as it lives.
class PortSource final {
public:
    // The callback stored in the services captures `this`, so the object must stay at one address;
    // that is why copying and moving are disabled. The services must outlive it, which holds for a
    // local in a test because cleanup() drops them after the test function has returned.
    PortSource(AppServices& services, QStringList names) : m_services(services), m_names(std::move(names)) {
        services.portNames = [this] {
            ++m_calls;
            return m_names;
        };
    }
    // Puts the system listing back so that the services are not left calling into a destroyed
    // object. It restores that default rather than whatever was set before, so two sources on the
    // same services should not be nested.
    ~PortSource() { m_services.portNames = &SerialPortList::systemNames; }
    Q_DISABLE_COPY_MOVE(PortSource)

    void setNames(QStringList names) { m_names = std::move(names); }
    // Lets a test show that a redraw asked for the ports again, even where the listed names alone
    // would not tell.
    int calls() const { return m_calls; }

private:
    AppServices& m_services;
    QStringList m_names;
    int m_calls = 0;
};

} // namespace

// Drives the real application through mouse and key events, with one server for the whole run and
// a fresh data folder, set of services and application for each test or data row. Tests seed the
// stored token or preferences through the services first, then start the application, because
// start-up acts on what is already stored. Results are read back from the widgets, the route stack
// and the preference file. Work that ends later is awaited with QTRY checks or signal spies, while
// a plain check right after a click demands that the effect be immediate.
class TestMainScreens final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A failed check in initTestCase ends the run before the first test, so nothing runs
        // unless the folders could be isolated.
        QVERIFY(isolateRunFolders(m_temporary));
        m_site = std::make_unique<SiteFixture>();
        m_site->addUser(kUser, kPassword);
    }

    // Qt Test calls this before each data row too. The new folder means that no token, port or
    // printer choice carries over from an earlier row. The application is not started here, so a
    // test can still change what it will find at start-up.
    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(m_site->baseAddress()));
    }

    // Torn down from the user to the used: the application works on the services, and the services
    // were built on the folder's paths. Releasing the folder or the services first would leave the
    // layer above with dangling references.
    void cleanup() {
        m_app.reset();
        m_services.reset();
        m_folder.reset();
    }

    // The server goes last, after the final cleanup() has already destroyed the application that
    // talked to it.
    void cleanupTestCase() { m_site.reset(); }

    // The routes are listed from the bottom of the stack up, so "/" is the start-up route and the
    // second name is where start-up led.
    void startUpFollowsTheStoredToken_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("routes");
        QTest::newRow("no token") << "" << QStringList{"/", "LoginPage"};
        // "sign in" is a marker for the test function, not a token: it asks for a real login,
        // which yields a token the server accepts.
        QTest::newRow("accepted token") << "sign in" << QStringList{"/", "MainPage"};
        QTest::newRow("token the server does not know") << "not-a-token" << QStringList{"/", "LoginPage"};
    }

    void startUpFollowsTheStoredToken() {
        QFETCH(QString, token);
        QFETCH(QStringList, routes);
        // Three ways to prepare the start: a real login for the marker, the given text stored as
        // it stands for a bad token, and nothing at all for the empty text.
        if (token == QLatin1String("sign in"))
            QVERIFY(signInWithoutScreens());
        else if (!token.isEmpty())
            awaitOutcome(m_services->users.setAccessToken(token));
        QVERIFY(startApp(m_app, *m_services));
        // Waits on the depth first, since start-up takes time. The depth could match in passing,
        // so the next check wants the exact route names and wants them to stay that way for a
        // while.
        QTRY_COMPARE(m_app->routeStack().depth(), routes.size());
        QVERIFY(holdsFor(50, [&] { return routeNames() == routes; }));
        // The cast gives null in the rows that end on the login page, so these checks run just for
        // the accepted token.
        if (auto* main = qobject_cast<MainPage*>(m_app->routeStack().top())) {
            QCOMPARE(main->contentPage(), QStringLiteral("ScalePage"));
            QCOMPARE(main->content()->objectName(), QStringLiteral("scalePage"));
            QCOMPARE(main->sideBar()->weighingItem()->fill(), AppColors::selectedColor);
        }
    }

    void signingInOpensTheMainPageOnTheWeighingPage() {
        QVERIFY(startApp(m_app, *m_services));
        QVERIFY(signInOnScreen());
        // Signing in adds routes instead of replacing them: the login page stays in the stack
        // beneath the second splash and the main page.
        QCOMPARE(routeNames(), (QStringList{"/", "LoginPage", "SplashPage", "MainPage"}));
        auto* main = qobject_cast<MainPage*>(m_app->routeStack().top());
        QCOMPARE(main->content()->objectName(), QStringLiteral("scalePage"));
        QCOMPARE(main->sideBar()->weighingItem()->fill(), AppColors::selectedColor);
        QCOMPARE(main->sideBar()->historyItem()->fill(), AppColors::colorBlue);
        // Besides opening the page, the login has to leave a token in storage; that is what the
        // next start would go by.
        QVERIFY(!storedToken(m_services->users).value_or(QString()).isEmpty());
    }

    void sideBarLayout() {
        MainPage* main = openMain();
        QVERIFY(main);
        CustomSideNavigationBar* bar = main->sideBar();
        // The bar takes a fixed 72 pixels at the left over the full height, and the content starts
        // at x = 72 and gets whatever width remains.
        QCOMPARE(geometryIn(bar, main), QRect(0, 0, 72, main->height()));
        QCOMPARE(geometryIn(main->content(), main), QRect(72, 0, main->width() - 72, main->height()));

        // Items: 50 x 50 boxes, 10 from the sides (so centred in 72), 30 + 8 from the top, 8 + 5 + 8 apart.
        QCOMPARE(geometryIn(bar->weighingItem(), bar), QRect(11, 38, 50, 50));
        // Items follow each other every 71 pixels: a 50 pixel box plus a gap of 8 + 5 + 8 = 21.
        // From 38 that gives 109 and then 180. The x of 11 is (72 - 50) / 2.
        QCOMPARE(geometryIn(bar->historyItem(), bar), QRect(11, 109, 50, 50));
        QCOMPARE(geometryIn(bar->journalItem(), bar), QRect(11, 180, 50, 50));
        QCOMPARE(paintOf(bar->journalItem()->icon()), AppColors::white);
        QCOMPARE(bar->weighingItem()->icon()->size(), QSize(25, 25));
        // A 25 pixel icon placed at 12 covers 12 to 36, so its centre is 24.
        QCOMPARE(geometryIn(bar->weighingItem()->icon(), bar->weighingItem()).center(), QPoint(24, 24));
        // The invalid colour means that this icon keeps the colours of its own drawing, so
        // selecting the item changes the box's fill but not the icon. The other two icons are
        // painted, white here and black once selected.
        QCOMPARE(paintOf(bar->weighingItem()->icon()), QColor());
        QCOMPARE(paintOf(bar->historyItem()->icon()), AppColors::white);

        // Round buttons at the bottom: 24 icon + 18 on every side, 15 apart, 30 above the bottom edge.
        const QRect user = geometryIn(bar->userButton(), bar);
        const QRect settings = geometryIn(bar->settingsButton(), bar);
        QCOMPARE(user.size(), QSize(60, 60));
        QCOMPARE(settings.size(), QSize(60, 60));
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the + 1 here and the - 1 in the gap below. The settings button sits above the user
        // button.
        QCOMPARE(user.bottom() + 1, bar->height() - 30);
        QCOMPARE(user.top() - settings.bottom() - 1, 15);
        // A 60 pixel button centred in 72 covers x from 6 to 65, and QRect::center() rounds the
        // middle, 35.5, down to 35.
        QCOMPARE(user.center().x(), 35);
        auto* settingsIcon = qobject_cast<SvgIcon*>(bar->settingsButton()->icon());
        auto* userIcon = qobject_cast<SvgIcon*>(bar->userButton()->icon());
        QVERIFY(settingsIcon && userIcon);
        QCOMPARE(settingsIcon->iconSize(), 24.0);
        QCOMPARE(paintOf(settingsIcon), AppColors::white);
        QCOMPARE(userIcon->iconSize(), 24.0);
        QCOMPARE(paintOf(userIcon), AppColors::white);

        // The samples at x = 36 run down the middle of the bar. Those inside a box lie two pixels
        // below its top edge (38 + 2, 109 + 2, 180 + 2), well above the icon, which starts 12
        // pixels in, so they read the fill and not the drawing.
        const QImage pixels = snapshot(bar);
        QVERIFY(near(pixels.pixelColor(2, 2), AppColors::primary));
        QVERIFY(near(pixels.pixelColor(36, 260), AppColors::primary));
        QVERIFY(near(pixels.pixelColor(36, 182), AppColors::colorBlue));    // journal box, near its top edge
        QVERIFY(near(pixels.pixelColor(36, 40), AppColors::selectedColor)); // weighing box, near its top edge
        QVERIFY(near(pixels.pixelColor(36, 111), AppColors::colorBlue));    // history box
        QVERIFY(near(pixels.pixelColor(11, 38), AppColors::primary));       // rounded corner
        QVERIFY(near(pixels.pixelColor(36, 104), AppColors::primary));      // between the two boxes
    }

    void sideBarSwitchesTheContent() {
        MainPage* main = openMain();
        QVERIFY(main);
        CustomSideNavigationBar* bar = main->sideBar();
        UserProvider& provider = m_app->userProvider();
        // Counts notifications over the whole test, so the expected size goes up by one with each
        // click further down.
        QSignalSpy notified(&provider, &UserProvider::changed);
        // A QPointer turns null when its widget is destroyed, which lets the test tell a deleted
        // page from one that was merely hidden.
        QPointer<QWidget> firstScale = main->content();
        QCOMPARE(firstScale->objectName(), QStringLiteral("scalePage"));
        // Taken before the click as the reference: white strokes and no black. The count after the
        // click must be the reverse, which shows that the icon was repainted and not just given a
        // new colour value.
        auto [whites, blacks] = iconInk(bar->historyItem());
        QVERIFY2(whites > 0 && blacks == 0, qPrintable(QStringLiteral("%1 %2").arg(whites).arg(blacks)));

        QTest::mouseClick(bar->historyItem(), Qt::LeftButton);
        QCOMPARE(notified.size(), 1);
        QCOMPARE(provider.selectedPage(), QStringLiteral("ScaleList"));
        // There is no waiting here, so the old page has to be destroyed within the click itself; a
        // deletion left to the event loop would fail this check.
        QVERIFY(!firstScale); // the weighing page went with its state
        QCOMPARE(main->content()->objectName(), QStringLiteral("scaleListPage"));
        QCOMPARE(bar->historyItem()->fill(), AppColors::selectedColor);
        QCOMPARE(paintOf(bar->historyItem()->icon()), AppColors::black);
        // Selection is exclusive: choosing one item must return the other's fill to the unselected
        // colour.
        QCOMPARE(bar->weighingItem()->fill(), AppColors::colorBlue);
        QCOMPARE(paintOf(bar->weighingItem()->icon()), QColor());
        const QImage pixels = snapshot(bar);
        QVERIFY(near(pixels.pixelColor(36, 40), AppColors::colorBlue));
        QVERIFY(near(pixels.pixelColor(36, 111), AppColors::selectedColor));
        std::tie(whites, blacks) = iconInk(bar->historyItem());
        QVERIFY2(whites == 0 && blacks > 0, qPrintable(QStringLiteral("%1 %2").arg(whites).arg(blacks)));

        // The selected item once more: the store notifies again, the content stays the same page.
        QPointer<QWidget> list = main->content();
        QTest::mouseClick(bar->historyItem(), Qt::LeftButton);
        // Choosing the selected page again still notifies. The main page therefore has to compare
        // the page before rebuilding, or a repeated tap would throw away the state of the open
        // page.
        QCOMPARE(notified.size(), 2);
        QCOMPARE(main->content(), list.data());

        // Back to weighing: a new weighing page, the list gone.
        QTest::mouseClick(bar->weighingItem(), Qt::LeftButton);
        QCOMPARE(notified.size(), 3);
        QVERIFY(!list);
        QCOMPARE(main->content()->objectName(), QStringLiteral("scalePage"));
        QCOMPARE(bar->weighingItem()->fill(), AppColors::selectedColor);
        QCOMPARE(bar->historyItem()->fill(), AppColors::colorBlue);
        QCOMPARE(paintOf(bar->historyItem()->icon()), AppColors::white);

        // The journal: its own page, its item selected alone.
        QPointer<QWidget> weighing = main->content();
        QTest::mouseClick(bar->journalItem(), Qt::LeftButton);
        QCOMPARE(notified.size(), 4);
        QCOMPARE(provider.selectedPage(), QStringLiteral("Journal"));
        QVERIFY(!weighing);
        QCOMPARE(main->content()->objectName(), QStringLiteral("journalPage"));
        QCOMPARE(bar->journalItem()->fill(), AppColors::selectedColor);
        QCOMPARE(paintOf(bar->journalItem()->icon()), AppColors::black);
        QCOMPARE(bar->weighingItem()->fill(), AppColors::colorBlue);
        QCOMPARE(bar->historyItem()->fill(), AppColors::colorBlue);
    }

    void userMenuOpensBelowTheButtonInsideTheWindow() {
        MainPage* main = openMain();
        QVERIFY(main);
        // The toolkit also keeps a menu on its screen; a window that fits the screen tests our own rule.
        m_app->resize(m_app->size().boundedTo(m_app->screen()->availableSize() - QSize(40, 40)));
        // A resize may reach the window and its layout a little later, so the positions are
        // measured after the main page has taken the new size.
        QTRY_COMPARE(main->size(), m_app->size());
        CustomSideNavigationBar* bar = main->sideBar();
        QTest::mouseClick(bar->userButton(), Qt::LeftButton);
        // The bar hands out the menu while it is open and null once it has closed, which the end
        // of this test relies on.
        QMenu* menu = bar->userMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        auto* entry = menu->findChild<QAbstractButton*>("logoutEntry");
        QVERIFY(entry);
        QCOMPARE(entry->height(), 48);
        QCOMPARE(entry->text(), QStringLiteral("Гарах"));
        QVERIFY(entry->findChild<SvgIcon*>("logoutIcon"));

        // The menu is a window of its own, so its geometry is in screen coordinates. The button
        // and the main window are mapped to the same system before the comparison.
        const QRect button(bar->userButton()->mapToGlobal(QPoint(0, 0)), bar->userButton()->size());
        const QRect window(m_app->mapToGlobal(QPoint(0, 0)), m_app->size());
        // The button ends 30 pixels above the window's bottom and the entry alone is 48 high, so
        // the menu cannot fit below it. In a window 800 high at y = 0, the button ends at 770 and
        // a 48 pixel menu would have to start at min(770, 800 - 48) = 752.
        const QRect menuRect = menu->geometry();
        QCOMPARE(menuRect.left(), button.left());
        // Below the button when it fits; the window's bottom edge pushes it up otherwise.
        QCOMPARE(menuRect.top(), std::min(button.bottom() + 1, window.bottom() + 1 - menuRect.height()));
        QVERIFY(window.contains(menuRect));

        // Closing the menu without choosing its entry must not log out, so the token is still
        // expected in storage afterwards.
        menu->close();
        QTRY_VERIFY(!bar->userMenu());
        QVERIFY(!storedToken(m_services->users).value_or(QString()).isEmpty());
    }

    void logoutAndSignInAgainShowThePageSelectedBefore() {
        MainPage* firstMain = openMain();
        QVERIFY(firstMain);
        // Moves away from the default weighing page first; otherwise a page that was remembered
        // and one that was reset would look alike after the second sign-in.
        QTest::mouseClick(firstMain->sideBar()->historyItem(), Qt::LeftButton);
        // Taken before the logout, so index `depth` is the first route the logout adds and `depth
        // - 1` is the main page it came from.
        const int depth = m_app->routeStack().depth();

        QTest::mouseClick(firstMain->sideBar()->userButton(), Qt::LeftButton);
        QMenu* menu = firstMain->sideBar()->userMenu();
        QVERIFY(menu);
        QTest::mouseClick(menu->findChild<QAbstractButton*>("logoutEntry"), Qt::LeftButton);
        // Checked straight after the click, so the splash has to be pushed at once. The index
        // still names it after the login page arrives above it.
        QCOMPARE(m_app->routeStack().routeNameAt(depth), QStringLiteral("SplashPage"));
        QVERIFY(storedToken(m_services->users).value_or(QString()).isEmpty());
        QTRY_COMPARE(m_app->routeStack().top()->objectName(), QStringLiteral("loginPage"));
        QCOMPARE(m_app->userProvider().selectedPage(), QStringLiteral("ScaleList"));
        // The main page stays alive beneath the splash and login screens.
        QCOMPARE(m_app->routeStack().pageAt(depth - 1), firstMain);

        QVERIFY(signInOnScreen());
        auto* secondMain = qobject_cast<MainPage*>(m_app->routeStack().top());
        // Both pages are alive at this point, the first one beneath in the stack, so different
        // pointers really mean a new page and not a reused address.
        QVERIFY(secondMain && secondMain != firstMain);
        QCOMPARE(secondMain->content()->objectName(), QStringLiteral("scaleListPage"));
        QCOMPARE(secondMain->sideBar()->historyItem()->fill(), AppColors::selectedColor);
    }

    void drawerOpensOnlyFromTheSettingsButton() {
        // A fixed listing keeps the drawer's contents independent of the serial ports of the
        // machine that runs the test.
        PortSource ports(*m_services, {QStringLiteral("COM3")});
        MainPage* main = openMain();
        QVERIFY(main);
        PageFrame* frame = main->frame();
        CustomSideNavigationBar* bar = main->sideBar();
        QVERIFY(!frame->isDrawerOpen());
        // These clicks on the items and on the content near its corner must leave the drawer shut.
        QTest::mouseClick(bar->historyItem(), Qt::LeftButton);
        QTest::mouseClick(bar->weighingItem(), Qt::LeftButton);
        QTest::mouseClick(main->content(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!frame->isDrawerOpen());

        QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
        QVERIFY(frame->isDrawerOpen());
        QWidget* panel = frame->drawerPanel();
        QCOMPARE(geometryIn(panel, m_app.get()), QRect(0, 0, m_app->width() / 2, m_app->height()));
        // Watches the drawer's content across the closings below; it should be destroyed and not
        // kept hidden for the next opening.
        QPointer<QWidget> content = frame->drawerContent();
        QVERIFY(qobject_cast<SettingsDrawer*>(content.data()));
        QWidget* settingsPanel = content->findChild<QWidget*>("settingsPanel");
        QCOMPARE(settingsPanel->height(), m_app->height() - 60);

        const QImage pixels = snapshot(m_app.get());
        // Two samples near the left and right edges of the drawer find its blue surround, and the
        // third finds the gray panel inside it.
        QVERIFY(near(pixels.pixelColor(5, 5), AppColors::colorBlue));
        QVERIFY(near(pixels.pixelColor(m_app->width() / 2 - 5, m_app->height() / 2), AppColors::colorBlue));
        QVERIFY(near(pixels.pixelColor(45, 100), AppColors::gray101));
        // The scrim dims what lies beside the drawer.
        const QColor beside = pixels.pixelColor(m_app->width() * 3 / 4, m_app->height() / 2);
        // The page beside the drawer must be neither the panel's gray nor light: lightness runs
        // from 0 to 255 and has to stay under 160 here.
        QVERIFY(!near(beside, AppColors::gray101) && beside.lightness() < 160);

        // Escape closes it and drops its content; a tap on the scrim does the same.
        QTest::keyClick(frame->findChild<QWidget*>("drawerScrim"), Qt::Key_Escape);
        // The drawer counts as closed at once, while its content may be destroyed a little later,
        // hence the plain check followed by a waiting one.
        QVERIFY(!frame->isDrawerOpen());
        QTRY_VERIFY(!content);
        QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
        QVERIFY(frame->isDrawerOpen());
        content = frame->drawerContent();
        // The drawer ends at half the window's width, so a point at three quarters lands on the
        // scrim and not on the panel.
        QTest::mouseClick(frame->findChild<QWidget*>("drawerScrim"), Qt::LeftButton, {},
                          QPoint(m_app->width() * 3 / 4, 300));
        QVERIFY(!frame->isDrawerOpen());
        QTRY_VERIFY(!content);

        // Half the window's width when it is drawn, also after the window changed.
        m_app->resize(1280, 800);
        QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
        // 1280 / 2 = 640, and the panel's height follows the window as well: 800 - 60 = 740.
        QCOMPARE(frame->drawerPanel()->width(), 640);
        QCOMPARE(frame->drawerContent()->findChild<QWidget*>("settingsPanel")->height(), 800 - 60);
    }

    // The saved port and the listed ports vary independently. With no ports the selector is
    // disabled and says the connection is gone, even if a port is saved; with ports but no match
    // it asks for a choice.
    void portSelector_data() {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no ports") << QStringList{} << "" << false << "Холболт салсан";
        QTest::newRow("no ports, one saved") << QStringList{} << "COM3" << false << "Холболт салсан";
        QTest::newRow("two ports, none saved") << QStringList{"COM3", "COM4"} << "" << true << "COM Сонгох";
        QTest::newRow("saved port present") << QStringList{"COM3", "COM4"} << "COM4" << true << "COM4";
        QTest::newRow("saved port absent") << QStringList{"COM3", "COM4"} << "COM9" << true << "COM Сонгох";
    }

    void portSelector() {
        QFETCH(QStringList, ports);
        QFETCH(QString, saved);
        QFETCH(bool, enabled);
        QFETCH(QString, shown);
        // Set up before the drawer opens, because the ports are listed as the drawer is drawn.
        PortSource source(*m_services, ports);
        if (!saved.isEmpty())
            awaitOutcome(m_services->users.setSelectedSerialPort(saved));
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        // The drawer reads the saved port after it has opened. wait() counts just the signals that
        // arrive while it waits, so nothing may run the event loop between opening the drawer and
        // this wait.
        QSignalSpy read(drawer, &SettingsDrawer::savedPortRead);
        QVERIFY(read.wait());
        DropdownField* selector = drawer->portSelector();
        QCOMPARE(entriesOf(selector), ports);
        QCOMPARE(selector->isEnabled(), enabled);
        QCOMPARE(selector->showsArrow(), enabled);
        QCOMPARE(selector->shownText(), shown);
        // The drawer remembers the saved port even when it is not listed: with COM9 saved and COM3
        // and COM4 present, the selector shows the prompt but this value is still COM9.
        QCOMPARE(drawer->selectedPort().value_or(QString()), saved);
        if (!enabled) {
            // Disabled: a click does not open it.
            QTest::mouseClick(selector, Qt::LeftButton);
            QVERIFY(!selector->view()->isVisible());
        }
        // Opening the drawer must not rewrite the preference. A scale unplugged for a while keeps
        // its port and is found again when it returns.
        QCOMPARE(storedPort(m_services->users), saved);
    }

    void choosingAPortSavesItAtOnce() {
        PortSource source(*m_services, {QStringLiteral("COM3"), QStringLiteral("COM4")});
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        QSignalSpy read(drawer, &SettingsDrawer::savedPortRead);
        QVERIFY(read.wait());
        // Created before the choice so that the end of the save cannot be missed. The file is read
        // after that signal, not right after the click.
        QSignalSpy saved(drawer, &SettingsDrawer::portChangeEnded);

        QVERIFY(choose(drawer->portSelector(), 1));
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(storedPort(m_services->users), QStringLiteral("COM4"));
        QCOMPARE(drawer->portSelector()->shownText(), QStringLiteral("COM4"));
        QVERIFY(!drawer->selectedPort()); // the choice does not change the drawer's selected port

        // Closed without "Хадгалах": the choice stays saved, and the next opening shows it.
        auto* main = qobject_cast<MainPage*>(m_app->routeStack().top());
        main->frame()->closeDrawer();
        QCOMPARE(storedPort(m_services->users), QStringLiteral("COM4"));
        drawer = openDrawer();
        // Each opening builds a new drawer with its own read of the saved port, so it needs its
        // own spy before the shown text can be trusted to be final.
        QSignalSpy readAgain(drawer, &SettingsDrawer::savedPortRead);
        QVERIFY(readAgain.wait());
        QCOMPARE(drawer->portSelector()->shownText(), QStringLiteral("COM4"));
    }

    void portsAreListedAnewOnEveryDrawing() {
        PortSource source(*m_services, {QStringLiteral("COM3")});
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        QSignalSpy read(drawer, &SettingsDrawer::savedPortRead);
        QVERIFY(read.wait());
        QCOMPARE(entriesOf(drawer->portSelector()), QStringList{"COM3"});

        // A redraw (choosing the printer) lists again.
        source.setNames({QStringLiteral("COM3"), QStringLiteral("/dev/ttyUSB0")});
        // The count is compared as "more than before" and not "one more", so the test does not
        // depend on how many times one choice redraws the drawer.
        const int calls = source.calls();
        QVERIFY(choose(drawer->printerSelector(), 0));
        QVERIFY(source.calls() > calls);
        QCOMPARE(entriesOf(drawer->portSelector()), (QStringList{"COM3", "/dev/ttyUSB0"}));

        // A new opening lists again; the port that went away leaves the selector disabled.
        auto* main = qobject_cast<MainPage*>(m_app->routeStack().top());
        main->frame()->closeDrawer();
        source.setNames({});
        drawer = openDrawer();
        // No wait for the saved port is needed here: whether the selector is enabled depends on
        // the listing alone, which is complete when the drawer opens.
        QVERIFY(!drawer->portSelector()->isEnabled());
        QCOMPARE(drawer->portSelector()->shownText(), QStringLiteral("Холболт салсан"));
    }

    void theSystemListingIsTheDefault() {
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        // No PortSource is in place, so the drawer has to use the system's listing. The
        // expectation is computed from that same listing, which lets the test run on machines with
        // and without serial ports.
        const QStringList system = SerialPortList::systemNames();
        QCOMPARE(entriesOf(drawer->portSelector()), system);
        QCOMPARE(drawer->portSelector()->isEnabled(), !system.isEmpty());
    }

    // "Printer" (no tickets) first, the system's printers, "PDF файл" last; the choice is saved at once and
    // the port stays as it was.
    void printerSelectorSavesTheChoice() {
        // Without any ports the port selector is disabled; the printer selector must work
        // regardless.
        PortSource source(*m_services, {});
        awaitOutcome(m_services->users.setSelectedSerialPort(QStringLiteral("COM7")));
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        DropdownField* printer = drawer->printerSelector();
        QVERIFY(printer->isEnabled());
        QVERIFY(printer->showsArrow());
        QCOMPARE(printer->shownText(), QStringLiteral("Printer"));
        const QStringList entries = entriesOf(printer);
        // Only the first and last entries are fixed, since the printers between them depend on the
        // machine.
        QCOMPARE(entries.constFirst(), QStringLiteral("Printer"));
        QCOMPARE(entries.constLast(), QStringLiteral("PDF файл"));
        QVERIFY(choose(printer, int(entries.size()) - 1));
        QCOMPARE(printer->shownText(), QStringLiteral("PDF файл"));
        QTRY_VERIFY(m_folder->preferenceFileContents().contains("printer=pdf"));
        QVERIFY(choose(printer, 0));
        // Going back to the first entry removes the key from the file instead of storing a value
        // that means "no printer".
        QTRY_VERIFY(!m_folder->preferenceFileContents().contains("printer="));
        QCOMPARE(storedPort(m_services->users), QStringLiteral("COM7"));
    }

    // "Жингийн протокол": the four protocols, today's frame first and chosen by default; the choice is saved
    // at once, a new drawer shows it, and the indicator settings read it.
    void protocolSelectorSavesTheChoice() {
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        DropdownField* protocol = drawer->protocolSelector();
        QCOMPARE(entriesOf(protocol), (QStringList{"frame", "status-bytes", "text", "poll"}));
        QCOMPARE(protocol->shownText(), QStringLiteral("frame"));
        // Row 3 is "poll", the entry furthest from the default, so a choice that was ignored
        // cannot pass for one that was saved.
        QVERIFY(choose(protocol, 3));
        QTRY_VERIFY(m_folder->preferenceFileContents().contains("indicatorProtocol=poll"));
        QCOMPARE(IndicatorSettings::fromPreferences(m_services->preferences).protocol, IndicatorProtocol::poll);
        // The new drawer has to take its text from the preferences, not from the selector that was
        // just used.
        qobject_cast<MainPage*>(m_app->routeStack().top())->frame()->closeDrawer();
        drawer = openDrawer();
        QVERIFY(drawer);
        QCOMPARE(drawer->protocolSelector()->shownText(), QStringLiteral("poll"));
    }

    // Under the port, the line's speed, data bits, parity and stop bits, 9600 8N1 by default; beside the protocol
    // whether its line sends check bytes, "find out" by default. Each choice is saved at once, a new drawer shows
    // it, and the indicator settings read it. A value no indicator offers, written into the file by hand, reads
    // as the default.
    void lineSelectorsSaveTheChoice() {
        m_services->preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorBaudRate), "300");
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        QCOMPARE(entriesOf(drawer->baudSelector()),
                 (QStringList{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
        QCOMPARE(entriesOf(drawer->dataBitsSelector()), (QStringList{"7", "8"}));
        QCOMPARE(entriesOf(drawer->paritySelector()), (QStringList{"Байхгүй", "Тэгш", "Сондгой"}));
        QCOMPARE(entriesOf(drawer->stopBitsSelector()), (QStringList{"1", "2"}));
        QCOMPARE(entriesOf(drawer->checkBytesSelector()), (QStringList{"Автоматаар тодорхойлох", "Тийм", "Үгүй"}));
        const QStringList defaults{"9600", "8", "Байхгүй", "1", "Автоматаар тодорхойлох"};
        // Takes the drawer as a parameter because the pointer changes when the drawer is reopened
        // below; the same five texts are then read from the new one.
        const auto shown = [](SettingsDrawer* d) {
            return QStringList{d->baudSelector()->shownText(), d->dataBitsSelector()->shownText(),
                               d->paritySelector()->shownText(), d->stopBitsSelector()->shownText(),
                               d->checkBytesSelector()->shownText()};
        };
        QCOMPARE(shown(drawer), defaults);
        // The stored 300 is replaced on reading as well as on screen: the settings equal a
        // default-built LineSettings.
        QCOMPARE(IndicatorSettings::fromPreferences(m_services->preferences).line, LineSettings{});

        // By position these choose 19200, 7 data bits, even parity, 2 stop bits and "yes" for the
        // check bytes. Each differs from its default, so a choice that was not saved would show up
        // below.
        QVERIFY(choose(drawer->baudSelector(), 4));
        QVERIFY(choose(drawer->dataBitsSelector(), 0));
        QVERIFY(choose(drawer->paritySelector(), 1));
        QVERIFY(choose(drawer->stopBitsSelector(), 1));
        QVERIFY(choose(drawer->checkBytesSelector(), 1));
        // The check bytes are chosen last, so the test waits for that entry and then expects the
        // four earlier choices in the same copy of the file.
        QTRY_VERIFY(m_folder->preferenceFileContents().contains("indicatorCheckBytes=yes"));
        const QByteArray file = m_folder->preferenceFileContents();
        for (const char* line :
             {"indicatorBaudRate=19200", "indicatorDataBits=7", "indicatorParity=even", "indicatorStopBits=2"})
            QVERIFY2(file.contains(line), line);
        const IndicatorSettings read = IndicatorSettings::fromPreferences(m_services->preferences);
        // The short form is the speed, then data bits, parity letter and stop bits: 19200, 7, E
        // for even, 2.
        QCOMPARE(read.line.text(), QStringLiteral("19200 7E2"));
        QCOMPARE(read.checkBytes, CheckBytes::yes);

        qobject_cast<MainPage*>(m_app->routeStack().top())->frame()->closeDrawer();
        drawer = openDrawer();
        QVERIFY(drawer);
        QCOMPARE(shown(drawer), (QStringList{"19200", "7", "Тэгш", "2", "Тийм"}));
    }

    // "Шугам таних": the drawer borrows the weighing page's port, names the setting whose frames pass (a line of
    // A&D's layout, AD-4402 manual, framed 7E1 with the parity bit this test sets) with the weight it read, and
    // saves it only when the installer says so; the port goes back to the weighing page either way.
    void findingTheLineSavesItOnlyWhenConfirmed() {
        // Declared before the timer that writes to it, so the timer is destroyed first and cannot
        // fire into a closed terminal.
        PseudoTerminal line;
        QVERIFY(!awaitOutcome(m_services->users.setSelectedSerialPort(line.portName())).failed());
        PortSource source(*m_services, {line.portName()});
        QTimer indicator;
        QObject::connect(&indicator, &QTimer::timeout, &indicator,
                         [&line] { line.write(evenParity("ST,GS,+0035000kg\r\n")); });
        // The frames come from the event loop, so they keep arriving while the test waits and stop
        // while it runs its own code.
        indicator.start(50);
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        QSignalSpy read(drawer, &SettingsDrawer::savedPortRead);
        QVERIFY(read.wait());
        IndicatorConnection& connection = m_services->indicator;
        // The port is in use before the detection starts, so the test covers the borrowing of a
        // port that is already being read.
        QTRY_VERIFY(connection.isReading());
        QCOMPARE(drawer->findLineButton()->label(), QStringLiteral("Шугам таних"));

        const QString found = QStringLiteral("Олдлоо: text, 9600 7E1. Уншсан жин: 035000 кг.");
        // The first pass turns the found line down and the second accepts it. The order matters:
        // the second pass checks again that no parity is in the file, which proves that turning it
        // down saved nothing either.
        for (const bool take : {false, true}) {
            QSignalSpy ended(drawer, &SettingsDrawer::lineDetectionEnded);
            QTest::mouseClick(drawer->findLineButton(), Qt::LeftButton);
            QVERIFY(drawer->isFindingLine());
            // The search is marked as running at the click, but the port is handed over a little
            // later, so the first is checked directly and the second is awaited.
            QTRY_VERIFY(connection.isLent());
            // The limit is 20 seconds instead of the default 5, since the search has to listen for
            // passing frames under more than one setting.
            QVERIFY(ended.wait(20000));
            QCOMPARE(drawer->lineDetectionStatus()->text(), found);
            // Nothing is saved by the detection itself, and the weighing page has its port again.
            QVERIFY(!m_folder->preferenceFileContents().contains("indicatorParity"));
            // The loan is already over when the end of the search is signalled; reading starts
            // again shortly after, so that is awaited.
            QVERIFY(!connection.isLent());
            QTRY_VERIFY(connection.isReading());
            QVERIFY(drawer->takeFoundLineButton()->isVisible());
            QTest::mouseClick(take ? drawer->takeFoundLineButton() : drawer->dropFoundLineButton(), Qt::LeftButton);
            // Either answer takes the offer away, so an old result cannot be accepted later.
            QVERIFY(!drawer->takeFoundLineButton()->isVisible());
        }
        QTRY_VERIFY(m_folder->preferenceFileContents().contains("indicatorParity=even"));
        const QByteArray file = m_folder->preferenceFileContents();
        for (const char* saved :
             {"indicatorProtocol=text", "indicatorBaudRate=9600", "indicatorDataBits=7", "indicatorStopBits=1"})
            QVERIFY2(file.contains(saved), saved);
        QCOMPARE(drawer->protocolSelector()->shownText(), QStringLiteral("text"));
        QCOMPARE(drawer->dataBitsSelector()->shownText(), QStringLiteral("7"));
        QCOMPARE(drawer->paritySelector()->shownText(), QStringLiteral("Тэгш"));
        // The connection reads the line with what was saved, at once.
        QCOMPARE(connection.line().text(), QStringLiteral("9600 7E1"));
        QTRY_COMPARE(connection.state(), WeightState::live);
        // The frame carries +0035000 kg, which must come out as 35000 whole kilograms through the
        // reader that now uses the saved 9600 7E1.
        QCOMPARE(connection.lastReading()->wholeKilograms(connection.unit()), std::optional<qint64>(35000));
    }

    void findingTheLineWantsAPort() {
        // The port is listed but not saved, so this shows that the search goes by the chosen port
        // and does not pick one from the list by itself.
        PortSource source(*m_services, {QStringLiteral("COM3")});
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        QSignalSpy read(drawer, &SettingsDrawer::savedPortRead);
        QVERIFY(read.wait());
        QTest::mouseClick(drawer->findLineButton(), Qt::LeftButton);
        QVERIFY(!drawer->isFindingLine());
        QCOMPARE(drawer->lineDetectionStatus()->text(), SettingsDrawer::noPortToFindText);
    }

    // The log file's path, under the selectors, for whoever has to look at what went wrong.
    void drawerShowsTheLogFile() {
        const QString path = m_temporary.filePath(QStringLiteral("korvel.log"));
        logToFile(path);
        SettingsDrawer* drawer = openDrawer();
        // Logging stops before the first check because a failed QVERIFY returns from the function
        // at once and would leave the log running into the following tests. The label keeps the
        // path it was given when the drawer was built.
        stopLoggingToFile();
        QVERIFY(drawer);
        auto* label = drawer->findChild<QLabel*>(QStringLiteral("logFilePath"));
        QVERIFY(label);
        QVERIFY(label->isVisible());
        // The label's text may hold zero-width spaces (U+200B), which give a long path places to
        // wrap. They are removed before the comparison; the tooltip carries the plain path.
        QCOMPARE(label->text().remove(QChar(0x200B)), QStringLiteral("Лог файл: ") + path);
        QCOMPARE(label->toolTip(), path);
        // The path has to stand below the printer selector and stay within its parent's width, so
        // a long temporary path is wrapped rather than cut off or allowed to widen the drawer.
        QVERIFY(label->geometry().top() >= drawer->printerSelector()->geometry().bottom());
        QVERIFY(label->geometry().right() <= label->parentWidget()->contentsRect().right());
    }

    // The server's address, shown for the operator to read out to whoever runs the site, with nothing to type it in.
    void drawerShowsTheServerAddressReadOnly() {
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        auto* label = drawer->findChild<QLabel*>(QStringLiteral("serverAddress"));
        QVERIFY(label);
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Сервер: ") + m_site->baseAddress());
        // The text may be selectable, but the editable flag must be off.
        QVERIFY(!(label->textInteractionFlags() & Qt::TextEditable));
        QVERIFY(label->geometry().top() >= drawer->protocolSelector()->geometry().bottom());
    }

    void saveReentersThroughTheSplash() {
        PortSource source(*m_services, {QStringLiteral("COM3")});
        SettingsDrawer* drawer = openDrawer();
        QVERIFY(drawer);
        RouteStack& routes = m_app->routeStack();
        auto* oldMain = qobject_cast<MainPage*>(routes.top());
        const int depth = routes.depth();
        QCOMPARE(drawer->saveButton()->label(), QStringLiteral("Хадгалах"));
        QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
        // The route is named "ScalePage" although the page it shows first is the splash, so the
        // name and the page are checked separately.
        QCOMPARE(routes.routeNameAt(depth), QStringLiteral("ScalePage"));
        QCOMPARE(routes.pageAt(depth)->objectName(), QStringLiteral("splashPage"));
        // Saving adds two routes on top of the old ones, the splash and then a new main page, so
        // the depth grows by two.
        QTRY_COMPARE(routes.depth(), depth + 2);
        QCOMPARE(routes.top()->objectName(), QStringLiteral("mainPage"));
        QVERIFY(routes.top() != oldMain);
        // The earlier main page stays beneath with its drawer still open.
        QVERIFY(oldMain->frame()->isDrawerOpen());
    }

private:
    // Lists the names from the bottom of the stack to the top, the order used by the expected
    // lists in the tests.
    QStringList routeNames() const {
        QStringList names;
        for (int i = 0; i < m_app->routeStack().depth(); ++i)
            names.append(m_app->routeStack().routeNameAt(i));
        return names;
    }

    // Logs in through the provider while no window exists. A successful login leaves the token in
    // storage, where the application finds it when it starts.
    bool signInWithoutScreens() {
        const Outcome<void> outcome = awaitOutcome(m_services->users.login(FormValues{
            {QStringLiteral("username"), kUser}, {QStringLiteral("password"), QString::fromUtf8(kPassword)}}));
        return !outcome.failed();
    }

    // Waits for the login screen, signs in on it and waits for the main page.
    bool signInOnScreen() {
        LoginPage* login = nullptr;
        // The condition also assigns `login`, so once the wait succeeds the pointer is set and the
        // fields can be used without another cast.
        if (!QTest::qWaitFor([&] { return (login = qobject_cast<LoginPage*>(m_app->routeStack().top())) != nullptr; }))
            return false;
        QTest::keyClicks(login->findChild<FormTextField*>("username")->input(), kUser);
        QTest::keyClicks(login->findChild<FormTextField*>("password")->input(), QString::fromUtf8(kPassword));
        // Return in the password field submits the form, so no button has to be found.
        QTest::keyClick(login->findChild<FormTextField*>("password")->input(), Qt::Key_Return);
        return QTest::qWaitFor([&] { return qobject_cast<MainPage*>(m_app->routeStack().top()) != nullptr; });
    }

    // Starts the terminal with an accepted token and waits for the main page.
    MainPage* openMain() {
        // The login has to come before the start: start-up looks at the stored token and would
        // otherwise open the login page.
        if (!signInWithoutScreens() || !startApp(m_app, *m_services))
            return nullptr;
        MainPage* main = nullptr;
        (void)QTest::qWaitFor([&] { return (main = qobject_cast<MainPage*>(m_app->routeStack().top())) != nullptr; });
        // The result of the wait is dropped because the pointer says the same: it is still null if
        // the main page did not appear in time, and callers check for that.
        return main;
    }

    SettingsDrawer* openDrawer() {
        // Starts the terminal on the first call and reuses the running one afterwards, so a test
        // can close the drawer and open it again. The main page must be on top of the stack,
        // otherwise null is returned.
        auto* main = m_app ? qobject_cast<MainPage*>(m_app->routeStack().top()) : openMain();
        if (!main)
            return nullptr;
        QTest::mouseClick(main->sideBar()->settingsButton(), Qt::LeftButton);
        return qobject_cast<SettingsDrawer*>(main->frame()->drawerContent());
    }

    // Opens the selector's list and clicks its entry at `row`, as the operator does.
    static bool choose(QComboBox* box, int row) {
        box->showPopup();
        QAbstractItemView* view = box->view();
        if (!QTest::qWaitFor([view] { return view->isVisible(); }))
            return false;
        // visualRect() is in the coordinates of the list's viewport, and that is also the widget
        // that receives the mouse, so the click goes there and not to the view.
        const QRect item = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        // The list closing marks the end of the choice; returning sooner would let the caller
        // check a selector that has not changed yet.
        return QTest::qWaitFor([view] { return !view->isVisible(); });
    }

    // Members are destroyed in reverse order, so the application goes before its services, folder
    // and server, and this temporary folder goes last.
    QTemporaryDir m_temporary;
    std::unique_ptr<SiteFixture> m_site;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;
};

// The widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestMainScreens)
#include "test_main_screens.moc"
