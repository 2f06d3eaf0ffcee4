/*
 * Runs the sign-in, current-user and receipt calls of CoreServices against a ScriptedServer and
 * checks both ends of the exchange: the request the server recorded and the outcome the caller
 * got. The server lives for the whole run, while the folder and the CoreServices are made anew for
 * every test and data row, so a token stored in one row cannot reach the next. A test sets the
 * answer for a path, awaits the call, then reads the recorded requests. Failing rows carry a
 * marker in their expected column, an empty text, false or -1, on which the test branches.
 */
#include "api/auth_api.h"
#include "api/truck_api.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "provider/core_services.h"
#include "provider/user_provider.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "utils/http_handler.h"
#include "utils/http_request.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

// Lets a ScriptedAnswer be a column of the data tables: addColumn and QFETCH go by metatype. The
// macro has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(ScriptedAnswer)

namespace {

// Paths as the server records them: the base address path of the client, /aut/app or /sca/api, and
// then the endpoint. The same constant scripts the answer and checks the request.
const QString kLogin = QStringLiteral("/aut/app/auth/login");
const QString kMe = QStringLiteral("/aut/app/auth/me");
const QString kScale = QStringLiteral("/sca/api/truck/scale");
const QString kReceipts = QStringLiteral("/sca/api/truck/receipt");

// A receipt that reads without error, with whole-number weights. The rows for bad receipts start
// from it and spoil one field. The id is spliced into the JSON text unescaped, so it must hold no
// quote or backslash.
Json servedReceipt(const std::string& id) {
    return jsonOf(R"({"_id": ")" + id + R"(", "contractNo": "C-1", "receiptNo": "R-1", "receiptDate": "2024-05-01",
        "supplierName": "S", "buyerName": "B", "productName": "P", "routeName": "Rt", "transportName": "T",
        "vehiclePlateNo": "1234УБА", "trailerPlateNumbers": ["T1"], "fullWeight": 35000, "unladedWeight": 15000,
        "totalWeight": 20000, "containerNumbers": [], "driverName": "D", "driverPhone": "99", "driverRegisterNo": "УБ1",
        "driverPdlNumber": "L", "createdAt": "2024-05-01T00:00:00Z", "updatedAt": "2024-05-01T00:00:00Z"})");
}

// What the weighing page sends: the 18 receipt keys in order, weights as texts of digits.
Json weighingBody() {
    // scale() compares the request body with the dump of this value byte for byte, so a call that
    // turned "35000" into 35000 on the way would fail there.
    return jsonOf(R"({"contractNo": "C-1", "receiptNo": "R-1", "receiptDate": "2024-05-01", "supplierName": "S",
        "buyerName": "B", "productName": "P", "routeName": "Rt", "transportName": "T", "vehiclePlateNo": "1234УБА",
        "trailerPlateNumbers": ["T1"], "fullWeight": "35000", "unladedWeight": "15000", "totalWeight": "20000",
        "containerNumbers": [], "driverName": "D", "driverPhone": "99", "driverRegisterNo": "УБ1",
        "driverPdlNumber": "L"})");
}

ScriptedAnswer jsonAnswer(int status, const Json& body) {
    return ScriptedAnswer::json(status, body);
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds, with
// init() and cleanup() around every row.
class TestServerApis final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Has to come before the first CoreServices is built in init(). If it fails, QVERIFY
        // leaves the slot and Qt Test runs none of the tests.
        QVERIFY(isolateRunFolders(m_temporary));
        m_server = std::make_unique<ScriptedServer>();
    }

    void init() {
        // The folder comes first because the services are built on its paths. The server outlives
        // the test, so its answers and requests are cleared: the tests count requests exactly.
        m_folder = std::make_unique<TerminalFolder>();
        m_terminal = std::make_unique<CoreServices>(m_folder->paths(), serverConfig(m_server->baseAddress(), 1));
        m_server->clearAnswers();
        m_server->clearRequests();
    }

    void cleanup() {
        // The services go before the folder whose paths they were given.
        m_terminal.reset();
        m_folder.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    void eachEndpointGroupHasOneRequestObject() {
        CoreServices& terminal = *m_terminal;
        // Compares addresses, not contents: http() must give the very client that CoreServices
        // holds, and the two groups must not share one, since each has its own base address.
        QCOMPARE(&terminal.auth.http(), &terminal.authClient);
        QCOMPARE(&terminal.truck.http(), &terminal.truckClient);
        QVERIFY(&terminal.auth.http() != &terminal.truck.http());
        QCOMPARE(terminal.authClient.baseAddress(), m_server->baseAddress() + "/aut/app");
        QCOMPARE(terminal.truckClient.baseAddress(), m_server->baseAddress() + "/sca/api");
    }

    // Sign-in replies: the token that is stored, or "" when login fails and nothing changes.
    void login_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QString>("token");
        QTest::newRow("token") << jsonAnswer(200, jsonOf(R"({"accessToken": "tok-1", "user": {"id": 1}})")) << "tok-1";
        QTest::newRow("created, token") << jsonAnswer(201, jsonOf(R"({"accessToken": "tok-2"})")) << "tok-2";
        // From here on sign-in fails. A 200 is not enough: accessToken must be a text at the top
        // of a map, so the number 123 is not turned into "123", and a token inside a list is not
        // looked for.
        QTest::newRow("no token") << jsonAnswer(200, jsonOf(R"({"token": "t"})")) << "";
        QTest::newRow("token a number") << jsonAnswer(200, jsonOf(R"({"accessToken": 123})")) << "";
        QTest::newRow("token null") << jsonAnswer(200, jsonOf(R"({"accessToken": null})")) << "";
        QTest::newRow("a list") << jsonAnswer(200, jsonOf(R"([{"accessToken": "t"}])")) << "";
        QTest::newRow("text reply") << ScriptedAnswer::text(200, "accessToken=t") << "";
        QTest::newRow("refused") << jsonAnswer(401, jsonOf(R"({"code": "E", "message": "Буруу"})")) << "";
        QTest::newRow("no answer") << ScriptedAnswer::noAnswer() << "";
    }

    void login() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, token);
        UserProvider& provider = m_terminal->users;
        // With an old token in the store, a failing row can tell a token left alone from one that
        // was removed.
        QVERIFY(!awaitOutcome(provider.setAccessToken(QStringLiteral("old-token"))).failed());
        m_server->setAnswer(kLogin, answer);
        // Made after the old token is stored, so it counts the signals of the sign-in alone.
        QSignalSpy changed(&provider, &UserProvider::changed);
        std::optional<QString> tokenWhenNotified;
        // Reads the store from inside the notification. Once login() is over, nothing would show
        // whether the token was stored before or after the signal.
        connect(&provider, &UserProvider::changed, this, [&] { tokenWhenNotified = storedToken(provider); });

        // Capturing starts before the call. The password and the "tok-" that both accepted tokens
        // begin with are searched for below, in failing rows as well.
        LogCapture log;
        const FormValues form{{QStringLiteral("username"), QStringLiteral("оператор")},
                              {QStringLiteral("password"), QStringLiteral("pw-SECRET")}};
        const Outcome<void> outcome = awaitOutcome(provider.login(form));

        // One request in failing rows too: a failed sign-in is not tried again. The check also
        // guards constFirst(), which needs a list that is not empty.
        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest& sent = m_server->requests().constFirst();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, kLogin);
        QCOMPARE(sent.body, QByteArray(R"({"email":"оператор","password":"pw-SECRET"})"));
        QVERIFY(!log.contains(QStringLiteral("pw-SECRET")));
        QVERIFY(!log.contains(QStringLiteral("tok-")));

        if (token.isEmpty()) {
            QVERIFY(outcome.failed());
            QCOMPARE(changed.count(), 0);
            QCOMPARE(storedToken(provider), std::optional<QString>(QStringLiteral("old-token")));
        } else {
            QVERIFY2(!outcome.failed(), qPrintable(outcome.errorText()));
            QCOMPARE(changed.count(), 1);
            QCOMPARE(tokenWhenNotified, std::optional<QString>(token)); // stored before the notification
            QCOMPARE(storedToken(provider), std::optional<QString>(token));
        }
    }

    void loginFailurePassesOnUntouched() {
        // The status and the message of this reply must reach the caller as an HttpHandler, not
        // flattened into a general error.
        m_server->setAnswer(kLogin, jsonAnswer(401, jsonOf(R"({"code": "E", "message": "Нууц үг буруу"})")));
        UserProvider& provider = m_terminal->users;
        const Outcome<void> outcome = awaitOutcome(provider.login({}));
        QVERIFY(outcome.failed());
        try {
            // The type held by an exception pointer shows only when it is thrown again and caught.
            // Any other type ends in the last handler, which fails the test with the error's text.
            std::rethrow_exception(outcome.error);
        } catch (const HttpHandler& error) {
            QCOMPARE(error.statusCode(), std::optional<int>(401));
            QCOMPARE(error.message(), std::optional<QString>(QStringLiteral("Нууц үг буруу")));
        } catch (...) {
            QFAIL(qPrintable(outcome.errorText()));
        }
        // An empty form is still sent, with null for both missing fields.
        QCOMPARE(m_server->requests().constFirst().body, QByteArray(R"({"email":null,"password":null})"));
    }

    // Current-user replies: the user read ("-" for none, "" when me fails).
    void me_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QString>("user");
        QTest::newRow("whole user") << jsonAnswer(200, jsonOf(R"({"id": "u1", "email": "e@x", "username": "op"})"))
                                    << "u1|e@x|op";
        QTest::newRow("empty map") << jsonAnswer(200, Json::object()) << "-|-|-";
        QTest::newRow("all null") << jsonAnswer(200, jsonOf(R"({"id": null, "email": null, "username": null})"))
                                  << "-|-|-";
        // A 200 reply that is not JSON gives a user with no fields. The same kind of reply fails a
        // sign-in, which cannot do without its token.
        QTest::newRow("text reply reads as empty") << ScriptedAnswer::text(200, "ok") << "-|-|-";
        // A missing or null field is accepted but a wrong type is not: 7 is no text, and a list is
        // no map.
        QTest::newRow("id a number") << jsonAnswer(200, jsonOf(R"({"id": 7})")) << "";
        QTest::newRow("a list") << jsonAnswer(200, Json::array()) << "";
        QTest::newRow("refused") << jsonAnswer(401, jsonOf(R"({"message": "Нэвтэрнэ үү"})")) << "";
        QTest::newRow("server error") << ScriptedAnswer::text(500, "<html/>", "text/html") << "";
    }

    void me() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, user);
        m_server->setAnswer(kMe, answer);

        const Outcome<User> read = awaitOutcome(m_terminal->auth.me());
        // An empty expected text means failure. The branch below keeps read.value from being used
        // when there is none.
        QCOMPARE(read.failed(), user.isEmpty());
        if (!user.isEmpty()) {
            const auto shown = [](const std::optional<QString>& v) { return v.value_or(QStringLiteral("-")); };
            QCOMPARE(QStringList({shown(read.value->id), shown(read.value->email), shown(read.value->username)})
                         .join(QLatin1Char('|')),
                     user);
        }

        // The same call again, now through the provider, which adds the notification: one signal
        // on success and none on failure. The two calls make the two requests counted below.
        UserProvider& provider = m_terminal->users;
        QSignalSpy changed(&provider, &UserProvider::changed);
        QCOMPARE(awaitOutcome(provider.me()).failed(), user.isEmpty());
        QCOMPARE(changed.count(), user.isEmpty() ? 0 : 1);

        QCOMPARE(m_server->requests().size(), 2);
        for (const RecordedRequest& sent : m_server->requests()) {
            QCOMPARE(sent.method, QByteArray("GET"));
            QCOMPARE(sent.path, kMe);
            QVERIFY(sent.query.isEmpty());
            QVERIFY(sent.body.isEmpty());
        }
    }

    void meSendsTheStoredToken_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("authorization");
        // The header is sent even with no token stored, with the word null in the token's place.
        QTest::newRow("none stored") << QString() << QByteArray("Bearer null");
        QTest::newRow("stored") << QStringLiteral("tok-9") << QByteArray("Bearer tok-9");
    }

    void meSendsTheStoredToken() {
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);
        // An empty column leaves the store untouched, which is not the same as storing an empty
        // token.
        if (!token.isEmpty())
            awaitOutcome(m_terminal->users.setAccessToken(token));
        // The header is recorded whatever the reply is, so a refusal serves as well as a user
        // would.
        m_server->setAnswer(kMe, jsonAnswer(401, jsonOf(R"({"message": "no"})")));
        QVERIFY(awaitOutcome(m_terminal->auth.me()).failed());
        QCOMPARE(m_server->requests().constFirst().header("authorization"), authorization);
    }

    // Sending a receipt: whether it counts as sent.
    void scale_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<bool>("sent");
        QTest::newRow("200 receipt") << jsonAnswer(200, servedReceipt("r1")) << true;
        QTest::newRow("201 receipt") << jsonAnswer(201, servedReceipt("r1")) << true;
        // The next three rows spoil one field each, which shows that a 200 or 201 counts as sent
        // only if the whole receipt can be read.
        Json noUpdatedAt = servedReceipt("r1");
        noUpdatedAt.erase("updatedAt");
        QTest::newRow("no updatedAt") << jsonAnswer(200, noUpdatedAt) << false;
        Json nullId = servedReceipt("r1");
        nullId["_id"] = nullptr;
        QTest::newRow("_id null") << jsonAnswer(200, nullId) << false;
        Json fractional = servedReceipt("r1");
        // The JSON value becomes a floating-point number. It equals 35000, so it is the number's
        // type and not its size that fails the reading.
        fractional["fullWeight"] = 35000.0;
        QTest::newRow("weight 35000.0") << jsonAnswer(200, fractional) << false;
        // The sent body has weights as texts and no _id, so a server that merely echoes it does
        // not confirm the receipt.
        QTest::newRow("echoed body with text weights") << jsonAnswer(200, weighingBody()) << false;
        QTest::newRow("text reply") << ScriptedAnswer::text(200, "stored") << false;
        QTest::newRow("a list") << jsonAnswer(200, Json::array({servedReceipt("r1")})) << false;
        QTest::newRow("bad input") << jsonAnswer(400, jsonOf(R"({"code": "E", "message": "fullWeight"})")) << false;
        QTest::newRow("cut short") << ScriptedAnswer::closeMidReply(
                                          200, QByteArray::fromStdString(servedReceipt("r").dump()))
                                   << false;
    }

    void scale() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(bool, sent);
        m_server->setAnswer(kScale, answer);
        const Outcome<Receipt> outcome = awaitOutcome(m_terminal->truck.scale(weighingBody()));
        QCOMPARE(!outcome.failed(), sent);
        if (sent)
            QCOMPARE(outcome.value->vehiclePlateNo, QStringLiteral("1234УБА"));
        // Holds for failing rows too: a receipt is not posted a second time after a bad or broken
        // reply, when the server may already have stored it.
        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest& request = m_server->requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, kScale);
        QCOMPARE(request.body, QByteArray::fromStdString(weighingBody().dump()));
    }

    // Fetching a page: the decoded query on the wire and the page read.
    void scaleList_data() {
        QTest::addColumn<qint64>("page");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("count");
        const Json three = Json::array({servedReceipt("a"), servedReceipt("b"), servedReceipt("c")});
        // A bare list carries no count, so the number of its rows, 3, becomes the count.
        QTest::newRow("page 1 limit 30, bare list of three")
            << qint64(1) << qint64(30) << jsonAnswer(200, three) << "offset[page]=1&offset[limit]=30" << 3 << "3";
        // Page 0 is left out of the query and only the limit is sent. A null count reads as none,
        // not as 0.
        QTest::newRow("page 0 limit 30, empty page")
            << qint64(0) << qint64(30) << jsonAnswer(200, jsonOf(R"({"rows": [], "count": null})"))
            << "offset[limit]=30" << 0 << "none";
        Json page = Json::object();
        page["rows"] = Json::array({servedReceipt("a")});
        // Differs from the single row on purpose of the check: 41 has to come from the reply, not
        // from counting rows.
        page["count"] = 41;
        QTest::newRow("page 2 limit 50, rows and count")
            << qint64(2) << qint64(50) << jsonAnswer(200, page) << "offset[page]=2&offset[limit]=50" << 1 << "41";
        Json badElement = three;
        // Only the third receipt is bad, with a text for a weight, yet the two good ones are not
        // returned. The -1 in the rows column stands for failure.
        badElement[2]["totalWeight"] = "20000";
        QTest::newRow("one bad receipt fails the page")
            << qint64(1) << qint64(30) << jsonAnswer(200, badElement) << "offset[page]=1&offset[limit]=30" << -1 << "";
        QTest::newRow("no rows") << qint64(1) << qint64(30) << jsonAnswer(200, jsonOf(R"({"count": 3})"))
                                 << "offset[page]=1&offset[limit]=30" << -1 << "";
        QTest::newRow("201 page is read")
            << qint64(1) << qint64(30) << jsonAnswer(201, three) << "offset[page]=1&offset[limit]=30" << 3 << "3";
        QTest::newRow("server error") << qint64(1) << qint64(30) << ScriptedAnswer::text(502, "bad gateway")
                                      << "offset[page]=1&offset[limit]=30" << -1 << "";
    }

    void scaleList() {
        QFETCH(qint64, page);
        QFETCH(qint64, limit);
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, query);
        QFETCH(int, rows);
        QFETCH(QString, count);
        m_server->setAnswer(kReceipts, answer);
        ResultArguments arguments;
        arguments.offset = Offset{page, limit};
        const Outcome<Result> outcome = awaitOutcome(m_terminal->truck.scaleList(arguments));

        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest& sent = m_server->requests().constFirst();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.path, kReceipts);
        // The pairs are joined in the order they arrived and already decoded, so the brackets show
        // plainly and page has to come before limit.
        QStringList pairs;
        for (const auto& [name, value] : sent.query)
            pairs << name + QLatin1Char('=') + value;
        QCOMPARE(pairs.join(QLatin1Char('&')), query);
        QVERIFY(sent.body.isEmpty());

        QCOMPARE(outcome.failed(), rows < 0);
        // A failed outcome has no page to look into, so the checks end here.
        if (rows < 0)
            return;
        QCOMPARE(int(outcome.value->rows.size()), rows);
        QCOMPARE(outcome.value->count ? QString::number(*outcome.value->count) : QStringLiteral("none"), count);
    }

private:
    // Members are destroyed in reverse order, so the services would go before the folder and the
    // server they use, and the folder of the whole run goes last.
    QTemporaryDir m_temporary;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<CoreServices> m_terminal;
};

// Gives the tests an event loop without a display. The moc file is included because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerApis)
#include "test_server_apis.moc"
