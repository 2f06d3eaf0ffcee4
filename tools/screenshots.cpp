// Walks the terminal through its screens against a running site server and writes a PNG of each at
// 1920 x 1080: the splash page, the login screen, the main page on the weighing page (its camera cards
// playing generated pictures, three vehicles on site), the main page with the settings drawer open (and, at
// 1366 x 768, with what "Шугам таних" found on the simulated line), and the main page
// on the receipt list. The operator's own files are left alone: the walk keeps its preferences, session, outbox and log
// in a temporary folder.
//
//   korvel_screenshots --server http://127.0.0.1:8080 --output docs/screenshots [--serial-port NAME]
//                      [--server-pid PID]
//
// With the server's process id it also shows the outbox: a receipt the server refuses, then (the server
// paused with SIGSTOP, so its replies never come) a receipt confirmed on the weighing page, kept for later
// with the side bar's count, and the receipt list with both above the server's rows. The server is resumed
// at the end.
//
// The password is read from KORVEL_DEMO_PASSWORD (the reference server's demo user), "demo" without it.
// Started by the indicator simulator (`korvel-indicator-sim -- korvel_screenshots ...`), the weighing page
// shows live weight from the simulated line.

#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/drawer/settings_drawer.h"
#include "components/layout/navbar.h"
#include "components/scale_item/camera_card.h"
#include "components/ui/button.h"
#include "components/ui/button_circle.h"
#include "components/ui/form_text_field.h"
#include "localdb/journal.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/outbox_sender.h"
#include "pages/auth/login_page.h"
#include "pages/journal/journal_page.h"
#include "pages/journal/journal_rows.h"
#include "pages/main_page.h"
#include "pages/scale/list_page.h"
#include "pages/scale/outbox_panel.h"
#include "pages/scale/scale_page.h"
#include "pages/scale/table_row.h"
#include "parts/json.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "platform/software_identity.h"
#include "provider/user_provider.h"
#include "support/weighing_form_driver.h"
#include "widgets/alert_banner.h"
#include "widgets/busy_spinner.h"
#include "widgets/page_frame.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

namespace {

constexpr QSize kWindowSize{1920, 1080};
// The smallest screen an operator's workstation has.
constexpr QSize kSmallWindowSize{1366, 768};
constexpr int kStepTimeoutMs = 15000;
// Time for the live weight to arrive and the spinners and hover states to settle before a picture.
constexpr int kSettleMs = 1500;

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
}

bool waitFor(const std::function<bool()>& condition, const QString& what) {
    if (QTest::qWaitFor(condition, kStepTimeoutMs))
        return true;
    say(QStringLiteral("korvel_screenshots: gave up waiting for ") + what);
    return false;
}

bool save(QWidget* window, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (!window->grab().save(path)) {
        say(QStringLiteral("korvel_screenshots: cannot write ") + path);
        return false;
    }
    say(QStringLiteral("korvel_screenshots: wrote ") + path);
    return true;
}

template <typename Page> Page* topPage(MyApp& app) {
    return qobject_cast<Page*>(app.routeStack().top());
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a picture of each terminal screen."));
    parser.addHelpOption();
    AppConfig::addOptions(parser);
    parser.addOption({QStringLiteral("output"), QStringLiteral("Folder for the pictures."), QStringLiteral("DIR"),
                      QStringLiteral(".")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("User to sign in as (default demo)."),
                      QStringLiteral("NAME"), QStringLiteral("demo")});
    parser.addOption(
        {QStringLiteral("serial-port"), QStringLiteral("The scale indicator's port."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("server-pid"), QStringLiteral("The server's process id (pictures of the outbox)."),
                      QStringLiteral("PID")});
    parser.process(application);

    QTemporaryDir terminalFolder;
    if (!terminalFolder.isValid())
        return 1;
    // The settings drawer shows where the log goes.
    logToFile(terminalFolder.filePath(QStringLiteral("korvel.log")));
    AppServices services(AppPaths::inFolder(terminalFolder.path()), [&parser](const PreferenceStore& preferences) {
        return AppConfig::resolve(parser, QProcessEnvironment::systemEnvironment(), preferences);
    });
    const QDir folder(parser.value(QStringLiteral("output")));
    if (!QDir().mkpath(folder.path()))
        return 1;
    QByteArray password = qgetenv("KORVEL_DEMO_PASSWORD");
    if (password.isEmpty())
        password = QByteArrayLiteral("demo");

    {
        // Every spinner draws from one clock that starts with the first spinner on screen; a spinner shown
        // for a moment first lets the splash picture catch its arc mid-turn instead of at its first instant.
        BusySpinner warmUp(36, 4, Qt::black);
        warmUp.show();
        QTest::qWait(kSettleMs / 2);
    }

    // Three trucks weighed on their way in wait on site, one of them for longer than the limit.
    try {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const struct {
            const char* plate;
            qint64 kilograms;
            qint64 minutesAgo;
        } onSite[] = {{"4521УНА", 16800, 14 * 60 + 10}, {"0937УБЕ", 71200, 95}, {"2288УАМ", 15400, 12}};
        for (const auto& truck : onSite) {
            VehicleOnSite vehicle;
            vehicle.plate = QString::fromUtf8(truck.plate);
            vehicle.form.insert(QStringLiteral("vehiclePlateNo"), vehicle.plate);
            vehicle.firstWeightKg = truck.kilograms;
            vehicle.weighedAt = now.addSecs(-60 * truck.minutesAgo);
            vehicle.userName = parser.value(QStringLiteral("user"));
            services.vehiclesOnSite.add(vehicle);
        }
    } catch (const std::exception& error) {
        say(QStringLiteral("korvel_screenshots: no vehicles on site: ") + QString::fromUtf8(error.what()));
    }

    // The journal of a weighing of 1187УБА: its weights captured, its receipt confirmed, delivered and its ticket
    // printed.
    try {
        const QString user = parser.value(QStringLiteral("user"));
        Journal& journal = services.journal;
        journal.append(Journal::Event::weightCaptured, user,
                       Json{{"plate", "1187УБА"}, {"field", "unladedWeight"}, {"weightKg", 15350}});
        journal.append(Journal::Event::weightCaptured, user,
                       Json{{"plate", "1187УБА"}, {"field", "fullWeight"}, {"weightKg", 68400}});
        journal.append(Journal::Event::receiptConfirmed, user,
                       Json{{"idempotencyKey", "7c1d9e2a-51b3-4f8e-9a0d-2b6c4e8f1a37"},
                            {"receipt",
                             {{"receiptNo", "000116"},
                              {"vehiclePlateNo", "1187УБА"},
                              {"fullWeight", "68400"},
                              {"unladedWeight", "15350"},
                              {"totalWeight", "53050"}}}});
        journal.append(Journal::Event::delivered, user,
                       Json{{"idempotencyKey", "7c1d9e2a-51b3-4f8e-9a0d-2b6c4e8f1a37"}, {"serverId", "r117"}});
        journal.append(Journal::Event::ticketPrinted, user,
                       Json{{"idempotencyKey", "7c1d9e2a-51b3-4f8e-9a0d-2b6c4e8f1a37"},
                            {"receiptNo", "000116"},
                            {"confirmationSeq", 6}});
    } catch (const std::exception& error) {
        say(QStringLiteral("korvel_screenshots: no journal rows: ") + QString::fromUtf8(error.what()));
    }

    // The camera cards play the demonstration's generated pictures.
    services.cameras.setDemoPictures(true);
    MyApp app(services);
    if (parser.isSet(QStringLiteral("serial-port")))
        app.userProvider().setSelectedSerialPort(parser.value(QStringLiteral("serial-port")));
    app.resize(kWindowSize);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app))
        return 1;

    // The splash page is on screen until the server answers its check.
    if (!save(&app, folder, QStringLiteral("splash.png")))
        return 1;

    if (!waitFor([&] { return topPage<LoginPage>(app) != nullptr; }, QStringLiteral("the login screen")))
        return 1;
    QTest::qWait(kSettleMs / 3);
    if (!save(&app, folder, QStringLiteral("login.png")))
        return 1;

    auto* login = app.routeStack().top();
    QTest::keyClicks(login->findChild<FormTextField*>(QStringLiteral("username"))->input(),
                     parser.value(QStringLiteral("user")));
    QTest::keyClicks(login->findChild<FormTextField*>(QStringLiteral("password"))->input(),
                     QString::fromUtf8(password));
    QTest::keyClick(login->findChild<FormTextField*>(QStringLiteral("password"))->input(), Qt::Key_Return);
    if (!waitFor([&] { return topPage<MainPage>(app) != nullptr; }, QStringLiteral("the main page")))
        return 1;
    const auto camerasPlaying = [&] {
        const QList<CameraCard*> cards = topPage<MainPage>(app)->findChildren<CameraCard*>();
        return !cards.isEmpty() && std::ranges::all_of(cards, &CameraCard::isPlaying);
    };
    if (!waitFor(camerasPlaying, QStringLiteral("the cameras")))
        return 1;
    QTest::qWait(kSettleMs);
    if (!save(&app, folder, QStringLiteral("main_weighing.png")))
        return 1;

    auto* main = topPage<MainPage>(app);
    // The drawer shows what the journal's verification found and the executable's hash.
    services.journal.verifyInBackground();
    services.identity.requestSha256();
    if (!waitFor([&] { return services.journal.lastCheck() && services.identity.sha256(); },
                 QStringLiteral("the journal's verification")))
        return 1;
    QTest::mouseClick(main->sideBar()->settingsButton(), Qt::LeftButton);
    if (!waitFor([&] { return main->frame()->isDrawerOpen(); }, QStringLiteral("the settings drawer")))
        return 1;
    QTest::qWait(kSettleMs / 3);
    if (!save(&app, folder, QStringLiteral("settings_drawer.png")))
        return 1;

    // "Шугам таних" on the simulator's line, and what it found on a 1366 x 768 screen; "Болих" keeps the settings.
    if (auto* drawer = qobject_cast<SettingsDrawer*>(main->frame()->drawerContent())) {
        bool ended = false;
        QObject::connect(drawer, &SettingsDrawer::lineDetectionEnded, drawer, [&ended] { ended = true; });
        QTest::mouseClick(drawer->findLineButton(), Qt::LeftButton);
        if (!waitFor([&] { return ended; }, QStringLiteral("the line detection")))
            return 1;
        app.resize(kSmallWindowSize);
        QTest::qWait(kSettleMs / 3);
        if (!save(&app, folder, QStringLiteral("settings_drawer_1366.png")))
            return 1;
        QTest::mouseClick(drawer->dropFoundLineButton(), Qt::LeftButton);
        app.resize(kWindowSize);
        QTest::qWait(kSettleMs / 3);
    }

    main->frame()->closeDrawer();
    QTest::mouseClick(main->sideBar()->historyItem(), Qt::LeftButton);
    const auto firstPageShown = [&] {
        auto* list = main->findChild<ScaleListPage*>();
        return list && list->rowSource().getRow(0).has_value();
    };
    if (!waitFor(firstPageShown, QStringLiteral("the receipt list's first page")))
        return 1;
    QTest::qWait(kSettleMs / 3);
    if (!save(&app, folder, QStringLiteral("main_history.png")))
        return 1;

    // The journal, filtered to one plate.
    QTest::mouseClick(main->sideBar()->journalItem(), Qt::LeftButton);
    JournalPage* journalPage = nullptr;
    if (!waitFor(
            [&] {
                journalPage = main->findChild<JournalPage*>();
                return journalPage && journalPage->rowSource().getRow(0).has_value();
            },
            QStringLiteral("the journal page")))
        return 1;
    journalPage->setFilter({QStringLiteral("1187 УБА"), QDate::currentDate().addDays(-1), QDate::currentDate()});
    QTest::qWait(kSettleMs / 3);
    if (!save(&app, folder, QStringLiteral("journal_page.png")))
        return 1;

    // The receipt list on its own at the window's size: at the top, then scrolled to the table's footer.
    ScaleListPage list(app.context());
    list.resize(kWindowSize);
    list.show();
    if (!waitFor([&] { return list.rowSource().getRow(0).has_value(); }, QStringLiteral("the receipt list alone")))
        return 1;
    QTest::qWait(kSettleMs / 3);
    if (!save(&list, folder, QStringLiteral("receipt_list.png")))
        return 1;
    auto* scroll = list.findChild<QScrollArea*>(QStringLiteral("scaleListScroll"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    if (!save(&list, folder, QStringLiteral("receipt_list_footer.png")))
        return 1;
    list.hide();

    if (!parser.isSet(QStringLiteral("server-pid")))
        return 0;
#ifdef Q_OS_UNIX
    const pid_t server = static_cast<pid_t>(parser.value(QStringLiteral("server-pid")).toLongLong());
    OutboxSender& outbox = app.outbox();
    // A receipt from an older terminal that the server turns down (its contract number is missing).
    outbox.keep(
        QStringLiteral("5f0c3e4a-9d1b-4c2e-8f7a-3b6d2e1c0a99"),
        JsonText::parse(QByteArray(R"({"receiptNo":"000118","vehiclePlateNo":"4521УНА","totalWeight":"41800"})"))
            .value(),
        parser.value(QStringLiteral("user")));
    outbox.sendSoon();
    if (!waitFor([&] { return outbox.entries().size() == 1 && outbox.waitingCount() == 0; },
                 QStringLiteral("the server's refusal")))
        return 1;

    QTest::mouseClick(main->sideBar()->weighingItem(), Qt::LeftButton);
    auto* scale = main->findChild<ScalePage*>();
    if (!waitFor([&] { return (scale = main->findChild<ScalePage*>()) != nullptr; },
                 QStringLiteral("the weighing page")))
        return 1;
    if (!WeighingFormDriver::fill(*scale, WeighingFormDriver::validEntries()))
        return 1;
    ::kill(server, SIGSTOP);
    WeighingFormDriver::confirm(*scale);
    // The request time-out ends the send; the receipt is kept and the banner says so.
    bool shown =
        waitFor([&] { return app.alertBanner().isVisible() && app.alertBanner().title() == ScalePage::keptTitle; },
                QStringLiteral("the kept banner"));
    if (shown) {
        QTest::qWait(kSettleMs / 3);
        shown = save(&app, folder, QStringLiteral("outbox_kept.png"));
    }
    if (shown) {
        QTest::mouseClick(main->sideBar()->historyItem(), Qt::LeftButton);
        // The banner closes by itself; the list is pictured without it.
        shown = waitFor(
            [&] {
                return main->findChild<OutboxPanel*>() && main->findChild<OutboxPanel*>()->isVisible() &&
                       !app.alertBanner().isVisible();
            },
            QStringLiteral("the outbox on the receipt list"));
        QTest::qWait(kSettleMs);
        shown = shown && save(&app, folder, QStringLiteral("outbox_list.png"));
    }
    ::kill(server, SIGCONT);
    return shown ? 0 : 1;
#else
    return 0;
#endif
}
