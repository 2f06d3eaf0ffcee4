// The terminal's own endpoint code (AuthApi, TruckApi, the session store) against the reference server, on each
// store: SQLite, and a PostgreSQL of the test's own.

#include "api/auth_api.h"
#include "api/truck_api.h"
#include "platform/app_config.h"
#include "provider/core_services.h"
#include "provider/user_provider.h"
#include "site_fixture.h"
#include "support/test_support.h"
#include "test_postgres.h"
#include "utils/http_handler.h"

#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

const QString kUser = QStringLiteral("weigher");
// The password mixes Cyrillic with ASCII, so signing in also checks that non-ASCII text survives
// the trip from the terminal to the server. The wrong password used further down differs only in
// the case of its first letter.
const QString kPassword = QStringLiteral("Жин-2024");

FormValues loginForm(const QString& name, const QString& password) {
    return FormValues{{QStringLiteral("username"), name}, {QStringLiteral("password"), password}};
}

// The error object a call threw, or none when it threw something else (or nothing).
std::optional<HttpHandler> httpError(const std::exception_ptr& error) {
    // std::rethrow_exception must not be given a null pointer, so a call that threw nothing is
    // answered here.
    if (!error)
        return std::nullopt;
    try {
        // Throwing the stored exception again is what gives access to its type; the handlers below
        // then sort an HTTP error from the rest.
        std::rethrow_exception(error);
    } catch (const HttpHandler& handler) {
        return handler;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<QString> receiptNumbers(const std::vector<Receipt>& rows) {
    std::vector<QString> numbers;
    for (const Receipt& receipt : rows)
        numbers.push_back(receipt.receiptNo);
    return numbers;
}

// What a bad body does to one of its keys.
enum BodyChange { dropKey, numberValue, nullValue };

// Pages count from 1. The server treats page 0 as left out and answers with the first page, as the
// last row of pages_data expects.
ResultArguments page(qint64 number, qint64 limit) {
    ResultArguments arguments;
    arguments.offset = Offset{number, limit};
    return arguments;
}

} // namespace

// Each test drives a fresh terminal against a server that lives for the whole run. init() picks
// the server for the current store, empties its receipts and builds the terminal; the test then
// calls the endpoint code and waits for each outcome with awaitOutcome. Users and the server's
// clock carry over from test to test, so a test that moves the clock far must put it back.
class TestSiteServerTerminal final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<TestPostgres> m_postgres;
    // A server on each store, made when its first test runs.
    std::map<bool, std::unique_ptr<SiteFixture>> m_sites;
    // Points into m_sites and owns nothing; init() sets it before each test body.
    SiteFixture* m_site = nullptr;
    // A terminal of its own for every test, talking to the test's server.
    std::unique_ptr<TerminalFolder> m_folder;
    // Declared after m_folder so that it is also destroyed first, since it is built on that
    // folder's paths.
    std::unique_ptr<CoreServices> m_terminal;

    UserProvider& users() { return m_terminal->users; }
    AuthApi& auth() { return m_terminal->auth; }
    TruckApi& truck() { return m_terminal->truck; }

    // Success leaves the access token in the terminal's store, where the later calls of the same
    // test find it.
    bool signIn() { return !awaitOutcome(users().login(loginForm(kUser, kPassword))).failed(); }

    Result fetch(qint64 number, qint64 limit) {
        Outcome<Result> outcome = awaitOutcome(truck().scaleList(page(number, limit)));
        // A failed call becomes a count of -1, which no test expects, so it can't pass for an
        // empty list with a count of 0.
        return outcome.value.value_or(Result{{}, -1});
    }

private Q_SLOTS:
    // Global data: every test runs once per row here, multiplied by its own rows. The five rows of
    // pages_data therefore make ten runs.
    void initTestCase_data() {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }
    void initTestCase() {
        // The PostgreSQL comes first: its folder must be one the "postgres" user can reach, which the run's
        // private folders are not.
        m_postgres = std::make_unique<TestPostgres>();
        QVERIFY(isolateRunFolders(m_temporary));
    }
    void init() {
        QFETCH_GLOBAL(bool, postgres);
        // A reference to the map's slot, which starts out null; assigning to it below is what
        // keeps the server for later tests.
        std::unique_ptr<SiteFixture>& site = m_sites[postgres];
        if (!site) {
            QString location;
            if (postgres) {
                // The slot stays null after a skip, so each later PostgreSQL test comes through
                // here and is skipped too, while the SQLite ones still run.
                if (!m_postgres->isRunning())
                    QSKIP(qPrintable(m_postgres->problem()));
                location = m_postgres->newDatabase();
                QVERIFY(!location.isEmpty());
            }
            site = std::make_unique<SiteFixture>(ConnectionLimits{}, location);
            site->addUser(kUser, kPassword.toUtf8());
        }
        m_site = site.get();
        // The server is shared, so receipts of the previous test have to go; the tests compare
        // exact counts such as 0, 1 and 6.
        m_site->removeAllReceipts();
        // A new folder means no token is left from an earlier test, which currentUserNeedsAToken
        // relies on.
        m_folder = std::make_unique<TerminalFolder>();
        m_terminal = std::make_unique<CoreServices>(
            m_folder->paths(), serverConfig(m_site->baseAddress(), AppConfig::defaultRequestTimeoutSeconds));
    }
    void cleanup() {
        // The terminal goes before the folder it was given paths in.
        m_terminal.reset();
        m_folder.reset();
    }
    void cleanupTestCase() {
        // The servers go first, because one of them uses a database of the PostgreSQL that is
        // stopped next.
        m_sites.clear();
        m_postgres.reset();
    }

    void signsInAndKnowsTheUser() {
        QVERIFY(signIn());
        // The outcome holds an optional inside an optional; value_or folds a failed read and an
        // absent token into the same empty result.
        const std::optional<QString> token = awaitOutcome(users().getAccessToken()).value.value_or(std::nullopt);
        QVERIFY(token && token->size() == 43);
        const Outcome<User> me = awaitOutcome(auth().me());
        QVERIFY2(!me.failed(), qPrintable(me.errorText()));
        QVERIFY(me.value->id && !me.value->id->isEmpty());
        QCOMPARE(me.value->email, std::optional<QString>(kUser));
        QCOMPARE(me.value->username, std::optional<QString>(kUser));
        QVERIFY(!awaitOutcome(users().me()).failed());
    }

    void refusedSignIns_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << kUser << "жин-2024";
        QTest::newRow("unknown user") << "nobody" << kPassword;
    }
    void refusedSignIns() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        // Stored beforehand so that a refused sign-in which cleared or replaced the token would be
        // noticed at the end.
        QVERIFY(!awaitOutcome(users().setAccessToken(QStringLiteral("earlier"))).failed());
        const Outcome<void> login = awaitOutcome(users().login(loginForm(name, password)));
        const std::optional<HttpHandler> error = httpError(login.error);
        QVERIFY2(error, qPrintable(login.errorText()));
        QCOMPARE(error->statusCode(), std::optional<int>(401));
        QCOMPARE(error->message(), std::optional<QString>(QStringLiteral("Нэвтрэх нэр эсвэл нууц үг буруу байна.")));
        // The token stored before stays.
        QCOMPARE(awaitOutcome(users().getAccessToken()).value.value_or(std::nullopt),
                 std::optional<QString>(QStringLiteral("earlier")));
    }

    void currentUserNeedsAToken() {
        // Nothing stored: the terminal sends "Bearer null", which the server refuses.
        const Outcome<User> without = awaitOutcome(auth().me());
        // When the call failed in another way, or not at all, the substitute error carries no 401,
        // so the comparison fails instead of reading an empty optional.
        QCOMPARE(httpError(without.error).value_or(HttpHandler(std::nullopt)).statusCode(), std::optional<int>(401));
        QVERIFY(signIn());
        QVERIFY(!awaitOutcome(auth().me()).failed());
        // After signing out the kept session cookie does not let the terminal in.
        QVERIFY(!awaitOutcome(users().logout()).failed());
        // The token is removed in a step of its own after logout(), so the next call goes out
        // without one.
        QVERIFY(!awaitOutcome(users().removeAccessToken()).failed());
        const Outcome<User> after = awaitOutcome(auth().me());
        QCOMPARE(httpError(after.error).value_or(HttpHandler(std::nullopt)).statusCode(), std::optional<int>(401));
    }

    void storesAReceiptAndReadsItBack() {
        QVERIFY(signIn());
        const Json body = sampleReceiptBody(QStringLiteral("R-1001"));
        const Outcome<Receipt> stored = awaitOutcome(truck().scale(body));
        QVERIFY2(!stored.failed(), qPrintable(stored.errorText()));
        const Receipt& receipt = *stored.value;
        QCOMPARE(receipt.receiptNo, QStringLiteral("R-1001"));
        QCOMPARE(receipt.supplierName, QStringLiteral("Уурхай ХХК"));
        QCOMPARE(receipt.trailerPlateNumbers, (QStringList{QStringLiteral("1001ЧТ"), QStringLiteral("1002ЧТ")}));
        QCOMPARE(receipt.fullWeight, 68400);
        QCOMPARE(receipt.unladedWeight, 15200);
        // The three weights agree: 68400 - 15200 = 53200.
        QCOMPARE(receipt.totalWeight, 53200);
        QCOMPARE(receipt.containerNumbers, QStringList{QStringLiteral("ABCD1234567")});
        QCOMPARE(receipt.driverPdlNumber, QStringLiteral("40123"));
        QVERIFY(QDateTime::fromString(receipt.createdAt, Qt::ISODateWithMs).isValid());

        const Result first = fetch(1, 30);
        QCOMPARE(first.count, std::optional<qint64>(1));
        QCOMPARE(first.rows.size(), size_t(1));
        // Compares the whole receipt, so the list must give back exactly what the storing call
        // returned.
        QVERIFY(first.rows.front() == receipt);
    }

    void pages_data() {
        QTest::addColumn<qint64>("page");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<std::vector<QString>>("expected");
        QTest::newRow("page 1 of 3") << qint64(1) << qint64(2) << std::vector<QString>{"6", "5"};
        QTest::newRow("page 2 of 3") << qint64(2) << qint64(2) << std::vector<QString>{"4", "3"};
        QTest::newRow("page 3 of 3") << qint64(3) << qint64(2) << std::vector<QString>{"2", "1"};
        // Three pages of 2 already cover the six receipts, so page 4 is empty, yet the count is
        // still the total of 6.
        QTest::newRow("past the end") << qint64(4) << qint64(2) << std::vector<QString>{};
        QTest::newRow("page left out") << qint64(0) << qint64(30) << std::vector<QString>{"6", "5", "4", "3", "2", "1"};
    }
    void pages() {
        QFETCH(qint64, page);
        QFETCH(qint64, limit);
        QFETCH(std::vector<QString>, expected);
        QVERIFY(signIn());
        for (int i = 1; i <= 6; ++i) {
            // Moves the server's clock between receipts so that they don't share a moment; the
            // expected pages run from the newest, "6", to the oldest, "1".
            m_site->advanceClock(1);
            QVERIFY(!awaitOutcome(truck().scale(sampleReceiptBody(QString::number(i)))).failed());
        }
        const Result result = fetch(page, limit);
        QCOMPARE(receiptNumbers(result.rows), expected);
        QCOMPARE(result.count, std::optional<qint64>(6));
    }

    void badBodiesAreRefusedAndNothingIsStored_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("change");
        QTest::newRow("weight as a JSON number") << "fullWeight" << int(numberValue);
        QTest::newRow("weight missing") << "totalWeight" << int(dropKey);
        QTest::newRow("plate null") << "vehiclePlateNo" << int(nullValue);
        QTest::newRow("containers missing") << "containerNumbers" << int(dropKey);
    }
    void badBodiesAreRefusedAndNothingIsStored() {
        QFETCH(QString, key);
        QFETCH(int, change);
        QVERIFY(signIn());
        // Starts from a body the server accepts, so the one changed key is the only reason for a
        // refusal.
        Json body = sampleReceiptBody();
        const std::string k = key.toStdString();
        if (change == dropKey)
            body.erase(k);
        else if (change == numberValue)
            body[k] = 68400;
        else
            body[k] = nullptr;
        const Outcome<Receipt> stored = awaitOutcome(truck().scale(body));
        const std::optional<HttpHandler> error = httpError(stored.error);
        QVERIFY2(error, qPrintable(stored.errorText()));
        QCOMPARE(error->statusCode(), std::optional<int>(400));
        // The message has to name the offending key in double quotes, which ties the refusal to
        // that key and not to some other fault.
        QVERIFY(error->message() && error->message()->contains(QLatin1Char('"') + key + QLatin1Char('"')));
        QCOMPARE(fetch(1, 30).count, std::optional<qint64>(0));
    }

    void anExpiredTokenIsRefused() {
        QVERIFY(signIn());
        // Twelve hours, 43200 seconds, is enough to outlast the token just issued.
        m_site->advanceClock(12 * 3600);
        const Outcome<User> me = awaitOutcome(auth().me());
        const Outcome<Receipt> stored = awaitOutcome(truck().scale(sampleReceiptBody()));
        // The clock goes back before any check, because a failing QCOMPARE leaves the function at
        // once and would hand the shifted clock to the later tests on this server.
        m_site->advanceClock(-12 * 3600);
        QCOMPARE(httpError(me.error).value_or(HttpHandler(std::nullopt)).statusCode(), std::optional<int>(401));
        QCOMPARE(httpError(stored.error).value_or(HttpHandler(std::nullopt)).statusCode(), std::optional<int>(401));
        // Counted in the database itself, as the list endpoint would need a valid token.
        QCOMPARE(m_site->database().receiptCount(), 0);
        // Signing in again gives a working token.
        QVERIFY(signIn());
        QVERIFY(!awaitOutcome(auth().me()).failed());
    }
};

// Runs the tests under a QCoreApplication, which gives an event loop without needing a display.
// The .moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSiteServerTerminal)
#include "test_site_server_terminal.moc"
