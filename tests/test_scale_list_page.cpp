// The receipt list: its row source, and the page against the reference server.
#include "api/auth_api.h"
#include "pages/scale/table_row.h"
#include "platform/app_config.h"
#include "site_fixture.h"
#include "support/scale_list_support.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

const QString kOperator = QStringLiteral("operator");
const QByteArray kPassword = QByteArrayLiteral("weighbridge-7");
// Zero-based, so this is the fifth header; the row number is column 0.
constexpr int kPlateColumn = 4;

// The weights agree with each other: 68400 laden less 15200 unladen is 53200 net. The three
// differ, so a cell that shows the wrong weight is noticed.
Receipt sampleReceipt() {
    Receipt receipt;
    receipt.contractNo = QStringLiteral("ГЭ-2024/001");
    receipt.receiptNo = QStringLiteral("000017");
    receipt.receiptDate = QStringLiteral("2024-03-05");
    receipt.supplierName = QStringLiteral("Уурхай ХХК");
    receipt.buyerName = QStringLiteral("Худалдан авагч ХХК");
    receipt.productName = QStringLiteral("Коксжих нүүрс");
    receipt.routeName = QStringLiteral("Уурхай - Боомт");
    receipt.transportName = QStringLiteral("Тээвэр ХХК");
    receipt.vehiclePlateNo = QStringLiteral("1234УБА");
    receipt.trailerPlateNumbers = {QStringLiteral("1001ЧТ")};
    receipt.fullWeight = 68400;
    receipt.unladedWeight = 15200;
    receipt.totalWeight = 53200;
    receipt.driverName = QStringLiteral("Батбаяр Дорж");
    receipt.driverPhone = QStringLiteral("99112233");
    receipt.driverRegisterNo = QStringLiteral("УБ90010112");
    receipt.driverPdlNumber = QStringLiteral("40123");
    receipt.createdAt = QStringLiteral("2024-03-05T23:30:00.000Z");
    return receipt;
}

// Makes a fetched page without a server. The receipts differ just in receiptNo, counted from 0,
// and `count` is passed on as given: std::nullopt stands for a reply that had no count.
Result resultOf(int receipts, std::optional<qint64> count) {
    Result result;
    for (int number = 0; number < receipts; ++number) {
        Receipt receipt = sampleReceipt();
        receipt.receiptNo = QString::number(number);
        result.rows.push_back(receipt);
    }
    result.count = count;
    return result;
}

// The fields of the `number`th receipt stored in a test; its plate tells it apart.
ReceiptFields storedFields(int number) {
    // Values are derived from `number` so that rows can be told apart. Number 7 gives receipt
    // "000007", plate "1007УБА", 15070 unladen, 68175 laden and 53105 net.
    ReceiptFields fields;
    fields.contractNo = QStringLiteral("ГЭ-2024/001");
    fields.receiptNo = QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
    fields.receiptDate = QStringLiteral("2024-03-05");
    fields.supplierName = QStringLiteral("Уурхай ХХК");
    fields.buyerName = QStringLiteral("Худалдан авагч ХХК");
    fields.productName = number % 2 ? QStringLiteral("Коксжих нүүрс") : QStringLiteral("Эрчим хүчний нүүрс");
    fields.routeName = QStringLiteral("Уурхай - Боомт");
    fields.transportName = QStringLiteral("Тээвэр ХХК");
    fields.vehiclePlateNo = QStringLiteral("%1УБА").arg(1000 + number);
    fields.trailerPlateNumbers = {QStringLiteral("%1ЧТ").arg(2000 + number)};
    fields.unladedWeight = 15000 + number * 10;
    fields.fullWeight = 68000 + number * 25;
    fields.totalWeight = fields.fullWeight - fields.unladedWeight;
    fields.driverName = number % 3 ? QStringLiteral("Батбаяр Дорж") : QStringLiteral("Энхтуяа Гантулга");
    fields.driverPhone = QStringLiteral("99112233");
    fields.driverRegisterNo = QStringLiteral("УБ9001%1").arg(number, 4, 10, QLatin1Char('0'));
    fields.driverPdlNumber = QStringLiteral("%1").arg(40000 + number);
    return fields;
}

// Has to use the same formula as the plate in storedFields, since the page tests find out which
// receipt a row shows by comparing plates.
QString plateOf(int number) {
    return QStringLiteral("%1УБА").arg(1000 + number);
}

} // namespace

// Runs in two parts: the row source alone, fed with results made by hand, and then the whole page
// against a site that answers real requests. The site and the access token are shared by the
// tests, while the host and the log capture are made anew for each one. Page tests store receipts
// first, then show the page and wait on the log for the reply before they look at cells.
class TestScaleListPage final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<SiteFixture> m_site;
    // Obtained once in initTestCase and given to each new host in init, so the tests need no login
    // of their own.
    QString m_token;
    // Stored receipts are recorded under this user; storeReceipts passes it to the database.
    qint64 m_operatorId = 0;
    std::unique_ptr<ListPageHost> m_host;
    std::unique_ptr<LogCapture> m_log;

    // Stores `count` receipts, oldest first; the server lists the newest first.
    void storeReceipts(int count) {
        // The clock moves on after each receipt, so no two share a creation time and the
        // newest-first order is definite. With a count of 35, number 34 is listed first and number
        // 0 last, and the clock ends one step past the newest.
        for (int number = 0; number < count; ++number) {
            m_site->database().addReceipt(storedFields(number), m_operatorId, m_site->now());
            m_site->advanceClock(1);
        }
    }

    bool loaded(int fetches) {
        // Counts replies in the log captured since init, so `fetches` is the running total of the
        // test and not the number since the last call. More replies than asked for also pass; a
        // test that needs an exact number compares handledReplies itself. Refused requests count
        // too.
        return QTest::qWaitFor([&] { return handledReplies(*m_log) >= fetches; });
    }

    static void clickPageButton(PaginatedDataTable& table, const char* name) {
        // The buttons are looked up by object name, "nextPage" or "previousPage". The click
        // returns before the reply is handled, so callers wait with loaded afterwards.
        QTest::mouseClick(table.findChild<QToolButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() {
        // The run folders are redirected before the site or a host exists.
        QVERIFY(isolateRunFolders(m_temporary));
        m_site = std::make_unique<SiteFixture>();

        m_site->addUser(kOperator, kPassword);
        m_operatorId = m_site->database().findUser(kOperator)->id;
        // A host just for the login; it goes away at the end of this function, and what remains of
        // it is the token.
        ListPageHost signingIn(m_site->baseAddress());
        FormValues values;
        values.insert(QStringLiteral("username"), kOperator);
        values.insert(QStringLiteral("password"), QString::fromLatin1(kPassword));
        const Outcome<QString> login = awaitOutcome(signingIn.services().auth.login(values));
        // Has to come before the value is read, because a failed login leaves no token to take.
        QVERIFY2(!login.failed(), qPrintable(login.errorText()));
        m_token = *login.value;
    }

    void init() {
        m_host = std::make_unique<ListPageHost>(m_site->baseAddress());
        // The host is new in each test, so it has to be given the token again before the page can
        // fetch.
        QVERIFY(!awaitOutcome(m_host->services().users.setAccessToken(m_token)).failed());
        m_site->removeAllReceipts();
        // Started last, so that the reply count begins at zero for the test and leaves out the
        // setup above.
        m_log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        // Taken down in the reverse order of init: the capture goes before the host.
        m_log.reset();
        m_host.reset();
    }

    // The hosts talk to this site, so it outlives them and goes after the last cleanup.
    void cleanupTestCase() { m_site.reset(); }

    // The row source on its own.

    void headersAreAsWritten() {
        // Titles repeat: the register number, name and licence group stands three times, and a
        // fourth name follows. A column can therefore be identified by its index but not by its
        // title, which is why the other tests use numbers.
        const QStringList expected = {"#",
                                      "Ачаагүй жин",
                                      "Ачаатай жин",
                                      "Цэвэр жин",
                                      "Улсын дугаар",
                                      "Жолооч",
                                      "Регистрийн дугаар",
                                      "Овог нэр",
                                      "Үнэмлэх(PDL)",
                                      "Регистрийн дугаар",
                                      "Овог нэр",
                                      "Үнэмлэх(PDL)",
                                      "Регистрийн дугаар",
                                      "Овог нэр",
                                      "Үнэмлэх(PDL)",
                                      "Овог нэр",
                                      "Нүүрсний төрөл",
                                      "Огноо"};
        QCOMPARE(TableRow::headers(), expected);
    }

    // One data row for each of the eighteen columns. The expected texts come from sampleReceipt,
    // apart from "#", which comes from the row's place in the table.
    void cellsShowWhatTheirHeadersName_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        const QString driver = QStringLiteral("Батбаяр Дорж");
        const QString registerNo = QStringLiteral("УБ90010112");
        const QString licence = QStringLiteral("40123");
        QTest::newRow("#") << 0 << "43" << 100;
        QTest::newRow("unladen weight") << 1 << "15200" << 100;
        QTest::newRow("laden weight") << 2 << "68400" << 100;
        QTest::newRow("net weight") << 3 << "53200" << 100;
        QTest::newRow("plate") << 4 << "1234УБА" << 100;
        QTest::newRow("driver") << 5 << driver << 100;
        // The loop takes columns 6 to 14, three for each group, and leaves 15 for the fourth name.
        // The groups show the same driver; the one difference is the width of the licence in the
        // third group, 300 instead of 100.
        int column = 6;
        for (int group = 1; group <= 3; ++group) {
            const int width = group == 3 ? 300 : 100;
            QTest::addRow("register number %d", group) << column++ << registerNo << 100;
            QTest::addRow("full name %d", group) << column++ << driver << 100;
            QTest::addRow("licence %d", group) << column++ << licence << width;
        }
        QTest::newRow("full name 4") << 15 << driver << 300;
        QTest::newRow("coal type") << 16 << "Коксжих нүүрс" << 300;
        QTest::newRow("date") << 17 << "2024-03-05" << 0;
    }

    void cellsShowWhatTheirHeadersName() {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(int, width);
        Result result;
        result.rows = {sampleReceipt()};
        // The page starts at table index 42, so getRow(42) has to return the first receipt of the
        // result, and its number cell reads 43.
        const TableRow source(result, 42);
        const std::optional<DataTableRow> row = source.getRow(42);
        QVERIFY(row);
        // Checked before the cells are indexed, so a missing column fails the test instead of
        // reading past the end.
        QCOMPARE(row->cells.size(), size_t(18));
        QCOMPARE(row->cells[size_t(column)].lines, QStringList{text});
        QCOMPARE(row->cells[size_t(column)].width, width);
    }

    // A time with an offset is moved to UTC before its date is taken: 01:00+08:00 is 17:00 the day
    // before, and 23:30-05:00 is 04:30 the day after. In the leap year 2024, 1 March 03:00+09:00
    // falls on 29 February. A time without a zone keeps its written date, and text that is no
    // timestamp comes back unchanged.
    void dateOfTheReceipt_data() {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("date");
        QTest::newRow("UTC") << "2024-03-05T23:30:00Z"
                             << "2024-03-05";
        QTest::newRow("UTC with milliseconds") << "2024-03-05T23:30:00.123Z"
                                               << "2024-03-05";
        QTest::newRow("ahead of UTC, the day before") << "2024-03-05T01:00:00+08:00"
                                                      << "2024-03-04";
        QTest::newRow("behind UTC, the day after") << "2024-03-05T23:30:00-05:00"
                                                   << "2024-03-06";
        QTest::newRow("offset, same day") << "2024-03-05T12:00:00+08:00"
                                          << "2024-03-05";
        QTest::newRow("no zone, as written") << "2024-03-05T23:30:00"
                                             << "2024-03-05";
        QTest::newRow("no zone, just after midnight") << "2024-03-05T00:00:01.500"
                                                      << "2024-03-05";
        QTest::newRow("year end in UTC") << "2024-12-31T23:59:59.999Z"
                                         << "2024-12-31";
        QTest::newRow("leap day across an offset") << "2024-03-01T03:00:00+09:00"
                                                   << "2024-02-29";
        QTest::newRow("date only") << "2024-03-05"
                                   << "2024-03-05";
        QTest::newRow("not a timestamp") << "yesterday"
                                         << "yesterday";
        QTest::newRow("empty") << ""
                               << "";
    }

    void dateOfTheReceipt() {
        QFETCH(QString, createdAt);
        QFETCH(QString, date);
        QCOMPARE(TableRow::dateOf(createdAt), date);
    }

    // A count from the server is the total, unless the page reaches further: 30 rows from index 30
    // with a count of 30 give 60. Without a count the total is an approximate 50, even when the
    // fetched rows go up to index 99. In the last column, -1 means that there is no row to look
    // at.
    void rowSourceMapsTheTableIndexToTheFetchedPage_data() {
        QTest::addColumn<int>("receipts");
        QTest::addColumn<qint64>("count"); // -1: the reply had none
        QTest::addColumn<qint64>("firstRowIndex");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<bool>("approximate");
        QTest::addColumn<int>("firstIndexWithRow");

        QTest::newRow("first page, counted") << 12 << qint64(12) << qint64(0) << 12 << false << 0;
        QTest::newRow("first page, not counted") << 12 << qint64(-1) << qint64(0) << 50 << true << 0;
        QTest::newRow("third page of 30") << 30 << qint64(95) << qint64(60) << 95 << false << 60;
        QTest::newRow("second page of 50, not counted") << 50 << qint64(-1) << qint64(50) << 50 << true << 50;
        QTest::newRow("count that covers only the page") << 30 << qint64(30) << qint64(30) << 60 << false << 30;
        QTest::newRow("empty page, counted") << 0 << qint64(0) << qint64(0) << 0 << false << -1;
    }

    void rowSourceMapsTheTableIndexToTheFetchedPage() {
        QFETCH(int, receipts);
        QFETCH(qint64, count);
        QFETCH(qint64, firstRowIndex);
        QFETCH(int, rowCount);
        QFETCH(bool, approximate);
        QFETCH(int, firstIndexWithRow);

        // The data column cannot hold an empty optional, so a negative count is turned into
        // std::nullopt here.
        const TableRow source(resultOf(receipts, count < 0 ? std::nullopt : std::optional<qint64>(count)),
                              firstRowIndex);
        QCOMPARE(source.rowCount(), rowCount);
        QCOMPARE(source.isRowCountApproximate(), approximate);
        QCOMPARE(source.selectedRowCount(), 0);
        // Indexes just outside the fetched page have no row. For 30 receipts from index 60 these
        // are 59 and 90; on a first page the lower one is -1, which must be accepted as well.
        QVERIFY(!source.getRow(int(firstRowIndex) - 1));
        QVERIFY(!source.getRow(int(firstRowIndex) + receipts));
        if (firstIndexWithRow >= 0) {
            const std::optional<DataTableRow> first = source.getRow(firstIndexWithRow);
            QVERIFY(first);
            // Row numbers are one more than the table index and go on across pages: the third page
            // of 30 begins with 61 and ends with 90.
            QCOMPARE(first->cells[0].lines.first(), QString::number(firstIndexWithRow + 1));
            QCOMPARE(source.getRow(firstIndexWithRow + receipts - 1)->cells[0].lines.first(),
                     QString::number(firstIndexWithRow + receipts));
        }
    }

    void beforeAnyFetchTheTotalIsAboutFifty() {
        // The default result holds a count of 0, yet the total is an estimate of 50. A table that
        // waits for its first reply thus differs from one known to be empty, whose total is
        // exactly 0.
        const TableRow empty;
        QCOMPARE(empty.rowCount(), 50);
        QVERIFY(empty.isRowCountApproximate());
        QVERIFY(!empty.getRow(0));
        QCOMPARE(empty.result().count, std::optional<qint64>(0));
        QVERIFY(empty.result().rows.empty());
    }

    // The page against the reference server.

    void firstFetchShowsPageOneOfThirty() {
        // Five more than a page holds, so that a second page has to be offered.
        storeReceipts(35);
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QCOMPARE(table.title(), QStringLiteral("Хэмжилтийн түүх"));
        // One letter stands for each row: 'd' for a receipt, 'p' for progress marks and 'b' for a
        // blank row. Before the page is shown there is one progress row and 29 blank ones.
        QCOMPARE(rowKinds(table), "p" + repeated('b', 29));
        QCOMPARE(table.rangeText(), QStringLiteral("1–30 of about 50"));

        QVERIFY(showPage(*page));
        QVERIFY(loaded(1));
        // The thirty newest receipts: page 1 with a limit of 30.
        QCOMPARE(rowKinds(table), repeated('d', 30));
        for (int position = 0; position < 30; ++position) {
            QCOMPARE(cellText(table, position, 0), QString::number(position + 1));
            // Newest first: position 0 holds receipt 34 and position 29 holds receipt 5. Receipts
            // 4 to 0 are left for the next page.
            QCOMPARE(cellText(table, position, kPlateColumn), plateOf(34 - position));
        }
        // storeReceipts moves the clock on after the last receipt, so the newest one was made a
        // second before the site's present time.
        QCOMPARE(cellText(table, 0, 17), m_site->now().addSecs(-1).date().toString(QStringLiteral("yyyy-MM-dd")));
        QCOMPARE(table.rangeText(), QStringLiteral("1–30 of 35"));
        QVERIFY(table.findChild<QToolButton*>(QStringLiteral("nextPage"))->isEnabled());
        QCOMPARE(page->rowSource().result().rows.size(), size_t(30));
        // loaded accepts extra replies, so this line is what proves that showing the page fetches
        // once.
        QCOMPARE(handledReplies(*m_log), 1);
    }

    void fiftyRowsPerPage() {
        storeReceipts(35);
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        QVERIFY(loaded(1));

        auto* rowsPerPage = table.findChild<QComboBox*>(QStringLiteral("rowsPerPage"));
        rowsPerPage->setFocus();
        // The Down key picks the next entry of the box, from 30 to 50, as a user would, and this
        // starts the second fetch.
        QTest::keyClick(rowsPerPage, Qt::Key_Down);
        QCOMPARE(rowsPerPage->currentText(), QStringLiteral("50"));
        QVERIFY(loaded(2));
        // Page 1 with a limit of 50: every receipt, the newest first, then blank rows up to 50.
        QCOMPARE(rowKinds(table), repeated('d', 35) + repeated('b', 15));
        QCOMPARE(cellText(table, 0, kPlateColumn), plateOf(34));
        QCOMPARE(cellText(table, 34, kPlateColumn), plateOf(0));
        QCOMPARE(cellText(table, 34, 0), QStringLiteral("35"));
        QCOMPARE(table.rangeText(), QStringLiteral("1–35 of 35"));
        QVERIFY(!table.findChild<QToolButton*>(QStringLiteral("nextPage"))->isEnabled());
    }

    void twelveReceipts() {
        storeReceipts(12);
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        // Twelve receipts and 18 blank rows fill the page of 30.
        QVERIFY(loaded(1));
        // The server counts its receipts, so the table knows there are no more: blank rows, not progress marks.
        QCOMPARE(rowKinds(table), repeated('d', 12) + repeated('b', 18));
        for (int position = 0; position < 12; ++position)
            QCOMPARE(cellText(table, position, 0), QString::number(position + 1));
        QCOMPARE(table.rangeText(), QStringLiteral("1–12 of 12"));
        QVERIFY(!table.findChild<QToolButton*>(QStringLiteral("nextPage"))->isEnabled());
    }

    void noReceipts() {
        // init has removed the receipts of the earlier tests, so nothing is stored. The server's
        // count of 0 makes the total exact, which leaves blank rows without a progress row and the
        // range "0–0".
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        QVERIFY(loaded(1));
        QCOMPARE(rowKinds(table), repeated('b', 30));
        QCOMPARE(table.rangeText(), QStringLiteral("0–0 of 0"));
    }

    void secondPageShowsTheSecondPage() {
        // Numbers 64 to 35 fill the first page, 34 to 5 the second, and 4 to 0 the third.
        storeReceipts(65);
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        QVERIFY(loaded(1));

        clickPageButton(table, "nextPage");
        // The table moves to the new page on the click itself, before its reply is awaited.
        QCOMPARE(table.firstRowIndex(), 30);
        QVERIFY(loaded(2));
        QCOMPARE(rowKinds(table), repeated('d', 30));
        for (int position = 0; position < 30; ++position) {
            QCOMPARE(cellText(table, position, 0), QString::number(31 + position));
            QCOMPARE(cellText(table, position, kPlateColumn), plateOf(34 - position));
        }
        QCOMPARE(table.rangeText(), QStringLiteral("31–60 of 65"));

        clickPageButton(table, "nextPage");
        QVERIFY(loaded(3));
        QCOMPARE(rowKinds(table), repeated('d', 5) + repeated('b', 25));
        // The fifth row is the oldest receipt, number 0, and the last one there is.
        QCOMPARE(cellText(table, 4, kPlateColumn), plateOf(0));
        QCOMPARE(table.rangeText(), QStringLiteral("61–65 of 65"));
        QVERIFY(!table.findChild<QToolButton*>(QStringLiteral("nextPage"))->isEnabled());

        // Two clicks with no wait between them start the fourth and fifth fetch. The test waits
        // for both replies and then expects the rows of the first page, the one the table ended
        // on.
        clickPageButton(table, "previousPage");
        clickPageButton(table, "previousPage");
        QVERIFY(loaded(5));
        QCOMPARE(table.firstRowIndex(), 0);
        QCOMPARE(cellText(table, 0, kPlateColumn), plateOf(64));
    }

    void aFailedFetchKeepsTheProgressRow() {
        storeReceipts(3);
        // Without an accepted token the server refuses the list.
        QVERIFY(!awaitOutcome(m_host->services().users.removeAccessToken()).failed());
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        QVERIFY(loaded(1));
        // The reply can be counted before the page has logged its failure, so this check is
        // repeated until the message appears.
        QTRY_VERIFY(m_log->contains(QStringLiteral("Receipt list: the page was not loaded")));
        QVERIFY(m_log->contains(QStringLiteral("GET => ")));
        QCOMPARE(rowKinds(table), "p" + repeated('b', 29));
        QCOMPARE(table.rangeText(), QStringLiteral("1–30 of about 50"));

        // Nothing retries on its own; the next paging action fetches again.
        QVERIFY(!awaitOutcome(m_host->services().users.setAccessToken(m_token)).failed());
        // A larger page is chosen as the paging action because it stays on page one, where the
        // three receipts are: 3 rows and 47 blank ones make 50.
        auto* rowsPerPage = table.findChild<QComboBox*>(QStringLiteral("rowsPerPage"));
        rowsPerPage->setFocus();
        QTest::keyClick(rowsPerPage, Qt::Key_Down);
        QVERIFY(loaded(2));
        QCOMPARE(rowKinds(table), repeated('d', 3) + repeated('b', 47));
    }

    void theListDroppedMidFetch() {
        storeReceipts(12);
        auto page = m_host->makePage();
        // Turns null when the table is destroyed, which shows below that the table goes away with
        // its page.
        QPointer<PaginatedDataTable> table = receiptTable(page.get());
        // The request is on its way; its reply can only arrive once the event loop runs again.
        QCoro::Task<void> load = page->loadData(1, 30);
        // Destroys the page while loadData is suspended. The task belongs to the test, so it can
        // still be awaited.
        page.reset();
        QVERIFY(!table);
        const Outcome<void> outcome = awaitOutcome(std::move(load));
        // The load has to end without an error although the page it was meant for is gone.
        QVERIFY2(!outcome.failed(), qPrintable(outcome.errorText()));
        QCOMPARE(handledReplies(*m_log), 1);
    }
};

QTEST_MAIN(TestScaleListPage)
#include "test_scale_list_page.moc"
