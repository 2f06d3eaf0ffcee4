// Weighing a truck twice through the real weighing page: its first weighing captured from an indicator on a
// pseudo-terminal and kept in the terminal's local database, the list of vehicles on site, the completion sent
// to the reference server running in this process, stored empty weights, and where each weight came from.

#include "api/auth_api.h"
#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/info/vehicle_info.h"
#include "components/scale_item/site_removal_dialog.h"
#include "components/scale_item/site_vehicles_panel.h"
#include "components/ui/button.h"
#include "components/ui/form_field_frame.h"
#include "constants/colors.h"
#include "credentials.h"
#include "forms/weight_source.h"
#include "localdb/journal.h"
#include "localdb/stored_tares.h"
#include "localdb/vehicles_on_site.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "platform/preference_store.h"
#include "printing/ticket_printer.h"
#include "provider/user_provider.h"
#include "pseudo_terminal.h"
#include "site_database.h"
#include "support/indicator_frames.h"
#include "support/reference_site.h"
#include "support/test_support.h"
#include "support/weighing_form_driver.h"
#include "utils/http_request.h"
#include "widgets/alert_banner.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

namespace {

namespace Form = WeighingFormDriver;
using TextMap = QMap<QString, QString>;

// The route builder in startTerminal ignores the name it is handed, so this string does not decide
// which page is built.
const QString kScaleRoute = QStringLiteral("scale");
const QString kOperator = QStringLiteral("operator");
const QByteArray kPassword = QByteArrayLiteral("operator-pass-1");
// Both plates are four digits and three letters; the validation case drops the last letter of this
// one to get a plate that is too short.
const QString kPlateA = QStringLiteral("1234УБА");
const QString kPlateB = QStringLiteral("5678УБА");

using IndicatorFrames::frame;

// An indicator streaming 20 frames a second of one weight: a scale at rest.
class Indicator final {
public:
    // The timer is also the context object of the connection, so the lambda, which holds `this`,
    // is disconnected when the timer goes. The line is held by reference and must outlive the
    // indicator. Nothing is sent until show() starts the timer.
    explicit Indicator(PseudoTerminal& line) : m_line(line) {
        m_timer.setInterval(kPeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_line.write(frame(m_digits)); });
    }
    void show(qint64 kilograms) {
        // Pads with zeros on the left to six digits, so 15200 is sent as "015200". A longer number
        // would not be cut.
        m_digits = QByteArray::number(kilograms).rightJustified(6, '0');
        // On a running timer this restarts the interval, so the first frame of a new weight leaves
        // one full period after the call.
        m_timer.start();
    }

private:
    static constexpr int kPeriodMs = 50;
    PseudoTerminal& m_line;
    QTimer m_timer;
    QByteArray m_digits;
};

// Every typed entry of a valid receipt but the weights, with `plate`.
TextMap entriesWithoutWeights(const QString& plate) {
    TextMap entries = Form::validEntries();
    // In these cases the weights have to come from the scale, a stored empty weight or the first
    // weighing. A typed value here would change the source that the cases check.
    entries.remove(QStringLiteral("unladedWeight"));
    entries.remove(QStringLiteral("fullWeight"));
    entries.remove(QStringLiteral("totalWeight"));
    entries[QStringLiteral("vehiclePlateNo")] = plate;
    return entries;
}

// The receipt the server should hold once the entries of Form::validEntries have gone through the
// page. `unladed` is the smaller weight whatever the order of weighing, so the net is positive:
// 68400 - 15200 = 53200. The whole struct is compared, so a field lost on the way fails the case
// too.
ReceiptFields expectedFields(const QString& plate, qint64 unladed, qint64 full) {
    const TextMap entries = Form::validEntries();
    ReceiptFields f;
    f.contractNo = entries["contractNo"];
    f.receiptNo = entries["receiptNo"];
    // Taken from the date value rather than from the typed entry, because the receipt holds the
    // date as ISO text.
    f.receiptDate = Form::validDate.toString(Qt::ISODate);
    f.supplierName = entries["supplierName"];
    f.buyerName = entries["buyerName"];
    f.productName = entries["productName"];
    f.routeName = entries["routeName"];
    f.transportName = entries["transportName"];
    f.vehiclePlateNo = plate;
    f.fullWeight = full;
    f.unladedWeight = unladed;
    f.totalWeight = full - unladed;
    f.driverName = entries["driverName"];
    f.driverPhone = entries["driverPhone"];
    f.driverRegisterNo = entries["driverRegisterNo"];
    f.driverPdlNumber = entries["driverPdlNumber"];
    return f;
}

// The text of a PDF as pdftotext reads it, with its runs of spaces made one.
QString pdfText(const QString& path) {
    QProcess tool;
    // The dash as output name makes the tool write to standard output instead of a file beside the
    // PDF.
    tool.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // Also false when the tool cannot be started. The empty text then fails the caller's first
    // check for expected words.
    if (!tool.waitForFinished(30000))
        return {};
    // simplified() folds line breaks as well as spaces, so a phrase that the ticket wraps over two
    // lines is still found.
    return QString::fromUtf8(tool.readAllStandardOutput()).simplified();
}

} // namespace

class TestOnSite final : public QObject {
    Q_OBJECT

private:
    // Holds the isolated folders of the run. Being declared first, it is destroyed last, after the
    // members that may still use files in it.
    QTemporaryDir m_temporary;
    std::unique_ptr<ReferenceSite> m_site;
    quint16 m_port = 0;
    std::unique_ptr<HttpRequest> m_signInClient;
    // Fetched once in initTestCase and handed to the services at each start. It stays usable when
    // the server stops and serves again, because the site object behind it is the same.
    QString m_token;
    // The server's receipt count at the start of the case, the base for storedCount().
    qint64 m_receiptsBefore = 0;
    // From here the order of declaration matters: members are destroyed in reverse, so the window
    // goes before the services, and the indicator before the line it writes to.
    std::unique_ptr<PseudoTerminal> m_line;
    std::unique_ptr<Indicator> m_indicator;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;
    // Not owned here. It reads as null once the page is destroyed, and is set again whenever a
    // case pushes a new page.
    QPointer<ScalePage> m_page;

    // Usable once initTestCase has learned the port.
    QString serverAddress() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    qint64 storedCount() { return m_site->database().receiptCount() - m_receiptsBefore; }
    // Asks for as many receipts from the start as this case has stored. The cases take first() as
    // the latest receipt, which relies on the database giving the newest first.
    QList<StoredReceipt> storedReceipts() { return m_site->database().receipts(0, storedCount()); }
    // Compares the spelling exactly, so a plate stored in other letter case would not be counted.
    qint64 storedWithPlate(const QString& plate) {
        qint64 count = 0;
        for (const StoredReceipt& receipt : storedReceipts())
            count += receipt.fields.vehiclePlateNo == plate ? 1 : 0;
        return count;
    }

    SiteVehiclesPanel* panel() const { return m_page->findChild<SiteVehiclesPanel*>(); }
    VehicleInfo* vehicleInfo() const { return m_page->findChild<VehicleInfo*>(); }
    // `key` must be the object name of a field frame on the current page; the result is used
    // without a null check.
    QLineEdit* input(const QString& key) const { return m_page->findChild<FormFieldFrame*>(key)->input(); }
    // The label beneath a field is found by the field's key plus "Source", for example
    // "unladedWeightSource".
    QString sourceLine(const QString& key) const {
        return m_page->findChild<QLabel*>(key + QStringLiteral("Source"))->text();
    }
    // Reads from the top row down, so a comparison checks the order as well as the plates.
    QStringList listedPlates() const {
        QStringList plates;
        QTreeWidget* list = panel()->list();
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            plates.append(list->topLevelItem(row)->text(SiteVehiclesPanel::plateColumn));
        return plates;
    }

    // The terminal's owners on the case's folder, signed in, and its weighing page reading the indicator.
    bool startTerminal() {
        // The paths come from the case's folder, so a second call within one case opens the same
        // local data again. The services are made before the window, which takes them by
        // reference.
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(serverAddress()));
        // Token and port are set before the page is pushed, so that it starts with a signed-in
        // user and a line to read. If the token fails, the port is not tried.
        if (awaitOutcome(m_services->users.setAccessToken(m_token)).failed() ||
            awaitOutcome(m_services->users.setSelectedSerialPort(m_line->portName())).failed())
            return false;
        m_app = std::make_unique<MyApp>(*m_services,
                                        [](const QString&, AppContext& context) { return new ScalePage(context); });
        m_app->resize(1920, 1080);
        m_app->show();
        // Mouse clicks and visibility checks need a window that is really on screen.
        if (!QTest::qWaitForWindowExposed(m_app.get()))
            return false;
        // The cast gives null if the pushed page is of another type, and the start then counts as
        // failed.
        m_page = qobject_cast<ScalePage*>(m_app->routeStack().push(kScaleRoute));
        if (!m_page)
            return false;
        // Waits for the end of one reading step, so a case begins with a page whose reading is
        // already running. False after ten seconds without one.
        QSignalSpy ended(m_page.data(), &ScalePage::readingStepEnded);
        return ended.wait(10000);
    }

    void stopTerminal() {
        // The window was built on a reference to the services, so it has to go first.
        m_app.reset();
        m_services.reset();
    }

    // The indicator shows `kilograms` at rest, and the page offers it for capture.
    bool weighs(qint64 kilograms) {
        m_indicator->show(kilograms);
        // Compares with the exact weight, so one still offered from earlier frames does not pass.
        // If the page already offers this weight, the wait ends at once.
        return QTest::qWaitFor([&] { return vehicleInfo()->capturableWeight() == std::optional<qint64>(kilograms); },
                               10000);
    }

    void capture(const QString& key) { QTest::mouseClick(vehicleInfo()->captureButton(key), Qt::LeftButton); }
    void pressFirstWeighing() { QTest::mouseClick(panel()->firstWeighingButton(), Qt::LeftButton); }

    // visualItemRect() is in the coordinates of the viewport, so the click goes there and not to
    // the list itself. The row must exist.
    void chooseRow(int row) {
        QTreeWidget* list = panel()->list();
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    // Tells three endings apart: true for a stored receipt, false for a submission that ended
    // without success, and no value when none ended within ten seconds.
    std::optional<bool> confirmAndWait() {
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        Form::confirm(*m_page);
        // The signal may already have come during confirm(). wait() looks for a further one, so it
        // is called just when the spy is still empty.
        if (ended.isEmpty() && !ended.wait(10000))
            return std::nullopt;
        return ended.first().first().toBool();
    }

    // The first weighing of `plate`, typed in full but for its weights, at `kilograms` captured into `key`.
    // Types a truck's entries but its weights: all of them into a new form, the truck's own where the form kept
    // the commercial fields of the one before.
    bool enterTruck(const QString& plate) {
        if (Form::shownTexts(*m_page).value(QStringLiteral("contractNo")).isEmpty())
            return Form::fill(*m_page, entriesWithoutWeights(plate));
        Form::typeEach(*m_page, Form::truckEntries(entriesWithoutWeights(plate)));
        return true;
    }

    bool weighFirst(const QString& plate, qint64 kilograms, const QString& key = QStringLiteral("unladedWeight")) {
        if (!enterTruck(plate) || !weighs(kilograms))
            return false;
        capture(key);
        pressFirstWeighing();
        return listedPlates().contains(plate);
    }

private Q_SLOTS:
    void initTestCase() {
        // Comes first, so that whatever later looks up a folder finds the isolated one.
        QVERIFY(isolateRunFolders(m_temporary));
        // Has to precede hashPassword() below.
        Credentials::initialise();
        m_site = std::make_unique<ReferenceSite>();
        QVERIFY(m_site->database().addUser(kOperator, Credentials::hashPassword(kPassword)));
        // Port 0 lets the system pick a free one. It is kept because init() serves on the same
        // port for each case.
        m_port = m_site->serve(0);
        QVERIFY(m_port != 0);
        m_signInClient =
            std::make_unique<HttpRequest>(HttpClientSettings{serverAddress() + AuthApi::pathOnServer, 10, {}, {}});
        const Outcome<QString> token = awaitOutcome(
            AuthApi(*m_signInClient)
                .login({{QStringLiteral("username"), kOperator}, {QStringLiteral("password"), kPassword}}));
        QVERIFY2(!token.failed(), qPrintable(token.errorText()));
        m_token = *token.value;
        // The server is needed here just for signing in; init() and cleanup() start and stop it
        // around each case.
        m_site->stopServing();
    }

    void init() {
        m_line = std::make_unique<PseudoTerminal>();
        m_indicator = std::make_unique<Indicator>(*m_line);
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        // serve() returns the port it got, so another number means the known port could not be
        // taken again.
        QCOMPARE(m_site->serve(m_port), m_port);
        // Read before the terminal starts, so whatever the case sends is counted.
        m_receiptsBefore = m_site->database().receiptCount();
        QVERIFY(startTerminal());
    }

    void cleanup() {
        // The terminal goes first, as it reads the line and keeps its data in the folder. The
        // indicator follows, before the line that it refers to.
        stopTerminal();
        m_indicator.reset();
        m_line.reset();
        m_folder.reset();
        m_site->stopServing();
    }

    void cleanupTestCase() { m_signInClient.reset(); }

    // Truck A is weighed on its way in, truck B in one go meanwhile, then A on its way out, chosen from the list:
    // the form comes back as A's first weighing left it, the first weight in the field its direction gives, and
    // the completion is stored once, leaves the site and keeps A's measured empty weight.
    void aFirstWeighingIsCompletedFromTheList_data() {
        // Both rows use the same two weights in opposite order, so both must end in one receipt:
        // unladed 15200, full 68400, net 53200.
        QTest::addColumn<qint64>("inKg");
        QTest::addColumn<qint64>("outKg");
        QTest::addColumn<QString>("firstField");
        QTest::addColumn<QString>("secondField");
        QTest::newRow("in empty, out loaded") << qint64(15200) << qint64(68400) << "unladedWeight"
                                              << "fullWeight";
        QTest::newRow("in loaded, out empty") << qint64(68400) << qint64(15200) << "fullWeight"
                                              << "unladedWeight";
    }

    void aFirstWeighingIsCompletedFromTheList() {
        QFETCH(qint64, inKg);
        QFETCH(qint64, outKg);
        QFETCH(QString, firstField);
        QFETCH(QString, secondField);
        QVERIFY(weighFirst(kPlateA, inKg, firstField));
        QCOMPARE(listedPlates(), QStringList{kPlateA});
        QTreeWidgetItem* row = panel()->list()->topLevelItem(0);
        QCOMPARE(row->text(SiteVehiclesPanel::weightColumn), QString::number(inKg) + QStringLiteral(" кг"));
        QCOMPARE(row->text(SiteVehiclesPanel::sinceColumn), QStringLiteral("0 мин"));
        // The form is clear for the next truck but for the commercial fields.
        QMap<QString, QString> typed = Form::shownTexts(*m_page);
        for (auto [key, value] : entriesWithoutWeights(kPlateA).asKeyValueRange())
            typed[key] = value;
        typed["receiptDate"] = Form::validDate.toString(Qt::ISODate);
        QCOMPARE(Form::shownTexts(*m_page), Form::forTheNextTruck(typed));
        const std::optional<VehicleOnSite> stored = m_services->vehiclesOnSite.find(kPlateA);
        QVERIFY(stored);
        QCOMPARE(stored->firstWeightKg, inKg);
        QVERIFY(!stored->firstWeightTyped);
        QCOMPARE(stored->form.value(QStringLiteral("driverName")), FieldValue(QStringLiteral("Bat")));

        // Truck B, weighed in one go, under a receipt number of its own.
        TextMap truckB = Form::truckEntries(entriesWithoutWeights(kPlateB));
        truckB[QStringLiteral("receiptNo")] = QStringLiteral("000118");
        Form::typeEach(*m_page, truckB);
        QVERIFY(weighs(20000));
        capture(QStringLiteral("unladedWeight"));
        QVERIFY(weighs(70000));
        capture(QStringLiteral("fullWeight"));
        QCOMPARE(input(QStringLiteral("totalWeight"))->text(), QStringLiteral("50000"));
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QCOMPARE(storedCount(), 1);
        QCOMPARE(listedPlates(), QStringList{kPlateA});

        // Truck A on its way out.
        QVERIFY(weighs(outKg));
        chooseRow(0);
        QCOMPARE(m_page->chosenVehicle()->id, stored->id);
        QCOMPARE(input(QStringLiteral("vehiclePlateNo"))->text(), kPlateA);
        QCOMPARE(input(QStringLiteral("driverName"))->text(), QStringLiteral("Bat"));
        QCOMPARE(input(firstField)->text(), QString::number(inKg));
        QCOMPARE(input(secondField)->text(), QString());
        QCOMPARE(vehicleInfo()->source(firstField),
                 std::optional<WeightSource>(WeightSource::fromFirstWeighing(stored->weighedAt)));
        QCOMPARE(sourceLine(firstField), WeightSource::fromFirstWeighing(stored->weighedAt).fieldText());
        capture(secondField);
        QCOMPARE(input(QStringLiteral("totalWeight"))->text(), QString::number(qAbs(outKg - inKg)));
        QCOMPARE(sourceLine(QStringLiteral("totalWeight")), WeightSource::computedText);

        m_services->tickets.choosePrinter(TicketPrinter::pdfChoice);
        QSignalSpy printed(&m_services->tickets, &TicketPrinter::printed);
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QCOMPARE(storedCount(), 2);
        QCOMPARE(storedWithPlate(kPlateA), 1);
        // The ticket says where each weight came from: nothing of it was typed.
        QTRY_COMPARE(printed.size(), 1);
        const QString ticket = pdfText(printed.first().first().toString());
        QVERIFY2(ticket.contains(WeightSource::fromFirstWeighing(stored->weighedAt).ticketText()), qPrintable(ticket));
        QVERIFY2(ticket.contains(QStringLiteral("Жингээс ")), qPrintable(ticket));
        QVERIFY2(ticket.contains(WeightSource::computedText), qPrintable(ticket));
        QVERIFY2(!ticket.contains(WeightSource::typedText), qPrintable(ticket));
        const qint64 unladed = qMin(inKg, outKg);
        const qint64 full = qMax(inKg, outKg);
        QCOMPARE(storedReceipts().first().fields, expectedFields(kPlateA, unladed, full));
        QCOMPARE(listedPlates(), QStringList());
        QVERIFY(m_services->vehiclesOnSite.list().isEmpty());
        QVERIFY(!m_page->chosenVehicle());
        const std::optional<StoredTare> tare =
            m_services->storedTares.lookup(kPlateA, QDateTime::currentDateTimeUtc(), std::chrono::days(1));
        QVERIFY(tare);
        QCOMPARE(tare->weightKg, unladed);
    }

    // A stored empty weight young enough offers one-pass weighing; an old one, or none, does not.
    void aStoredEmptyWeightWeighsInOnePass_data() {
        QTest::addColumn<int>("daysOld"); // -1: none stored
        QTest::addColumn<bool>("offered");
        QTest::newRow("two days old") << 2 << true;
        QTest::newRow("older than the limit") << 31 << false;
        QTest::newRow("none") << -1 << false;
    }

    void aStoredEmptyWeightWeighsInOnePass() {
        QFETCH(int, daysOld);
        QFETCH(bool, offered);
        // The rows of 2 and 31 days lie on either side of this limit, so a changed default would
        // make them test something else.
        QCOMPARE(m_page->onSiteSettings().storedTareAge, std::chrono::days(30));
        // For the row without a stored weight this is a time tomorrow, but that row neither stores
        // nor compares it.
        const QDateTime weighedAt = QDateTime::currentDateTimeUtc().addDays(-daysOld);
        if (daysOld >= 0)
            QVERIFY(m_services->storedTares.store({kPlateA, 15200, weighedAt}));
        Button* storedTare = panel()->storedTareButton();
        QCOMPARE(storedTare->label(), SiteVehiclesPanel::storedTareCaption);
        // Even with a young weight in the store the button stays off, because no plate has been
        // typed yet.
        QVERIFY(!storedTare->isEnabled());
        QVERIFY(Form::fill(*m_page, entriesWithoutWeights(kPlateA)));
        QCOMPARE(storedTare->isEnabled(), offered);
        // The remaining steps use the offered weight, so rows without an offer end here.
        if (!offered)
            return;
        QTest::mouseClick(storedTare, Qt::LeftButton);
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QStringLiteral("15200"));
        // The source shows when the empty weight was measured, not when it was put into the form.
        QCOMPARE(sourceLine(QStringLiteral("unladedWeight")), WeightSource::fromStoredTare(weighedAt).fieldText());
        QVERIFY(weighs(68400));
        capture(QStringLiteral("fullWeight"));
        QCOMPARE(input(QStringLiteral("totalWeight"))->text(), QStringLiteral("53200"));
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QCOMPARE(storedCount(), 1);
        QCOMPARE(storedReceipts().first().fields, expectedFields(kPlateA, 15200, 68400));
        // A weighing in one pass puts nothing on site.
        QVERIFY(m_services->vehiclesOnSite.list().isEmpty());
        // Another plate has no stored empty weight.
        Form::clear(*m_page, QStringLiteral("vehiclePlateNo"));
        Form::type(*m_page, QStringLiteral("vehiclePlateNo"), kPlateB);
        // The button follows the plate in the field: after the switch from A to B, A's stored
        // weight must not be on offer.
        QVERIFY(!storedTare->isEnabled());
    }

    // The same plate, however it is typed, is weighed in once: a second first weighing is refused and the note
    // under the plate offers the vehicle on site instead.
    void aPlateOnSiteIsRefused() {
        QVERIFY(weighFirst(kPlateA, 15200));
        const QString sameVehicle = QStringLiteral("1234уба");
        QVERIFY(enterTruck(sameVehicle));
        QVERIFY(!vehicleInfo()->onSiteNote()->isHidden());
        QCOMPARE(vehicleInfo()->onSiteNote()->text(), VehiclesOnSite::alreadyOnSiteMessage);
        QVERIFY(weighs(16000));
        capture(QStringLiteral("unladedWeight"));
        pressFirstWeighing();
        AlertBanner& banner = m_app->alertBanner();
        QVERIFY(banner.isVisible());
        QCOMPARE(banner.kind(), AlertKind::error);
        QCOMPARE(banner.message(), VehiclesOnSite::alreadyOnSiteMessage);
        QCOMPARE(listedPlates(), QStringList{kPlateA});
        QCOMPARE(m_services->vehiclesOnSite.find(kPlateA)->firstWeightKg, qint64(15200));
        // The form stays as it was.
        QCOMPARE(input(QStringLiteral("vehiclePlateNo"))->text(), sameVehicle);

        QTest::mouseClick(vehicleInfo()->onSiteNote(), Qt::LeftButton);
        QVERIFY(m_page->chosenVehicle());
        QCOMPARE(m_page->chosenVehicle()->plate, kPlateA);
        QVERIFY(vehicleInfo()->onSiteNote()->isHidden());
    }

    // What a first weighing needs before anything is stored: a plate that passes its check and a weight from
    // the scale.
    void aFirstWeighingNeedsAPlateAndACapturedWeight_data() {
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("typedUnladed");
        QTest::addColumn<bool>("captureFull");
        QTest::addColumn<QString>("failingKey");
        // The rows with a bad plate do have a captured weight, so the plate is the single thing
        // that can fail.
        QTest::newRow("no plate") << QString() << QString() << true << "vehiclePlateNo";
        QTest::newRow("a plate too short") << "1234УБ" << QString() << true << "vehiclePlateNo";
        QTest::newRow("no weight") << kPlateA << QString() << false << "unladedWeight";
        // The typed number is itself acceptable, but a first weighing has to be measured, so it
        // counts as no weight.
        QTest::newRow("a typed weight only") << kPlateA << "15200" << false << "unladedWeight";
    }

    void aFirstWeighingNeedsAPlateAndACapturedWeight() {
        QFETCH(QString, plate);
        QFETCH(QString, typedUnladed);
        QFETCH(bool, captureFull);
        QFETCH(QString, failingKey);
        if (!plate.isEmpty())
            Form::type(*m_page, QStringLiteral("vehiclePlateNo"), plate);
        if (!typedUnladed.isEmpty())
            Form::type(*m_page, QStringLiteral("unladedWeight"), typedUnladed);
        // Goes into the full weight, while the typed one goes into the unladed weight, so the two
        // kinds of entry do not meet in one field.
        if (captureFull) {
            QVERIFY(weighs(68400));
            capture(QStringLiteral("fullWeight"));
        }
        pressFirstWeighing();
        // Compares the whole map, so an additional error on another field fails the case as well.
        QCOMPARE(Form::shownErrors(*m_page), (TextMap{{failingKey, FormMessages::invalid}}));
        QVERIFY(m_services->vehiclesOnSite.list().isEmpty());
        QCOMPARE(listedPlates(), QStringList());
        QCOMPARE(input(QStringLiteral("vehiclePlateNo"))->text(), plate);
    }

    // The terminal's owners made anew on the same folder between the two weighings, as after a killed process:
    // the vehicle is still on site and its completion is stored once.
    void aVehicleOnSiteOutlivesTheTerminal() {
        QVERIFY(weighFirst(kPlateA, 15200));
        // Copied before stopTerminal() destroys the services it is read from.
        const VehicleOnSite before = *m_services->vehiclesOnSite.find(kPlateA);
        // The window and services go, while the folder, the line and the server stay. What the
        // next start knows about the truck can thus come just from the disk.
        stopTerminal();
        QVERIFY(startTerminal());
        QCOMPARE(listedPlates(), QStringList{kPlateA});
        // Compares the whole record, with the form entries and the time of weighing, not just the
        // plate.
        QCOMPARE(*m_services->vehiclesOnSite.find(kPlateA), before);

        QVERIFY(weighs(68400));
        chooseRow(0);
        // The unladed weight is already there from the first weighing, so one capture completes
        // the form.
        capture(QStringLiteral("fullWeight"));
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QCOMPARE(storedCount(), 1);
        QCOMPARE(storedReceipts().first().fields, expectedFields(kPlateA, 15200, 68400));
        QCOMPARE(listedPlates(), QStringList());
    }

    // The terminal stopped while a completion was on its way: its confirmation is in the journal under the
    // vehicle's key, with no outcome and nothing in the outbox. At the next start the outbox keeps it under that
    // key, the vehicle leaves the site in the same transaction (and the list shows it gone), and the receipt is
    // stored once.
    void aCompletionOnItsWayWhenTheTerminalStoppedTakesTheVehicleOff() {
        QVERIFY(weighFirst(kPlateA, 15200));
        const VehicleOnSite vehicle = *m_services->vehiclesOnSite.find(kPlateA);
        TextMap entries = entriesWithoutWeights(kPlateA);
        entries.insert(QStringLiteral("unladedWeight"), QStringLiteral("15200"));
        entries.insert(QStringLiteral("fullWeight"), QStringLiteral("68400"));
        entries.insert(QStringLiteral("totalWeight"), QStringLiteral("53200"));
        // What a completion's confirmation writes before its send.
        m_services->journal.append(Journal::Event::receiptConfirmed, kOperator,
                                   Json{{"idempotencyKey", vehicle.completingKey.toStdString()},
                                        {"receipt", Form::bodyOf(entries)},
                                        {"vehicleId", vehicle.id}});
        stopTerminal();

        QVERIFY(startTerminal());
        QTRY_VERIFY_WITH_TIMEOUT(m_services->vehiclesOnSite.list().isEmpty(), 10000);
        QTRY_COMPARE(listedPlates(), QStringList());
        // The session check of a start names the operator; the outbox then sends under that session.
        QVERIFY(!awaitOutcome(m_services->users.me()).failed());
        QTRY_COMPARE_WITH_TIMEOUT(storedCount(), qint64(1), 15000);
        QCOMPARE(storedReceipts().first().fields, expectedFields(kPlateA, 15200, 68400));
        QTRY_COMPARE(m_services->outbox.waitingCount(), 0);
        QStringList kinds;
        for (const JournalEntry& entry : m_services->journal.entries(1, 10))
            kinds.append(entry.kind);
        QCOMPARE(kinds, (QStringList{"weight_captured", "first_weighing_kept", "receipt_confirmed", "receipt_kept",
                                     "vehicle_removed", "delivered"}));
        QVERIFY(m_services->journal.verify().ok());
    }

    // Each weight says where it came from; typing into a captured weight makes it typed, and a net weight computed
    // from it no longer stands.
    void typingIntoACapturedFieldMakesItTyped() {
        QVERIFY(weighs(15200));
        capture(QStringLiteral("unladedWeight"));
        QCOMPARE(vehicleInfo()->source(QStringLiteral("unladedWeight"))->kind, WeightSource::Kind::scale);
        QVERIFY2(sourceLine(QStringLiteral("unladedWeight")).startsWith(QStringLiteral("Жингээс ")),
                 qPrintable(sourceLine(QStringLiteral("unladedWeight"))));
        QVERIFY(weighs(68400));
        capture(QStringLiteral("fullWeight"));
        QCOMPARE(input(QStringLiteral("totalWeight"))->text(), QStringLiteral("53200"));
        QCOMPARE(vehicleInfo()->source(QStringLiteral("totalWeight")),
                 std::optional<WeightSource>(WeightSource::computedNet()));

        // Typing adds to the text in the field, so one "0" after 15200 gives 152000.
        Form::type(*m_page, QStringLiteral("unladedWeight"), QStringLiteral("0"));
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QStringLiteral("152000"));
        QCOMPARE(vehicleInfo()->source(QStringLiteral("unladedWeight")),
                 std::optional<WeightSource>(WeightSource::typedByHand()));
        QCOMPARE(sourceLine(QStringLiteral("unladedWeight")), WeightSource::typedText);
        QCOMPARE(vehicleInfo()->source(QStringLiteral("fullWeight"))->kind, WeightSource::Kind::scale);
        // The net is emptied, along with its source line, instead of being computed again from a
        // typed weight.
        QCOMPARE(input(QStringLiteral("totalWeight"))->text(), QString());
        QCOMPARE(sourceLine(QStringLiteral("totalWeight")), QString());
        // Captured again, it is the scale's again.
        QVERIFY(weighs(15300));
        capture(QStringLiteral("unladedWeight"));
        QCOMPARE(vehicleInfo()->source(QStringLiteral("unladedWeight"))->kind, WeightSource::Kind::scale);
        // 68400 - 15300. The full weight was left as captured, so one new capture is enough for
        // the net to be computed again.
        QCOMPARE(input(QStringLiteral("totalWeight"))->text(), QStringLiteral("53100"));
    }

    // A measured weight is the plate's it was measured for: changing the plate to another truck's clears it and
    // says why, a typed weight stays typed, and nothing of the first truck can be confirmed under the second.
    void changingThePlateClearsItsMeasuredWeights() {
        // Captured before the plate is typed: the weight is the truck's whose plate is typed next.
        QVERIFY(weighs(15200));
        capture(QStringLiteral("unladedWeight"));
        Form::type(*m_page, QStringLiteral("vehiclePlateNo"), kPlateA);
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QStringLiteral("15200"));
        Form::type(*m_page, QStringLiteral("fullWeight"), QStringLiteral("60520"));
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QStringLiteral("15200"));

        Form::clear(*m_page, QStringLiteral("vehiclePlateNo"));
        Form::type(*m_page, QStringLiteral("vehiclePlateNo"), QStringLiteral("9012ДГА"));
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QString());
        QCOMPARE(sourceLine(QStringLiteral("unladedWeight")),
                 QStringLiteral("Улсын дугаар өөрчлөгдсөн: жинг дахин авна уу"));
        QCOMPARE(input(QStringLiteral("fullWeight"))->text(), QStringLiteral("60520"));
        QCOMPARE(sourceLine(QStringLiteral("fullWeight")), WeightSource::typedText);
        TextMap rest = entriesWithoutWeights(QStringLiteral("9012ДГА"));
        rest.remove(QStringLiteral("vehiclePlateNo"));
        QVERIFY(Form::fill(*m_page, rest));
        Form::confirm(*m_page);
        QVERIFY(Form::shownErrors(*m_page).contains(QStringLiteral("unladedWeight")));
        QVERIFY(holdsFor(200, [&] { return !m_page->isBusy(); }));
        QCOMPARE(storedCount(), 0);

        // A vehicle on site's first weight goes with its plate too.
        Form::clear(*m_page, QStringLiteral("fullWeight"));
        capture(QStringLiteral("unladedWeight"));
        pressFirstWeighing();
        QCOMPARE(listedPlates(), QStringList{QStringLiteral("9012ДГА")});
        chooseRow(0);
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QStringLiteral("15200"));
        Form::clear(*m_page, QStringLiteral("vehiclePlateNo"));
        Form::type(*m_page, QStringLiteral("vehiclePlateNo"), kPlateB);
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QString());
        QVERIFY(!m_page->chosenVehicle());
    }

    // Right after a receipt, a first weighing of the next truck keeps its plate, its captured weight and what was
    // typed for it, never the receipt's weights, driver or number; chosen later, it brings none of them back.
    void aFirstWeighingAfterAReceiptKeepsOnlyItsTruck() {
        QVERIFY(Form::fill(*m_page, entriesWithoutWeights(kPlateB)));
        QVERIFY(weighs(20000));
        capture(QStringLiteral("unladedWeight"));
        QVERIFY(weighs(70000));
        capture(QStringLiteral("fullWeight"));
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));

        Form::type(*m_page, QStringLiteral("vehiclePlateNo"), kPlateA);
        QVERIFY(weighs(15180));
        capture(QStringLiteral("unladedWeight"));
        pressFirstWeighing();
        const std::optional<VehicleOnSite> stored = m_services->vehiclesOnSite.find(kPlateA);
        QVERIFY(stored);
        QCOMPARE(stored->firstWeightKg, qint64(15180));
        for (const char* key : {"fullWeight", "totalWeight", "driverName", "driverRegisterNo", "receiptNo"})
            QVERIFY2(!stored->form.value(QString::fromLatin1(key)).has_value(), key);

        QVERIFY(weighs(60520));
        chooseRow(0);
        QCOMPARE(input(QStringLiteral("vehiclePlateNo"))->text(), kPlateA);
        QCOMPARE(input(QStringLiteral("unladedWeight"))->text(), QStringLiteral("15180"));
        for (const char* key : {"fullWeight", "totalWeight", "driverName", "driverRegisterNo", "receiptNo"})
            QVERIFY2(input(QString::fromLatin1(key))->text().isEmpty(), key);
        QCOMPARE(input(QStringLiteral("contractNo"))->text(), Form::validEntries().value(QStringLiteral("contractNo")));
    }

    // A vehicle chosen from the list gets its first weight back in the field it was captured in, whatever the
    // bridge shows then; chosen again, it keeps the weight captured since.
    void aChosenVehicleGetsItsFirstWeightBackInItsField_data() {
        QTest::addColumn<QString>("firstField");
        QTest::addColumn<qint64>("firstKg");
        QTest::addColumn<qint64>("bridgeKg");
        QTest::addColumn<qint64>("secondKg");
        QTest::newRow("came in empty, chosen before it drove on")
            << "unladedWeight" << qint64(15200) << qint64(0) << qint64(68400);
        QTest::newRow("came in loaded, chosen while a heavier truck stands")
            << "fullWeight" << qint64(68400) << qint64(70000) << qint64(15200);
    }

    void aChosenVehicleGetsItsFirstWeightBackInItsField() {
        QFETCH(QString, firstField);
        QFETCH(qint64, firstKg);
        QFETCH(qint64, bridgeKg);
        QFETCH(qint64, secondKg);
        const QString secondField = firstField == QStringLiteral("unladedWeight") ? QStringLiteral("fullWeight")
                                                                                  : QStringLiteral("unladedWeight");
        QVERIFY(weighFirst(kPlateA, firstKg, firstField));
        QVERIFY(weighs(bridgeKg));
        chooseRow(0);
        QCOMPARE(input(firstField)->text(), QString::number(firstKg));
        QCOMPARE(input(secondField)->text(), QString());
        QVERIFY(weighs(secondKg));
        capture(secondField);
        chooseRow(0);
        QCOMPARE(input(firstField)->text(), QString::number(firstKg));
        QCOMPARE(input(secondField)->text(), QString::number(secondKg));
        QCOMPARE(vehicleInfo()->source(secondField)->kind, WeightSource::Kind::scale);
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QCOMPARE(storedReceipts().first().fields,
                 expectedFields(kPlateA, qMin(firstKg, secondKg), qMax(firstKg, secondKg)));
    }

    // What is typed and captured for the truck on the bridge, and the vehicle chosen, stay when the operator goes to
    // another page and back (the weighing page made again); the receipt then completes the vehicle as the first
    // page would have. A logout drops the draft.
    void theDraftSurvivesThePage() {
        QVERIFY(!awaitOutcome(m_app->userProvider().checkSession()).failed());
        QVERIFY(weighFirst(kPlateA, 15200));
        QVERIFY(weighs(68400));
        chooseRow(0);
        capture(QStringLiteral("fullWeight"));
        Form::type(*m_page, QStringLiteral("trailerPlateNumber_0"), QStringLiteral("1001ЧТ"));
        const QMap<QString, QString> shown = Form::shownTexts(*m_page);
        const QStringList sources{sourceLine(QStringLiteral("unladedWeight")), sourceLine(QStringLiteral("fullWeight")),
                                  sourceLine(QStringLiteral("totalWeight"))};
        const qint64 chosen = m_page->chosenVehicle()->id;

        delete m_page.data();
        m_page = qobject_cast<ScalePage*>(m_app->routeStack().push(kScaleRoute));
        QVERIFY(m_page);
        QCOMPARE(Form::shownTexts(*m_page), shown);
        QCOMPARE((QStringList{sourceLine(QStringLiteral("unladedWeight")), sourceLine(QStringLiteral("fullWeight")),
                              sourceLine(QStringLiteral("totalWeight"))}),
                 sources);
        QCOMPARE(vehicleInfo()->source(QStringLiteral("fullWeight"))->kind, WeightSource::Kind::scale);
        QVERIFY(m_page->chosenVehicle());
        QCOMPARE(m_page->chosenVehicle()->id, chosen);
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QCOMPARE(storedWithPlate(kPlateA), 1);
        QCOMPARE(storedReceipts().first().fields.trailerPlateNumbers, QStringList{"1001ЧТ"});
        QCOMPARE(listedPlates(), QStringList());

        Form::type(*m_page, QStringLiteral("vehiclePlateNo"), kPlateB);
        QVERIFY(!awaitOutcome(m_app->userProvider().logout()).failed());
        delete m_page.data();
        m_page = qobject_cast<ScalePage*>(m_app->routeStack().push(kScaleRoute));
        QVERIFY(m_page);
        for (const QString& text : Form::shownTexts(*m_page))
            QCOMPARE(text, QString());
        // The logout ended the session on the server too: the next cases start with one of their own.
        const Outcome<QString> token = awaitOutcome(
            AuthApi(*m_signInClient)
                .login({{QStringLiteral("username"), kOperator}, {QStringLiteral("password"), kPassword}}));
        QVERIFY2(!token.failed(), qPrintable(token.errorText()));
        m_token = *token.value;
    }

    // The form refuses a full weight below the unladed one, whoever typed either.
    void aFullWeightBelowTheUnladedOneIsRefused() {
        // Starts from a valid receipt and changes just the two weights, so their order is the one
        // thing to refuse.
        TextMap entries = Form::validEntries();
        entries[QStringLiteral("unladedWeight")] = QStringLiteral("68400");
        entries[QStringLiteral("fullWeight")] = QStringLiteral("15200");
        QVERIFY(Form::fill(*m_page, entries));
        Form::confirm(*m_page);
        QCOMPARE(Form::shownErrors(*m_page),
                 (TextMap{{QStringLiteral("fullWeight"), NetWeight::fullBelowUnladedMessage}}));
        // A request on its way would not yet show in the database, so the page has to stay idle
        // for a while before the count means something.
        QVERIFY(holdsFor(200, [&] { return !m_page->isBusy(); }));
        QCOMPARE(storedCount(), 0);
    }

    // "Талбайгаас хасах" asks for a reason and removes the vehicle only with one.
    void removingAVehicleAsksForAReason() {
        QVERIFY(weighFirst(kPlateA, 15200));
        Button* remove = panel()->removeButton();
        QVERIFY(!remove->isEnabled());
        // Selecting the row in code is enough to enable the button; no click on the list is
        // needed.
        panel()->list()->setCurrentItem(panel()->list()->topLevelItem(0));
        QVERIFY(remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        // A guarded pointer, because the dialog is destroyed once the removal is confirmed and the
        // case waits for it to turn null.
        QPointer<SiteRemovalDialog> dialog = panel()->findChild<SiteRemovalDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("removeButton"));
        QCOMPARE(confirm->text(), SiteRemovalDialog::removeCaption);
        // Blanks alone must count as no reason: the dialog stays open with its error and the
        // vehicle stays listed.
        QTest::keyClicks(dialog->reasonInput(), QStringLiteral("   "));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QCOMPARE(dialog->errorText(), FormMessages::required);
        QVERIFY(dialog->isVisible());
        QCOMPARE(listedPlates(), QStringList{kPlateA});

        // Added behind the three blanks, so a reason with leading spaces is accepted.
        QTest::keyClicks(dialog->reasonInput(), QStringLiteral("returned"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        QCOMPARE(listedPlates(), QStringList());
        QVERIFY(m_services->vehiclesOnSite.list().isEmpty());
        // A removal is local and must not send a receipt.
        QCOMPARE(storedCount(), 0);
    }

    // Newest first; a vehicle on site for the limit (the preference, 12 hours without it) or longer is written in
    // the error colour.
    void theListMarksAVehicleOnSiteTooLong_data() {
        // The two vehicles have been on site for 13 hours and for 3 hours 5 minutes. The older is
        // past both limits used here, 12 and 2 hours, while the newer is past the shorter one
        // alone, so just `recentMarked` varies.
        QTest::addColumn<QString>("onSiteHours"); // empty: not set
        QTest::addColumn<int>("limitHours");
        QTest::addColumn<bool>("recentMarked");
        QTest::newRow("the default") << QString() << 12 << false;
        QTest::newRow("two hours") << "2" << 2 << true;
        // An unreadable setting must neither switch the marking off nor give a limit of zero.
        QTest::newRow("not a number keeps the default") << "soon" << 12 << false;
    }

    void theListMarksAVehicleOnSiteTooLong() {
        QFETCH(QString, onSiteHours);
        QFETCH(int, limitHours);
        QFETCH(bool, recentMarked);
        // Set before the new page is pushed, because the page already open has its settings.
        if (!onSiteHours.isEmpty())
            m_services->preferences.setValue(QString::fromLatin1(PreferenceKey::onSiteHours), onSiteHours);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Written straight to the store, since a weighing through the page would carry the present
        // time and could not be hours old.
        const auto firstWeighing = [](const QString& plate, const QDateTime& at) {
            VehicleOnSite vehicle;
            vehicle.plate = plate;
            vehicle.firstWeightKg = 15000;
            vehicle.weighedAt = at;
            return vehicle;
        };
        m_services->vehiclesOnSite.add(firstWeighing(kPlateA, now.addSecs(-13 * 3600)));
        // 3 * 3600 + 5 * 60 = 11100 seconds, shown below as 3 hours and 05 minutes, the minutes
        // padded to two digits.
        m_services->vehiclesOnSite.add(firstWeighing(kPlateB, now.addSecs(-(3 * 3600 + 5 * 60))));
        // A new page reads the preferences and the list.
        m_page = qobject_cast<ScalePage*>(m_app->routeStack().push(kScaleRoute));
        QVERIFY(m_page);
        // Checks the limit itself first, so a wrong setting is told apart from a wrong colour.
        QCOMPARE(m_page->onSiteSettings().onSiteLimit, std::chrono::hours(limitHours));
        QTRY_COMPARE(listedPlates(), (QStringList{kPlateB, kPlateA}));
        QTreeWidget* list = panel()->list();
        QCOMPARE(list->topLevelItem(0)->text(SiteVehiclesPanel::sinceColumn), QStringLiteral("3 цаг 05 мин"));
        QCOMPARE(list->topLevelItem(1)->text(SiteVehiclesPanel::sinceColumn), QStringLiteral("13 цаг 00 мин"));
        // The whole row is coloured, so each column is checked.
        for (int column = 0; column < list->columnCount(); ++column) {
            QCOMPARE(list->topLevelItem(1)->foreground(column).color(), ToolkitColors::error);
            // Compares two truth values, so the row fails both when the newer vehicle is marked
            // wrongly and when its mark is absent.
            QCOMPARE(list->topLevelItem(0)->foreground(column).color() == ToolkitColors::error, recentMarked);
        }
    }
};

// The cases show real widgets, so this main creates a full QApplication.
QTEST_MAIN(TestOnSite)
#include "test_on_site.moc"
