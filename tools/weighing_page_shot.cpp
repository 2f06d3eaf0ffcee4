// Pictures the weighing page at 1920 x 1080 as an operator sees it after a send: the live weight from the
// indicator, a filled receipt and the success banner. It runs the reference server in its own process
// with a throw-away database and preferences, so nothing of a real installation is touched.
//
//   korvel-indicator-sim --scenario truck -- build/korvel_weighing_page_shot --output page.png
//
// The simulator hands the pseudo-terminal's name over as --serial-port. With --full the picture holds the
// whole scrolled list instead of the window.
#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/info/scale_info.h"
#include "components/ui/button.h"
#include "components/ui/form_date_field.h"
#include "components/ui/form_text_field.h"
#include "credentials.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "provider/user_provider.h"
#include "site_database.h"
#include "site_server.h"
#include "widgets/alert_banner.h"
#include "widgets/date_picker.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

namespace {

constexpr QSize kWindowSize{1920, 1080};
// The limit holds for each call of waitFor, not for the whole run, so several slow steps can add
// up to more than 30 seconds.
constexpr int kWaitMs = 30000;
const QString kOperator = QStringLiteral("operator");
const QByteArray kPassword = QByteArrayLiteral("shot-pass-1");

// Each key is the object name by which main looks up a FormTextField on the page, so a field
// renamed there must be renamed here too. The weights agree with each other: 60520 full less 15200
// unladed gives 45320 total.
const QList<std::pair<QString, QString>> kEntries = {
    {"receiptNo", "000117"},
    {"supplierName", "Уурхай ХХК"},
    {"transportName", "Тээвэр ХХК"},
    {"contractNo", "ГЭ-2024/001"},
    {"buyerName", "Худалдан авагч ХХК"},
    {"routeName", "Уурхай - Боомт"},
    {"productName", "Коксжих нүүрс"},
    {"vehiclePlateNo", "1234УБА"},
    {"unladedWeight", "15200"},
    {"fullWeight", "60520"},
    {"totalWeight", "45320"},
    {"driverRegisterNo", "УБ90010112"},
    {"driverName", "Bat"},
    {"driverPdlNumber", "40123"},
    {"driverPhone", "99112233"},
    {"containerNumber_0_4", "MSCU"},
    {"containerNumber_0_7", "1234567"},
    {"containerNumber_1_4", "TGHU"},
    {"containerNumber_1_7", "7654321"},
    {"trailerPlateNumber_0", "1001ЧТ"},
    {"trailerPlateNumber_1", "1002ЧТ"},
};

// Blocks the caller while events keep flowing. Nothing here calls exec(), so timers, sockets and
// resumed coroutines move on only through these processEvents calls. The condition is tested
// before the deadline, so one that already holds returns true at once, without handling any event.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Turns a coroutine into a blocking call: true when it ran to its end, false when it threw or the
// wait ran out. The value it yields is dropped.
template <typename T> bool await(QCoro::Task<T> task) {
    bool ended = false, failed = false;
    // The lambda captures nothing and takes everything as parameters, because a coroutine's frame
    // keeps its parameters but not the closure, which is gone after this statement.
    [](QCoro::Task<T> inner, bool& endedFlag, bool& failedFlag) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failedFlag = true;
        }
        // Set last and on both paths, so a throwing task also ends the wait, and failedFlag is
        // final by the time it is read.
        endedFlag = true;
    }(std::move(task), ended, failed);
    return waitFor([&ended] { return ended; }) && !failed;
}

// The credentials come by value so that they live in the coroutine's frame across suspensions. An
// exception from either step surfaces as false from await.
QCoro::Task<> signIn(AppServices& services, FormValues credentials) {
    const QString token = co_await services.auth.login(std::move(credentials));
    co_await services.users.setAccessToken(token);
}

// Sets the date through the picker, as an operator would, and returns false if the picker does not
// open or close in time.
bool pickDate(ScalePage& page, const QDate& date) {
    auto* field = page.findChild<FormDateField*>(QStringLiteral("receiptDate"));
    // A tap on the box opens the picker.
    QLineEdit* input = field->input();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), input->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(input, &release);
    if (!waitFor([field] { return field->openPicker() != nullptr; }))
        return false;
    // The date must be selected before accept(), which ends the dialog.
    field->openPicker()->calendar()->setSelectedDate(date);
    field->openPicker()->accept();
    return waitFor([field] { return !field->openPicker(); });
}

} // namespace

int main(int argc, char* argv[]) {
    // Declared first, so it is destroyed last: the folder is removed only after the database,
    // server, services and window that use it are gone.
    QTemporaryDir scratch;
    QApplication application(argc, argv);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pictures the weighing page after a send."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("output"), QStringLiteral("Where the PNG goes."), QStringLiteral("PATH")},
        {QStringLiteral("serial-port"), QStringLiteral("The indicator's line."), QStringLiteral("NAME")},
        {QStringLiteral("weight"), QStringLiteral("Wait until the indicator shows these six characters."),
         QStringLiteral("TEXT")},
        {QStringLiteral("full"), QStringLiteral("Picture the whole scrolled list, not only the window.")},
    });
    parser.process(application);
    if (!parser.isSet("output") || !scratch.isValid()) {
        err << "korvel_weighing_page_shot: --output is required\n";
        return 2;
    }

    Credentials::initialise();
    SiteDatabase database(scratch.filePath(QStringLiteral("site.sqlite")));
    database.addUser(kOperator, Credentials::hashPassword(kPassword));
    SiteServer server(database);
    // Port 0 lets the system choose a free one. The real number goes into the base address, so
    // this must come before the services are built; a result of 0 is treated below as a failed
    // start.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    AppConfig config;
    config.serverBaseAddress = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The terminal's preferences, session, cookies and outbox go to the scratch folder too.
    AppServices services(AppPaths::inFolder(scratch.path()), config);

    const FormValues credentials{{QStringLiteral("username"), kOperator},
                                 {QStringLiteral("password"), QString::fromLatin1(kPassword)}};
    if (port == 0 || !await(signIn(services, credentials))) {
        err << "korvel_weighing_page_shot: the reference server did not sign the operator in\n";
        return 1;
    }

    MyApp root(services);
    if (parser.isSet("serial-port"))
        await(root.userProvider().setSelectedSerialPort(parser.value("serial-port")));
    // The factory ignores the route name, so any push builds a ScalePage. It has to be set before
    // the push below.
    root.routeStack().setRouteFactory([&root](const QString&) { return new ScalePage(root.context()); });
    root.resize(kWindowSize);
    root.show();
    QPointer<ScalePage> page = qobject_cast<ScalePage*>(root.routeStack().push(QStringLiteral("scale")));

    const QString wanted = parser.value("weight");
    // With --weight 045320, a passing 031460 does not end the wait; without the option, any text
    // other than the initial one does. A timeout is only reported, and the picture is still taken.
    const bool weighed = waitFor([&page, &wanted] {
        return page->weightText() != ScalePage::initialWeightText && (wanted.isEmpty() || page->weightText() == wanted);
    });
    if (!weighed)
        err << "korvel_weighing_page_shot: no live weight came; picturing " << page->weightText() << "\n";

    for (const auto& [key, text] : kEntries)
        page->findChild<FormTextField*>(key)->input()->setText(text);
    if (!pickDate(*page, QDate(2024, 3, 5))) {
        err << "korvel_weighing_page_shot: the date could not be picked\n";
        return 1;
    }
    page->findChild<ScaleInfo*>()->confirmButton()->click();
    // Being idle is not enough, since the page is also idle without a successful send. A banner of
    // another kind does not stop the wait early; it runs to the limit.
    if (!waitFor([&root, &page] {
            return !page->isBusy() && root.alertBanner().isVisible() && root.alertBanner().kind() == AlertKind::success;
        })) {
        err << "korvel_weighing_page_shot: the receipt was not stored\n";
        return 1;
    }

    QImage picture;
    if (parser.isSet("full")) {
        auto* list = page->findChild<QScrollArea*>(QStringLiteral("list"));
        // The scroll area's inner widget has the list's full height, while the area itself shows
        // only the part in view.
        QWidget* content = list->widget();
        picture = QImage(content->size(), QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels, so it is filled before painting.
        picture.fill(Qt::white);
        QPainter painter(&picture);
        content->render(&painter);
        // Drawn after the content so that it lies on top, at the offset it has within its own
        // parent.
        root.alertBanner().render(&painter, root.alertBanner().pos());
    } else {
        picture = root.grab().toImage();
    }
    // The format follows the file name's suffix, so page.png gives a PNG.
    if (!picture.save(parser.value("output"))) {
        err << "korvel_weighing_page_shot: cannot write " << parser.value("output") << "\n";
        return 1;
    }
    return 0;
}
