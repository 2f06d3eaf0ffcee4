// The receipt list against a scripted server: the exact queries it sends, replies without a count, replies
// that arrive out of order, and failures.
#include "platform/app_config.h"
#include "platform/log.h"
#include "support/scale_list_support.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <nlohmann/json.hpp>

// Runs the receipt list's real fetching and paging against a scripted server and checks three
// things together: the query each action sends, the table's rows and range text, and the lines
// written to the log. Each test scripts an answer, makes and usually shows a page, then waits
// until the expected number of replies is handled before looking at the table. The server lives
// for the whole run, while the page host and log capture are renewed per test, so request and
// reply counts start from zero each time. ScriptedAnswer is declared a metatype because the data
// tables carry it in columns that QFETCH reads.
Q_DECLARE_METATYPE(ScriptedAnswer)

namespace {

const QString kReceipts = QStringLiteral("/sca/api/truck/receipt");

// Builds one complete receipt whose only varying parts are the id, receipt number and plate.
// Number 5 gives "id-5", "R-5" and "1005УБА", so a plate read from the table tells which scripted
// receipt landed in that row.
Json servedReceipt(int number) {
    Json receipt = jsonOf(R"({"_id": "", "contractNo": "C-1", "receiptNo": "", "receiptDate": "2024-03-05",
        "supplierName": "S", "buyerName": "B", "productName": "Коксжих нүүрс", "routeName": "Rt",
        "transportName": "T", "vehiclePlateNo": "", "trailerPlateNumbers": [], "fullWeight": 68400,
        "unladedWeight": 15200, "totalWeight": 53200, "containerNumbers": [], "driverName": "Bat",
        "driverPhone": "99", "driverRegisterNo": "УБ90010112", "driverPdlNumber": "40123",
        "createdAt": "2024-03-05T23:30:00Z", "updatedAt": "2024-03-05T23:30:00Z"})");
    receipt["_id"] = "id-" + std::to_string(number);
    receipt["receiptNo"] = "R-" + std::to_string(number);
    receipt["vehiclePlateNo"] = std::to_string(1000 + number) + "УБА";
    return receipt;
}

// A page of `rows` receipts whose plates start at 1000 + `first`; "count" left out when none.
ScriptedAnswer pageAnswer(int first, int rows, std::optional<int> count = std::nullopt) {
    Json body = Json::object();
    body["rows"] = Json::array();
    for (int number = first; number < first + rows; ++number)
        body["rows"].push_back(servedReceipt(number));
    // Tests whether a count was given, not its value: a count of 0 is still written to the body,
    // which the "none" case needs to differ from a reply without a count.
    if (count)
        body["count"] = *count;
    return ScriptedAnswer::json(200, body);
}

constexpr int kPlateColumn = 4;

// Must build the same text as the plate in servedReceipt, since the tests compare table cells
// against it.
QString plateOf(int number) {
    return QString::number(1000 + number) + QStringLiteral("УБА");
}

} // namespace

class TestScaleListPaging final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedServer> m_server;
    QTemporaryDir m_temporary;
    std::unique_ptr<ListPageHost> m_host;
    std::unique_ptr<LogCapture> m_log;

    QList<std::pair<QString, QString>> lastQuery() const { return m_server->requests().last().query; }

    // Waits until every request the server received has been answered and handled.
    bool allAnswered(int requests) {
        // The argument is the total since init(), not the number of new requests. Arrival is
        // awaited first, then handling, as counted from the log capture. The final equality fails
        // the wait when the page sent more requests than expected.
        if (!QTest::qWaitFor([&] { return m_server->requests().size() >= requests; }))
            return false;
        return QTest::qWaitFor([&] { return handledReplies(*m_log) >= requests; }) &&
               m_server->requests().size() == requests;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(isolateRunFolders(m_temporary));
        m_server = std::make_unique<ScriptedServer>();
    }

    void init() {
        m_host = std::make_unique<ListPageHost>(m_server->baseAddress());
        // A fresh capture makes handledReplies start at zero, in step with the request list
        // cleared below.
        m_log = std::make_unique<LogCapture>();
        // The server outlives each test, so answers and requests left by the previous one have to
        // go before a page is made.
        m_server->clearAnswers();
        m_server->clearRequests();
    }

    void cleanup() {
        m_log.reset();
        m_host.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    void firstFetchAsksForPageOneOfThirty() {
        m_server->setAnswer(kReceipts, pageAnswer(0, 12));
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QCOMPARE(rowKinds(table), "p" + repeated('b', 29));
        // Making the page has sent nothing so far; the one request counted below comes after it is
        // shown.
        QVERIFY(m_server->requests().isEmpty());

        QVERIFY(showPage(*page));
        QVERIFY(allAnswered(1));
        const RecordedRequest& request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, kReceipts);
        const QList<std::pair<QString, QString>> query = {{QStringLiteral("offset[page]"), QStringLiteral("1")},
                                                          {QStringLiteral("offset[limit]"), QStringLiteral("30")}};
        QCOMPARE(request.query, query);
        QVERIFY(request.body.isEmpty());

        // Without a count from the server the total stays an estimate: the receipts, one row of progress
        // marks, blank rows.
        QCOMPARE(rowKinds(table), repeated('d', 12) + "p" + repeated('b', 17));
        for (int position = 0; position < 12; ++position) {
            // The first column counts from one while scripted receipts count from zero: position 0
            // shows "1" and plate "1000УБА".
            QCOMPARE(cellText(table, position, 0), QString::number(position + 1));
            QCOMPARE(cellText(table, position, kPlateColumn), plateOf(position));
        }
        QCOMPARE(table.rangeText(), QStringLiteral("1–30 of about 50"));
        QVERIFY(table.findChild<QToolButton*>(QStringLiteral("nextPage"))->isEnabled());
        QVERIFY(!table.findChild<QToolButton*>(QStringLiteral("previousPage"))->isEnabled());
    }

    // "more" moves the rows-per-page box one entry down, from 30 to 50 to 100. The expected first
    // number is (page - 1) * limit + 1, so page 3 of 30 starts at 61 and page 2 of 50 at 51.
    void pagingSendsThePageNumber_data() {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("pageSent");
        QTest::addColumn<QString>("limitSent");
        QTest::addColumn<QString>("firstNumber");
        QTest::addColumn<int>("shownRows");

        QTest::newRow("next") << QStringList{"next"} << "2"
                              << "30"
                              << "31" << 30;
        QTest::newRow("next twice") << QStringList{"next", "next"} << "3"
                                    << "30"
                                    << "61" << 30;
        // Going back is expected to ask the server again: two actions after the first fetch make
        // three requests, the last for page 1.
        QTest::newRow("next, previous") << QStringList{"next", "previous"} << "1"
                                        << "30"
                                        << "1" << 30;
        QTest::newRow("50 per page") << QStringList{"more"} << "1"
                                     << "50"
                                     << "1" << 50;
        QTest::newRow("50 per page, next") << QStringList{"more", "next"} << "2"
                                           << "50"
                                           << "51" << 50;
        QTest::newRow("next, then 100 per page") << QStringList{"next", "more", "more"} << "1"
                                                 << "100"
                                                 << "1" << 100;
    }

    void pagingSendsThePageNumber() {
        QFETCH(QStringList, actions);
        QFETCH(QString, pageSent);
        QFETCH(QString, limitSent);
        QFETCH(QString, firstNumber);
        QFETCH(int, shownRows);

        // The same receipts 0 to 29 answer every request, whatever page is asked for. The plates
        // therefore stay the same in all cases, and only the number column shows which page the
        // table believes it is on.
        m_server->setAnswer(kReceipts, pageAnswer(0, 30));
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        QVERIFY(allAnswered(1));

        auto* rowsPerPage = table.findChild<QComboBox*>(QStringLiteral("rowsPerPage"));
        // Each action's page is answered before the next action: two requests under way at once may reach the
        // server in either order (the client holds several connections), and the last one it saw is checked.
        int requests = 1;
        for (const QString& action : actions) {
            if (action == QLatin1String("more")) {
                rowsPerPage->setFocus();
                QTest::keyClick(rowsPerPage, Qt::Key_Down);
            } else {
                // The action's name completes the button's object name: "next" finds "nextPage",
                // "previous" finds "previousPage".
                QTest::mouseClick(table.findChild<QToolButton*>(action + QStringLiteral("Page")), Qt::LeftButton);
            }
            QVERIFY(allAnswered(++requests));
        }
        const QList<std::pair<QString, QString>> query = {{QStringLiteral("offset[page]"), pageSent},
                                                          {QStringLiteral("offset[limit]"), limitSent}};
        QCOMPARE(lastQuery(), query);

        // The answer's receipts fill the page shown, numbered by their place in the whole table.
        QCOMPARE(table.shownRowCount(), shownRows);
        QCOMPARE(cellText(table, 0, 0), firstNumber);
        QCOMPARE(cellText(table, 0, kPlateColumn), plateOf(0));
        QCOMPARE(cellText(table, 29, kPlateColumn), plateOf(29));
        // The server sends 30 receipts even when more are asked for. With 50 rows shown, 30
        // receipts, 1 progress row and 19 blanks fill the page; with exactly 30 nothing is left
        // over.
        const QString rest = shownRows > 30 ? QStringLiteral("p") + repeated('b', shownRows - 31) : QString();
        QCOMPARE(rowKinds(table), repeated('d', 30) + rest);
    }

    void theServersCountIsTheTotal_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("range");
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<QString>("kinds");

        QTest::newRow("12 of 12") << 12 << 12 << "1–12 of 12" << false << repeated('d', 12) + repeated('b', 18);
        QTest::newRow("30 of 95") << 30 << 95 << "1–30 of 95" << true << repeated('d', 30);
        QTest::newRow("30 of 30") << 30 << 30 << "1–30 of 30" << false << repeated('d', 30);
        QTest::newRow("none") << 0 << 0 << "0–0 of 0" << false << repeated('b', 30);
        // A count smaller than the rows delivered is not believed: 5 receipts with a count of 3
        // give a total of 5.
        QTest::newRow("count short of the rows")
            << 5 << 3 << "1–5 of 5" << false << repeated('d', 5) + repeated('b', 25);
    }

    void theServersCountIsTheTotal() {
        QFETCH(int, rows);
        QFETCH(int, count);
        QFETCH(QString, range);
        QFETCH(bool, nextEnabled);
        QFETCH(QString, kinds);

        m_server->setAnswer(kReceipts, pageAnswer(0, rows, count));
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        QVERIFY(allAnswered(1));
        QCOMPARE(table.rangeText(), range);
        QCOMPARE(table.findChild<QToolButton*>(QStringLiteral("nextPage"))->isEnabled(), nextEnabled);
        QCOMPARE(rowKinds(table), kinds);
    }

    void aFetchAnsweringAfterANewerOneIsDropped() {
        // The first page's answer is held back; the second page's comes at once.
        m_server->setAnswer(kReceipts, pageAnswer(0, 30).delayedBy(1000));
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        // The first request must have reached the server before the script changes, or it could be
        // given the second page's answer and no late reply would occur.
        QTRY_COMPARE(m_server->requests().size(), 1);

        m_server->setAnswer(kReceipts, pageAnswer(100, 30));
        QTest::mouseClick(table.findChild<QToolButton*>(QStringLiteral("nextPage")), Qt::LeftButton);
        // Waits for the delayed reply as well, so the checks below run after it was handled. Had
        // it been applied, the first plate would be "1000УБА" instead of "1100УБА".
        QVERIFY(allAnswered(2));
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("31"));
        QCOMPARE(cellText(table, 0, kPlateColumn), plateOf(100));
        // The index counts from zero, so 30 here is the same row that the table numbers "31".
        QCOMPARE(table.firstRowIndex(), 30);
        QCOMPARE(rowKinds(table), repeated('d', 30));
    }

    // "logged" is a fragment the log must contain: the status for a refused request, the name of
    // the missing key for a reply that cannot be read as receipts. A body that is not JSON is
    // expected to be reported like one without "rows".
    void aFailedFetchKeepsTheProgressRow_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QString>("logged");
        QTest::newRow("server error") << ScriptedAnswer::json(500, QByteArray(R"({"message": "Алдаа"})")) << "500";
        QTest::newRow("refused") << ScriptedAnswer::json(401, QByteArray(R"({"message": "Нэвтрэнэ үү"})")) << "401";
        QTest::newRow("no rows") << ScriptedAnswer::json(200, QByteArray(R"({"count": 3})")) << "rows";
        QTest::newRow("a receipt without its id")
            << ScriptedAnswer::json(200, QByteArray(R"({"rows": [{"receiptNo": "1"}]})")) << "_id";
        QTest::newRow("not json") << ScriptedAnswer::text(200, "<html></html>") << "rows";
        QTest::newRow("cut off") << ScriptedAnswer::closeMidReply(200, pageAnswer(0, 3).body) << "Receipt list";
    }

    void aFailedFetchKeepsTheProgressRow() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, logged);

        m_server->setAnswer(kReceipts, answer);
        const auto page = m_host->makePage();
        PaginatedDataTable& table = *receiptTable(page.get());
        QVERIFY(showPage(*page));
        QVERIFY(allAnswered(1));
        // Retried, since the failure's line may be logged after the reply already counts as
        // handled.
        QTRY_VERIFY(m_log->contains(QStringLiteral("Receipt list")));
        QVERIFY(m_log->contains(logged));
        QCOMPARE(rowKinds(table), "p" + repeated('b', 29));
        QCOMPARE(table.rangeText(), QStringLiteral("1–30 of about 50"));

        // Nothing is retried; the next paging action fetches again.
        m_server->setAnswer(kReceipts, pageAnswer(0, 30));
        // The failed first page does not block paging: the next page is fetched and numbered from
        // 31 as usual.
        QTest::mouseClick(table.findChild<QToolButton*>(QStringLiteral("nextPage")), Qt::LeftButton);
        QVERIFY(allAnswered(2));
        QCOMPARE(rowKinds(table), repeated('d', 30));
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("31"));
    }

    void thePageDroppedMidFetch_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<bool>("fails");
        QTest::newRow("receipts") << pageAnswer(0, 12) << false;
        QTest::newRow("failure") << ScriptedAnswer::json(500, QByteArray(R"({"message": "Алдаа"})")) << true;
    }

    void thePageDroppedMidFetch() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(bool, fails);
        m_server->setAnswer(kReceipts, answer);
        auto page = m_host->makePage();
        // QPointer turns null when the table is destroyed, which lets the test prove below that
        // the table went with its page.
        QPointer<PaginatedDataTable> table = receiptTable(page.get());

        // The request is on its way; its reply can only be handled once the event loop runs again.
        QCoro::Task<void> load = page->loadData(1, 30);
        // Destroys the page while its load is still suspended. The task is held by the test, so it
        // can be awaited afterwards and has to finish without touching the page or its table.
        page.reset();
        QVERIFY(!table);
        const Outcome<void> outcome = awaitOutcome(std::move(load));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(handledReplies(*m_log), 1);
        // A failure still reaches the caller when the page is gone, and receipts that arrive for a
        // destroyed page do not count as a failure.
        QCOMPARE(outcome.failed(), fails);
    }
};

QTEST_MAIN(TestScaleListPaging)
#include "test_scale_list_paging.moc"
