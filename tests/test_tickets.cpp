// Weighing tickets: the printer selector, the ticket's texts read back from real PDF output (Qt's own PDF
// files, and a private CUPS scheduler with the cups-pdf printer), the reprint from the receipt list, the
// ticket after a send, and printers that fail.

#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "cameras/camera_settings.h"
#include "components/drawer/settings_drawer.h"
#include "components/scale_item/camera_card.h"
#include "localdb/journal.h"
#include "outbox/outbox_sender.h"
#include "outbox/receipt_submission.h"
#include "pages/scale/list_page.h"
#include "pages/scale/scale_page.h"
#include "pages/scale/table_row.h"
#include "parts/json.h"
#include "platform/app_config.h"
#include "platform/preference_store.h"
#include "printing/ticket.h"
#include "printing/ticket_printer.h"
#include "support/private_cups.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "support/weighing_form_driver.h"
#include "widgets/alert_banner.h"
#include "widgets/data_table_body.h"
#include "widgets/dropdown_field.h"
#include "widgets/paginated_data_table.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

namespace Form = WeighingFormDriver;

const QString kPrinterName = QStringLiteral("KorvelTickets");
const QString kScalePath = QStringLiteral("/sca/api/truck/scale");
const QString kListPath = QStringLiteral("/sca/api/truck/receipt");

Json storedReceipt() {
    return jsonOf(R"({"_id": "65f0c1a2b3c4d5e6f7a8b9c0", "contractNo": "ГЭ-2024/001", "receiptNo": "000117",
        "receiptDate": "2024-03-05", "supplierName": "Уурхай ХХК", "buyerName": "Худалдан авагч",
        "productName": "Коксжих", "routeName": "Уурхай - Боомт", "transportName": "Тээвэр ХХК",
        "vehiclePlateNo": "1234УБА", "trailerPlateNumbers": ["1001ЧТ", "1002ЧТ"], "fullWeight": 68400,
        "unladedWeight": 15200, "totalWeight": 53200, "containerNumbers": ["ABCD1234567"], "driverName": "Бат",
        "driverPhone": "99112233", "driverRegisterNo": "УБ90010112", "driverPdlNumber": "40123",
        "createdAt": "2024-03-05T08:00:00.000Z", "updatedAt": "2024-03-05T08:00:00.000Z"})");
}

// The entries (and the page's typing of them) of the receipt that storedReceipt() is the server's copy of: the form
// driver's entries with the trailers and container of that reply (whose driver's name, "Бат", the form's Latin-only
// check would not take).
QMap<QString, QString> storedEntries() {
    QMap<QString, QString> entries = Form::validEntries();
    entries["trailerPlateNumber_0"] = "1001ЧТ";
    entries["trailerPlateNumber_1"] = "1002ЧТ";
    entries["containerNumber_0_4"] = "ABCD";
    entries["containerNumber_0_7"] = "1234567";
    return entries;
}

bool fillAsStored(ScalePage& page) {
    return Form::fill(page, storedEntries());
}

Ticket::Content sampleContent() {
    return {Receipt::fromJson(storedReceipt()), QStringLiteral("operator1")};
}

// What one of the build machine's PDF tools (pdftotext, pdfimages) writes on its standard output about the PDF
// at `pdf` (`arguments` name it as `%PDF%`), or none when the tool does not run or fails.
#ifdef Q_OS_WIN
// Under Wine the tools are the build machine's own: they take Unix paths (Wine names them), what a Unix program
// started from Wine writes goes to Wine's terminal rather than to a pipe of ours, and its process cannot be
// waited for (WaitForSingleObject fails at once, so QProcess::waitForFinished gives up) nor its exit code read
// (always 0). The build machine's shell therefore writes the output to a file beside the PDF and the tool's exit
// status to another, last, whose arrival says that the tool has ended.
QString wineUnixPath(const QString& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return {};
    char* name = unixName(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    if (!name)
        return {};
    const QString result = QString::fromLocal8Bit(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

QString wineDosPath(const QString& unixPath) {
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosName)
        return {};
    WCHAR* name = dosName(unixPath.toLocal8Bit().constData());
    if (!name)
        return {};
    const QString result = QString::fromWCharArray(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::optional<QByteArray> pdfToolOutput(const QString& tool, QStringList arguments, const QString& pdf) {
    const QString shell = wineDosPath(QStringLiteral("/bin/sh"));
    const QString unixPdf = wineUnixPath(pdf);
    const QString outputFile = pdf + QStringLiteral(".") + tool;
    const QString statusFile = outputFile + QStringLiteral(".exit");
    const QString unixOutput = wineUnixPath(outputFile);
    QString program;
    for (const QString& folder : {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")}) {
        if (QFileInfo::exists(wineDosPath(folder + QLatin1Char('/') + tool)))
            program = folder + QLatin1Char('/') + tool;
    }
    if (shell.isEmpty() || unixPdf.isEmpty() || unixOutput.isEmpty() || program.isEmpty())
        return std::nullopt;
    QFile::remove(outputFile);
    QFile::remove(statusFile);
    arguments.replaceInStrings(QStringLiteral("%PDF%"), unixPdf);
    const QString script =
        QStringLiteral(R"(out=$1; shift; "$@" >"$out"; echo $? >"$out.exit.new"; mv "$out.exit.new" "$out.exit")");
    if (!QProcess::startDetached(
            shell, QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), unixOutput, program} + arguments))
        return std::nullopt;
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(statusFile) && !deadline.hasExpired())
        QTest::qWait(20);
    QFile status(statusFile);
    QFile output(outputFile);
    const bool ended = status.open(QIODevice::ReadOnly) && status.readAll().trimmed() == "0";
    std::optional<QByteArray> text;
    if (ended && output.open(QIODevice::ReadOnly))
        text = output.readAll();
    status.remove();
    output.remove();
    return text;
}
#else
std::optional<QByteArray> pdfToolOutput(const QString& tool, QStringList arguments, const QString& pdf) {
    arguments.replaceInStrings(QStringLiteral("%PDF%"), pdf);
    QProcess run;
    run.start(tool, arguments);
    if (!run.waitForFinished(30000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return std::nullopt;
    return run.readAllStandardOutput();
}
#endif

// The text of a PDF as pdftotext reads it, in UTF-8 whatever the locale, with its runs of spaces made one.
QString pdfText(const QString& path) {
    const std::optional<QByteArray> text = pdfToolOutput(
        QStringLiteral("pdftotext"),
        {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("%PDF%"), QStringLiteral("-")}, path);
    return text ? QString::fromUtf8(*text).simplified() : QString();
}

// Every value the ticket must carry, as it reads on paper.
QStringList expectedTexts() {
    return {Ticket::title, "000117",         "ГЭ-2024/001", "2024-03-05",  "65f0c1a2b3c4d5e6f7a8b9c0",
            "1234УБА",     "1001ЧТ",         "1002ЧТ",      "ABCD1234567", "Бат",
            "УБ90010112",  "40123",          "99112233",    "Уурхай ХХК",  "Худалдан авагч",
            "Коксжих",     "Уурхай - Боомт", "Тээвэр ХХК",  "15200 кг",    "68400 кг",
            "53200 кг",    "operator1"};
}

QStringList missingFrom(const QString& text) {
    QStringList missing;
    for (const QString& expected : expectedTexts())
        if (!text.contains(expected))
            missing.append(expected);
    return missing;
}

// How many pictures a PDF holds, as pdfimages lists them (-1 when it cannot be read).
int imagesIn(const QString& path) {
    const std::optional<QByteArray> listing =
        pdfToolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), QStringLiteral("%PDF%")}, path);
    if (!listing)
        return -1;
    // Two lines of heading, then a line for each picture.
    return static_cast<int>(listing->trimmed().split('\n').size()) - 2;
}

QStringList pdfFilesIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

} // namespace

class TestTickets final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<PrivateCups> m_cups;
    std::unique_ptr<ScriptedServer> m_server;
    // Each case's terminal, in a folder of its own; the root view when the case shows one.
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;

    TicketPrinter& tickets() { return m_services->tickets; }
    QString pdfFolder() const { return m_services->tickets.pdfFolder(); }
    // Where cups-pdf writes: ~/PDF of the job's user.
    static QString cupsPdfFolder() { return QDir::homePath() + QStringLiteral("/PDF"); }

    bool cupsReady() const { return m_cups && m_cups->problem().isEmpty(); }

    void startApp(const std::function<QWidget*(const QString&, AppContext&)>& factory) {
        m_app = std::make_unique<MyApp>(*m_services, factory);
        m_app->resize(1920, 1080);
        m_app->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
    }

private Q_SLOTS:
    void initTestCase() {
        // Before anything asks for printers (libcups reads its server once), and in the system's temporary
        // folder, which the scheduler's filters can enter (the run's own folder is private).
        m_cups = std::make_unique<PrivateCups>();
        QVERIFY(isolateRunFolders(m_temporary));
        if (cupsReady() && !m_cups->addPdfPrinter(kPrinterName))
            QFAIL(qPrintable(QStringLiteral("lpadmin failed: ") + m_cups->errorLog()));
        m_server = std::make_unique<ScriptedServer>();
    }

    void init() {
        m_server->clearAnswers();
        m_server->clearRequests();
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(m_server->baseAddress()));
        // Beside other tests on both cores an idle-priority player can wait for minutes.
        m_services->cameras.setPlayerPriority(QThread::NormalPriority);
    }

    void cleanup() {
        m_app.reset();
        m_services.reset();
        m_folder.reset();
    }

    void cleanupTestCase() {
        m_server.reset();
        m_cups.reset();
    }

    // "Printer" (nothing) first, the system's printers, "PDF файл" last; a choice is saved at once.
    void selectorListsThePrintersAndSavesTheChoice() {
        if (!cupsReady())
            QSKIP(qPrintable(m_cups->problem()));
        startApp([](const QString&, AppContext& context) { return new SettingsDrawer(context); });
        auto* drawer = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QVERIFY(drawer);
        DropdownField* selector = drawer->printerSelector();
        QStringList entries;
        for (int i = 0; i < selector->count(); ++i)
            entries.append(selector->itemText(i));
        QCOMPARE(entries, (QStringList{"Printer", kPrinterName, "PDF файл"}));
        QCOMPARE(selector->shownText(), QStringLiteral("Printer"));
        QCOMPARE(tickets().chosenPrinter(), std::nullopt);

        selector->setCurrentIndex(2);
        Q_EMIT selector->activated(2);
        QCOMPARE(tickets().chosenPrinter(), std::optional<QString>(TicketPrinter::pdfChoice));
        QVERIFY(m_folder->preferenceFileContents().contains("printer=pdf"));
        selector->setCurrentIndex(1);
        Q_EMIT selector->activated(1);
        QCOMPARE(tickets().chosenPrinter(), std::optional<QString>(kPrinterName));

        // The next drawer shows the saved choice; "Printer" clears it.
        auto* again = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QCOMPARE(again->printerSelector()->shownText(), kPrinterName);
        again->printerSelector()->setCurrentIndex(0);
        Q_EMIT again->printerSelector()->activated(0);
        QCOMPARE(tickets().chosenPrinter(), std::nullopt);
    }

    // Both layouts carry every field; the paper decides which is drawn.
    void bothLayoutsCarryEveryField_data() {
        QTest::addColumn<QSizeF>("paperMm");
        QTest::addColumn<int>("layout");
        QTest::newRow("A5") << QSizeF(148, 210) << int(Ticket::Layout::a5);
        QTest::newRow("80 mm roll") << QSizeF(80, 297) << int(Ticket::Layout::roll80);
        QTest::newRow("A4 is drawn as A5") << QSizeF(210, 297) << int(Ticket::Layout::a5);
    }

    void bothLayoutsCarryEveryField() {
        QFETCH(QSizeF, paperMm);
        QFETCH(int, layout);
        QCOMPARE(int(Ticket::layoutFor(paperMm)), layout);
        const QString path = m_temporary.filePath(QStringLiteral("layout.pdf"));
        {
            QPdfWriter writer(path);
            writer.setResolution(300);
            writer.setPageSize(QPageSize(paperMm, QPageSize::Millimeter));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter(&writer);
            Ticket::Content content = sampleContent();
            content.confirmation = JournalMark{1234, QByteArray::fromHex("3fa9ff1b5e")};
            Ticket::paint(painter, QRectF(0, 0, writer.width(), writer.height()), writer.resolution(), content,
                          Ticket::Layout(layout));
        }
        const QString text = pdfText(path);
        QVERIFY2(missingFrom(text).isEmpty(), qPrintable(missingFrom(text).join(", ") + " in: " + text));
        // The journal's row of the confirmation: its number and the first 8 digits of its tag, read back as they
        // were written (no ligature makes the tag's "ff" one character, which a search would not find).
        QVERIFY2(text.contains(QStringLiteral("Журнал № 1234 · 3fa9ff1b")), qPrintable(text));
    }

    // Each weight's source is printed beside it, on both layouts: a weight a person typed (now, or at its first
    // weighing) always says so, and a weight the bridge measured never does.
    void theWeightsCarryTheirSources_data() {
        QTest::addColumn<QSizeF>("paperMm");
        QTest::addColumn<int>("unladedKind");
        QTest::addColumn<int>("fullKind");
        QTest::addColumn<bool>("typedAtFirstWeighing");
        QTest::addColumn<bool>("typedMark");
        using Kind = WeightSource::Kind;
        const QSizeF a5(148, 210);
        const QSizeF roll(80, 297);
        QTest::newRow("A5, both from the scale") << a5 << int(Kind::scale) << int(Kind::scale) << false << false;
        QTest::newRow("roll, both from the scale") << roll << int(Kind::scale) << int(Kind::scale) << false << false;
        QTest::newRow("A5, stored tare and first weighing")
            << a5 << int(Kind::storedTare) << int(Kind::firstWeighing) << false << false;
        QTest::newRow("roll, a typed full weight") << roll << int(Kind::scale) << int(Kind::typed) << false << true;
        QTest::newRow("A5, a typed unladed weight") << a5 << int(Kind::typed) << int(Kind::scale) << false << true;
        QTest::newRow("roll, a first weighing typed then")
            << roll << int(Kind::scale) << int(Kind::firstWeighing) << true << true;
    }

    void theWeightsCarryTheirSources() {
        QFETCH(QSizeF, paperMm);
        QFETCH(int, unladedKind);
        QFETCH(int, fullKind);
        QFETCH(bool, typedAtFirstWeighing);
        QFETCH(bool, typedMark);
        const QDateTime weighedAt(QDate(2024, 3, 5), QTime(7, 40), Qt::UTC);
        const auto sourceOf = [&](int kind) {
            switch (WeightSource::Kind(kind)) {
            case WeightSource::Kind::scale:
                return WeightSource::fromScale(weighedAt.addSecs(3600));
            case WeightSource::Kind::firstWeighing:
                return WeightSource::fromFirstWeighing(weighedAt, typedAtFirstWeighing);
            case WeightSource::Kind::storedTare:
                return WeightSource::fromStoredTare(weighedAt.addDays(-14));
            default:
                return WeightSource::typedByHand();
            }
        };
        Ticket::Content content = sampleContent();
        const Ticket::WeightSources sources{sourceOf(unladedKind), sourceOf(fullKind),
                                            typedMark && !typedAtFirstWeighing ? WeightSource::typedByHand()
                                                                               : WeightSource::computedNet()};
        content.sources = sources;
        const QString path = m_temporary.filePath(QStringLiteral("sources.pdf"));
        {
            QPdfWriter writer(path);
            writer.setResolution(300);
            writer.setPageSize(QPageSize(paperMm, QPageSize::Millimeter));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter(&writer);
            Ticket::paint(painter, QRectF(0, 0, writer.width(), writer.height()), writer.resolution(), content,
                          Ticket::layoutFor(paperMm));
        }
        const QString text = pdfText(path);
        QVERIFY2(missingFrom(text).isEmpty(), qPrintable(missingFrom(text).join(", ") + " in: " + text));
        for (const WeightSource& source : {sources.unladed, sources.full, sources.net})
            QVERIFY2(text.contains(source.ticketText()), qPrintable(source.ticketText() + " not in: " + text));
        QCOMPARE(text.contains(WeightSource::typedText), typedMark);
        // Without sources (a reprint from the list) nothing claims where the weights came from.
        QVERIFY(!Ticket::weights(sampleContent()).isEmpty());
        for (const Ticket::WeightLine& line : Ticket::weights(sampleContent()))
            QCOMPARE(line.source, QString());
    }

    // Through the real scheduler: the ticket reaches the queue, and the PDF the queue writes holds it all.
    void aTicketPrintedThroughCupsHoldsEveryField() {
        if (!cupsReady())
            QSKIP(qPrintable(m_cups->problem()));
#ifdef Q_OS_UNIX
        if (::geteuid() != 0)
            QSKIP("the cups-pdf backend runs only under a scheduler started as root");
#endif
        tickets().choosePrinter(kPrinterName);
        // cups-pdf names its files after the job and replaces one of the same name: new means written now.
        const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
        QSignalSpy printed(&tickets(), &TicketPrinter::printed);
        QSignalSpy failed(&tickets(), &TicketPrinter::failed);
        QVERIFY(tickets().print(sampleContent()));
        QTRY_COMPARE_WITH_TIMEOUT(printed.size() + failed.size(), 1, 30000);
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QCOMPARE(printed.first().first().toString(), kPrinterName);

        // The scheduler keeps the document it was given: the ticket as the terminal drew it.
        QStringList documents;
        QTRY_VERIFY_WITH_TIMEOUT(!(documents = m_cups->spooledDocuments()).isEmpty(), 30000);
        const QString text = pdfText(documents.constLast());
        QVERIFY2(missingFrom(text).isEmpty(), qPrintable(missingFrom(text).join(", ") + " in: " + text));

        // The queue wrote it out as a one-page PDF file.
        QString written;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QFileInfo& file :
                     QDir(cupsPdfFolder()).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files))
                    if (file.lastModified() >= started && file.size() > 0)
                        written = file.filePath();
                return !written.isEmpty();
            }(),
            30000);
        // The backend may still be writing it: read until the file is a whole PDF.
        QString pages;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QProcess info;
                info.start(QStringLiteral("pdfinfo"), {written});
                if (!info.waitForFinished(30000) || info.exitStatus() != QProcess::NormalExit || info.exitCode() != 0)
                    return false;
                pages = QString::fromUtf8(info.readAllStandardOutput());
                return pages.contains(QStringLiteral("Pages:"));
            }(),
            30000);
        // Not an empty page (about 2 KiB): the ticket's drawing is in it.
        const qint64 size = QFileInfo(written).size();
        QFile::remove(written);
        QVERIFY2(pages.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))), qPrintable(pages));
        QVERIFY2(size > 10000, qPrintable(QString::number(size)));
    }

    // A stopped queue, or a folder that cannot be written: the failure comes back with a reason.
    void aPrinterThatFailsSaysWhy() {
        // PDF files go to a folder that cannot be made; the other choices do not use it.
        TicketPrinter printer(m_services->preferences, QStringLiteral("/dev/null/tickets"));
        QSignalSpy failed(&printer, &TicketPrinter::failed);

        printer.choosePrinter(TicketPrinter::pdfChoice);
        QVERIFY(printer.print(sampleContent()));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY2(failed.last().first().toString().contains(QStringLiteral("/dev/null/tickets")),
                 qPrintable(failed.last().first().toString()));

        printer.choosePrinter(QStringLiteral("NoSuchPrinter"));
        QVERIFY(printer.print(sampleContent()));
        QTRY_COMPARE(failed.size(), 2);
        QVERIFY(failed.last().first().toString().contains(QStringLiteral("олдсонгүй")));

        if (!cupsReady())
            QSKIP(qPrintable(m_cups->problem()));
        QVERIFY(m_cups->setPrinterEnabled(kPrinterName, false));
        printer.choosePrinter(kPrinterName);
        QVERIFY(printer.print(sampleContent()));
        QTRY_COMPARE(failed.size(), 3);
        QVERIFY(m_cups->setPrinterEnabled(kPrinterName, true));
        QVERIFY(failed.last().first().toString().contains(QStringLiteral("зогссон")));
    }

    // Tickets asked for in a burst are drawn one after another, in order, each once; one that cannot print
    // does not hold up the ones after it. A printer that goes away with tickets waiting still draws them.
    void ticketsPrintInTheOrderAskedFor() {
        QStringList expected;
        // The third ticket's file cannot be written: a folder stands where it would go.
        const QString blocked = pdfFolder() + QStringLiteral("/ticket-000003-65f0c1a2b3c4d5e6f7a8b9c0.pdf");
        QVERIFY(QDir().mkpath(blocked));
        {
            TicketPrinter printer(m_services->preferences, pdfFolder());
            QSignalSpy done(&printer, &TicketPrinter::printed);
            QSignalSpy failed(&printer, &TicketPrinter::failed);
            printer.choosePrinter(TicketPrinter::pdfChoice);
            for (int n = 1; n <= 6; ++n) {
                Ticket::Content content = sampleContent();
                content.receipt.receiptNo = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
                QVERIFY(printer.print(content));
                if (n != 3)
                    expected.append(
                        pdfFolder() +
                        QStringLiteral("/ticket-%1-65f0c1a2b3c4d5e6f7a8b9c0.pdf").arg(content.receipt.receiptNo));
            }
            QTRY_COMPARE(done.size() + failed.size(), 6);
            QStringList paths;
            for (const QList<QVariant>& signal : std::as_const(done))
                paths.append(signal.first().toString());
            QCOMPARE(paths, expected);
            QCOMPARE(failed.size(), 1);
            QVERIFY2(failed.first().first().toString().contains(blocked),
                     qPrintable(failed.first().first().toString()));
            QCOMPARE(printer.pending(), 0);

            // Gone with two tickets asked for: both are still drawn before the printer is, each in a file of its own.
            QVERIFY(printer.print(sampleContent()));
            QVERIFY(printer.print(sampleContent()));
        }
        QCOMPARE(pdfFilesIn(pdfFolder()).size(), 7);
    }

    // After the server takes a receipt the ticket prints, without holding up the page; with no printer
    // chosen nothing prints. A failure shows its banner and the receipt stays sent.
    void aSentReceiptPrintsItsTicket_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("banner");
        QTest::newRow("PDF file") << TicketPrinter::pdfChoice << "Амжилттай";
        QTest::newRow("nothing chosen") << QString() << "Амжилттай";
        QTest::newRow("a printer that is gone") << "GonePrinter"
                                                << "Хэвлэж чадсангүй";
    }

    void aSentReceiptPrintsItsTicket() {
        QFETCH(QString, choice);
        QFETCH(QString, banner);
        tickets().choosePrinter(choice.isEmpty() ? std::nullopt : std::optional<QString>(choice));
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceipt()));
        startApp([](const QString&, AppContext& context) { return new ScalePage(context); });
        auto* page = qobject_cast<ScalePage*>(m_app->routeStack().push(QStringLiteral("scale")));
        QVERIFY(page && fillAsStored(*page));
        QSignalSpy printed(&m_app->tickets(), &TicketPrinter::printed);
        QSignalSpy ended(page, &ScalePage::submissionEnded);
        Form::confirm(*page);
        QVERIFY(ended.wait());
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(m_app->alertBanner().title(), QStringLiteral("Амжилттай"));
        if (choice == TicketPrinter::pdfChoice) {
            QTRY_COMPARE(printed.size(), 1);
            QCOMPARE(pdfFilesIn(pdfFolder()), QStringList{"ticket-000117-65f0c1a2b3c4d5e6f7a8b9c0.pdf"});
#ifdef Q_OS_UNIX
            // The ticket names the driver: its file is the owner's alone (a Unix file mode; a Windows file
            // follows its folder's access list).
            QCOMPARE(QFile::permissions(printed.first().first().toString()) &
                         ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
            // Nobody signed in on this screen, so the ticket names no operator; everything else is there as it was
            // weighed: the driver's name typed, not the reply's.
            const QString text = pdfText(printed.first().first().toString());
            QCOMPARE(missingFrom(text), (QStringList{"Бат", "operator1"}));
            QVERIFY2(text.contains(QStringLiteral("Bat")), qPrintable(text));
            // Every weight was typed into the form, and the ticket says so of each.
            QCOMPARE(text.count(WeightSource::typedText), 3);
            // It names the journal's row of the confirmation, and the journal records the ticket.
            Journal& journal = m_services->journal;
            const QList<JournalEntry> rows = journal.entries(1, 10);
            QCOMPARE(rows.size(), 3);
            QCOMPARE(rows.at(0).kind, QStringLiteral("receipt_confirmed"));
            QVERIFY2(text.contains(journal.markOf(1)->ticketText()), qPrintable(text));
            QCOMPARE(rows.at(2).kind, QStringLiteral("ticket_printed"));
            const Json printedRow = *JsonText::parse(rows.at(2).details.toUtf8());
            QVERIFY(printedRow.at("confirmationSeq") == Json(1));
            QVERIFY(printedRow.at("idempotencyKey") ==
                    JsonText::parse(rows.at(0).details.toUtf8())->at("idempotencyKey"));
            QCOMPARE(rows.at(2).plate, QStringLiteral("1234УБА"));
        } else {
            QVERIFY(holdsFor(200, [&] { return printed.isEmpty(); }));
            QVERIFY(pdfFilesIn(pdfFolder()).isEmpty());
        }
        QTRY_COMPARE(m_app->alertBanner().title(), banner);
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The ticket prints what was weighed (what the journal's confirmation holds), with the server's id and time
    // beside it: a reply that differs elsewhere does not put its own values on the driver's paper. A reply of
    // another receipt (other weights) is not this one's: the receipt waits, and no ticket is printed from it.
    void aTicketPrintsWhatWasWeighed_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("printedFromIt");
        QTest::newRow("another contract in the reply") << "contractNo" << 0 << true;
        QTest::newRow("another full weight in the reply") << "fullWeight" << 99000 << false;
        QTest::newRow("another net weight in the reply") << "totalWeight" << 90000 << false;
    }

    void aTicketPrintsWhatWasWeighed() {
        QFETCH(QString, key);
        QFETCH(int, value);
        QFETCH(bool, printedFromIt);
        tickets().choosePrinter(TicketPrinter::pdfChoice);
        Json reply = storedReceipt();
        if (key == QStringLiteral("contractNo"))
            reply["contractNo"] = "ГЭ-9999/999";
        else
            reply[key.toStdString()] = value;
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(201, reply));
        startApp([](const QString&, AppContext& context) { return new ScalePage(context); });
        auto* page = qobject_cast<ScalePage*>(m_app->routeStack().push(QStringLiteral("scale")));
        QVERIFY(page && fillAsStored(*page));
        QSignalSpy printed(&m_app->tickets(), &TicketPrinter::printed);
        QSignalSpy ended(page, &ScalePage::submissionEnded);
        Form::confirm(*page);
        QVERIFY(ended.wait());
        QCOMPARE(ended.first().first().toBool(), printedFromIt);
        if (!printedFromIt) {
            QCOMPARE(m_app->alertBanner().title(), ScalePage::keptTitle);
            QCOMPARE(m_app->outbox().entries().size(), 1);
            QCOMPARE(m_app->outbox().entries().first().lastError,
                     QStringLiteral("Серверийн хариу илгээсэн баримттай таарахгүй байна"));
            QVERIFY(holdsFor(500, [&] { return printed.isEmpty(); }));
            QVERIFY(pdfFilesIn(pdfFolder()).isEmpty());
            return;
        }
        QTRY_COMPARE(printed.size(), 1);
        const QString text = pdfText(printed.first().first().toString());
        QVERIFY2(text.contains(QStringLiteral("ГЭ-2024/001")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("ГЭ-9999/999")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("65f0c1a2b3c4d5e6f7a8b9c0")), qPrintable(text));
        for (const char* weight : {"15200 кг", "68400 кг", "53200 кг"})
            QVERIFY2(text.contains(QString::fromUtf8(weight)), qPrintable(text));
    }

    // With cameras playing, the server's taking a receipt keeps each camera's picture of that moment (mode 0600,
    // a camera without an address has none) and the first one is printed on the ticket.
    void aSentReceiptKeepsTheCamerasPictures() {
        m_services->preferences.setValue(QStringLiteral("cameraUrl0"),
                                         QStringLiteral("av://lavfi:testsrc2=size=320x180:rate=10"));
        m_services->preferences.setValue(QStringLiteral("cameraUrl2"),
                                         QStringLiteral("av://lavfi:testsrc=size=160x90:rate=10"));
        tickets().choosePrinter(TicketPrinter::pdfChoice);
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceipt()));
        startApp([](const QString&, AppContext& context) { return new ScalePage(context); });
        auto* page = qobject_cast<ScalePage*>(m_app->routeStack().push(QStringLiteral("scale")));
        QVERIFY(page);
        const QList<CameraCard*> cards = page->findChildren<CameraCard*>();
        QCOMPARE(cards.size(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(cards[0]->isPlaying() && cards[2]->isPlaying(), 20000);
        QVERIFY(!cards[1]->stream() && !cards[3]->stream());

        QVERIFY(Form::fill(*page, Form::validEntries()));
        QSignalSpy printed(&m_app->tickets(), &TicketPrinter::printed);
        Form::confirm(*page);
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, 15000);
        QCOMPARE(imagesIn(printed.first().first().toString()), 1);
        const QString id = QStringLiteral("65f0c1a2b3c4d5e6f7a8b9c0");
        const QString folder = m_services->paths.dataFolder + QStringLiteral("/snapshots/") + id;
        QTRY_COMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"camera0.jpg", "camera2.jpg"}));
#ifdef Q_OS_UNIX
        // A Unix file mode; a Windows file follows its folder's access list.
        for (const QString& name : {QStringLiteral("camera0.jpg"), QStringLiteral("camera2.jpg")})
            QCOMPARE(QFile::permissions(folder + QLatin1Char('/') + name),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
        QCOMPARE(QImage(folder + QStringLiteral("/camera2.jpg")).size(), QSize(160, 90));
        QDir(folder).removeRecursively();
    }

    // A receipt that waited in the outbox prints its ticket once the outbox delivers it: what was weighed, with
    // where each weight came from, the journal's row of its confirmation, and when it was weighed and delivered.
    void aDeliveredReceiptPrintsItsTicket() {
        tickets().choosePrinter(TicketPrinter::pdfChoice);
        m_server->setAnswer(kScalePath, ScriptedAnswer::text(503, ""));
        startApp([](const QString&, AppContext&) { return new QWidget; });
        const WeightSource scale = WeightSource::fromScale(QDateTime::currentDateTimeUtc());
        ReceiptSubmission submission(m_services->truck, m_services->outbox);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        QSignalSpy printed(&m_app->tickets(), &TicketPrinter::printed);
        submission.send(Form::bodyOf(storedEntries()), QStringLiteral("operator1"),
                        {{QStringLiteral("unladedWeight"), scale},
                         {QStringLiteral("fullWeight"), scale},
                         {QStringLiteral("totalWeight"), WeightSource::computedNet()}});
        QVERIFY(ended.wait());
        QCOMPARE(ended.first().first().value<ReceiptSubmission::Outcome>(), ReceiptSubmission::Outcome::kept);
        QVERIFY(holdsFor(200, [&] { return printed.isEmpty(); }));

        m_server->setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceipt()));
        m_services->outbox.setSignedInUser(QStringLiteral("operator1"));
        QTRY_VERIFY_WITH_TIMEOUT(m_services->outbox.entries().isEmpty(), 15000);
        QTRY_COMPARE(printed.size(), 1);
        const QString text = pdfText(printed.first().first().toString());
        for (const char* value : {"000117", "65f0c1a2b3c4d5e6f7a8b9c0", "1234УБА", "68400 кг", "15200 кг", "53200 кг",
                                  "Bat", "operator1", "Жигнэсэн цаг", "Илгээсэн цаг"})
            QVERIFY2(text.contains(QString::fromUtf8(value)),
                     qPrintable(QString::fromUtf8(value) + " not in: " + text));
        QVERIFY2(text.contains(scale.ticketText()), qPrintable(text));
        QVERIFY2(text.contains(WeightSource::computedText), qPrintable(text));
        QVERIFY2(text.contains(m_services->journal.markOf(1)->ticketText()), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("ХУУЛБАР")), qPrintable(text));
        QTRY_COMPARE(m_services->journal.entries(1, 10).last().kind, QStringLiteral("ticket_printed"));
    }

    // The row menu of the receipt list prints that receipt's ticket again.
    void aRowOfTheListPrintsAgain() {
        tickets().choosePrinter(TicketPrinter::pdfChoice);
        // This terminal confirmed the receipt and the server stored it.
        Journal& journal = m_services->journal;
        const WeightSource firstWeighing =
            WeightSource::fromFirstWeighing(QDateTime::currentDateTimeUtc().addSecs(-3600));
        const WeightSource scale = WeightSource::fromScale(QDateTime::currentDateTimeUtc());
        journal.append(
            Journal::Event::receiptConfirmed, QStringLiteral("operator1"),
            ReceiptSubmission::confirmedDetails(QStringLiteral("key-117"), Form::bodyOf(storedEntries()),
                                                {{QStringLiteral("unladedWeight"), firstWeighing},
                                                 {QStringLiteral("fullWeight"), scale},
                                                 {QStringLiteral("totalWeight"), WeightSource::computedNet()}}));
        journal.append(Journal::Event::delivered, QStringLiteral("operator1"),
                       Json{{"idempotencyKey", "key-117"}, {"serverId", "65f0c1a2b3c4d5e6f7a8b9c0"}});
        Json page = Json::object();
        page["rows"] = Json::array({storedReceipt()});
        page["count"] = 1;
        m_server->setAnswer(kListPath, ScriptedAnswer::json(200, page));
        startApp([](const QString&, AppContext& context) { return new ScaleListPage(context); });
        auto* list = qobject_cast<ScaleListPage*>(m_app->routeStack().push(QStringLiteral("list")));
        QVERIFY(list);
        QTRY_VERIFY(list->rowSource().receiptAt(0) != nullptr);
        auto* table = list->findChild<PaginatedDataTable*>(QStringLiteral("receiptTable"));
        QWidget* body = table->findChild<DataTableBody*>();
        QVERIFY(body);
        QTRY_VERIFY(table->cellRect(0, 1).isValid());
        const QPoint inRow = table->cellRect(0, 1).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, inRow, body->mapToGlobal(inRow));
        QCoreApplication::sendEvent(body, &menuEvent);
        QMenu* menu = list->rowMenu();
        QTRY_VERIFY((menu = list->rowMenu()) != nullptr);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().constFirst()->text(), ScaleListPage::reprintLabel);
        QSignalSpy printed(&m_app->tickets(), &TicketPrinter::printed);
        menu->actions().constFirst()->trigger();
        QTRY_COMPARE(printed.size(), 1);
        const QString text = pdfText(printed.first().first().toString());
        QVERIFY2(text.contains(QStringLiteral("000117")), qPrintable(text));
        QCOMPARE(imagesIn(printed.first().first().toString()), 0);
        // A copy, and says so; the weights' sources as the confirmation recorded them, and what was weighed (the
        // driver's name typed, not the reply's); the labels are the form's.
        QVERIFY2(text.contains(QStringLiteral("ХУУЛБАР")), qPrintable(text));
        for (const QString& source : {firstWeighing.ticketText(), scale.ticketText(), WeightSource::computedText})
            QVERIFY2(text.contains(source), qPrintable(source + " not in: " + text));
        QVERIFY2(text.contains(QStringLiteral("Bat")) && !text.contains(QStringLiteral("Бат")), qPrintable(text));
        for (const char* label : {"Худалдаалагч", "Нүүрсний төрөл", "Чиглэл", "Тээвэрлэгч"})
            QVERIFY2(text.contains(QString::fromUtf8(label)), label);
        for (const char* label : {"Нийлүүлэгч", "Бүтээгдэхүүн", "Маршрут", "Тээврийн компани"})
            QVERIFY2(!text.contains(QString::fromUtf8(label)), label);
        // The reprint names the confirmation too, and is recorded as a reprint of that receipt.
        QVERIFY2(text.contains(journal.markOf(1)->ticketText()), qPrintable(text));
        QTRY_COMPARE(journal.lastSeq(), qint64(3));
        const JournalEntry reprinted = journal.entries(3, 1).first();
        QCOMPARE(reprinted.kind, QStringLiteral("ticket_reprinted"));
        const Json reprintedDetails = *JsonText::parse(reprinted.details.toUtf8());
        QVERIFY(reprintedDetails.at("idempotencyKey") == Json("key-117"));
        QVERIFY(reprintedDetails.at("confirmationSeq") == Json(1));

        // Again, now that a camera's picture is kept for it: the picture is on the ticket.
        const QString picture = *m_services->cameras.snapshotPath(QStringLiteral("65f0c1a2b3c4d5e6f7a8b9c0"), 1);
        QVERIFY(QDir().mkpath(QFileInfo(picture).absolutePath()));
        QImage frame(320, 180, QImage::Format_RGB32);
        frame.fill(Qt::darkGreen);
        QVERIFY(frame.save(picture, "JPG"));
        QVERIFY(list->reprint(0));
        QTRY_COMPARE(printed.size(), 2);
        QCOMPARE(imagesIn(printed.last().first().toString()), 1);
        // A file of its own: the first copy is still there as it was.
        QVERIFY(printed.last().first().toString() != printed.first().first().toString());
        QCOMPARE(pdfText(printed.first().first().toString()), text);
        QDir(QFileInfo(picture).absolutePath()).removeRecursively();

        // With no printer chosen the operator is told where to choose one.
        tickets().choosePrinter(std::nullopt);
        QVERIFY(list->reprint(0));
        QCOMPARE(m_app->alertBanner().message(), ScaleListPage::noPrinterMessage);
        QVERIFY(!list->reprint(5));
    }
};

QTEST_MAIN(TestTickets)
#include "test_tickets.moc"
