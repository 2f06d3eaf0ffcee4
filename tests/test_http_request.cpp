/*
 * Drives the HTTP client against a scripted local server and checks both ends of a call: what the
 * caller gets, and what the server recorded. A test usually scripts an answer, awaits the call,
 * turns its outcome into one text with describe() and compares that with a table row, along with
 * the logged lines and the messages collected from the error dialog signal. init() builds a new
 * folder, server, session store and client before each row, and cleanup() takes them down in
 * reverse. The temporary directory with the cookie file lasts for the whole run. The
 * interpretation test at the end calls the reply handler directly, without a server.
 */
#include "api/auth_api.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "platform/persistent_cookie_jar.h"
#include "provider/core_services.h"
#include "provider/user_provider.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "utils/http_handler.h"
#include "utils/http_reply.h"
#include "utils/http_request.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Lets a test table hold a ScriptedAnswer, since addColumn and QFETCH pass values through Qt's
// meta-type system. The macro must stand outside any namespace, and before the first table that
// uses the type.
Q_DECLARE_METATYPE(ScriptedAnswer)

namespace {

enum class Ends { withBody, withErrorObject, withTypeFailure };

// Printed twice at the head of a call's trace: once bare and once with a trailing space, see
// trace(). The two lines differ in that space, so a comparison has to keep it.
const QString kRule51 = QString(51, QLatin1Char('+'));
const QString kHandlerOpening = QStringLiteral("+++++++++++++++++++++++++API HANDLER++++++++++++++++++++++++++");
const QString kRule62 = QString(62, QLatin1Char('+'));

// dump() without an indent writes compact JSON, so expected texts in the tables must have no
// spaces after colons or commas: {"id":"1","n":35000}.
QString jsonText(const Json& value) {
    return QString::fromStdString(value.dump());
}

// How a call ended, as one comparable text: the body, the error object, or the type failure.
QString describe(const Outcome<Json>& outcome) {
    // The value is dereferenced on this path alone; a failed outcome carries an exception instead.
    if (!outcome.failed())
        return QStringLiteral("body ") + jsonText(*outcome.value);
    try {
        // Throwing the stored exception again lets the catch clauses sort it by type. The general
        // clause stands last and so sees just what the two specific ones did not take.
        std::rethrow_exception(outcome.error);
    } catch (const HttpHandler& error) {
        return QStringLiteral("error ") + QString::fromUtf8(error.what());
    } catch (const TypeFailure& failure) {
        // The key names what had the wrong type, which is how a table row tells a bad message
        // ("type failure message") from a bad code ("type failure code").
        return QStringLiteral("type failure ") + QString::fromStdString(failure.key());
    } catch (const std::exception& other) {
        // No expected text starts with "other", so an unforeseen exception fails the comparison
        // and shows its own text there instead of escaping from the test.
        return QStringLiteral("other ") + QString::fromUtf8(other.what());
    }
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one of the same name ending in
// _data. The private helpers and members below the slots are shared by the tests.
class TestHttpRequest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test. If it fails, Qt Test runs none of the tests, so none of
    // them works with folders that were not isolated.
    void initTestCase() { QVERIFY(isolateRunFolders(m_temporary)); }

    // Runs before each test and again for each row of a table, so recorded requests and dialogs
    // start empty. The order matters: the server's address goes into both the session store and
    // the client.
    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        m_server = std::make_unique<ScriptedServer>();
        // The session store whose token the requests carry.
        m_terminal = std::make_unique<CoreServices>(m_folder->paths(), serverConfig(m_server->baseAddress(), 1));
        m_request = client(m_server->baseAddress());
        m_dialogs.clear();
        // The folder outlives a single test, so cookies saved by the previous one would be sent
        // again. Removing the file after the client is made is early enough, because a client has
        // no cookie store before its first request.
        QFile::remove(cookieFile());
    }

    // Reverse order of init(): the client's token callback reads m_terminal, so the client has to
    // go before the session store does.
    void cleanup() {
        m_request.reset();
        m_terminal.reset();
        m_server.reset();
        m_folder.reset();
    }

    void headerSet_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("authorization");
        // Without a stored token the header is still sent, with the word null where the token
        // would be.
        QTest::newRow("no token") << QString() << QByteArray("Bearer null");
        QTest::newRow("stored token") << QStringLiteral("eyJ.abc.def") << QByteArray("Bearer eyJ.abc.def");
    }

    void headerSet() {
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);
        // For the row without a token nothing is stored, which leaves the session store as init()
        // made it. Storing is awaited to its end, since the client asks the store for the token
        // when it sends.
        if (!token.isEmpty())
            QVERIFY(!awaitOutcome(m_terminal->users.setAccessToken(token)).failed());
        // No answer is scripted here, so the test leans on the server's default answer being a
        // success. One GET and one POST are sent because both must carry the same headers.
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/auth/me"))).failed());
        QVERIFY(!awaitOutcome(m_request->post(QStringLiteral("/truck/scale"), Json::object())).failed());

        QCOMPARE(m_server->requests().size(), 2);
        for (const RecordedRequest& request : m_server->requests()) {
            // The authorization value comes from the row, the other four are fixed. device-token
            // is expected to be present with an empty value, which is not the same as being left
            // out.
            const HeaderList expected = {{"authorization", authorization},
                                         {"device-token", ""},
                                         {"device_type", "MOS"},
                                         {"device_imei", "test-imei"},
                                         {"device_info", "iphone 13"}};
            for (const auto& [name, value] : expected) {
                // Exactly one: a header set twice fails here, before its value is looked at.
                QCOMPARE(request.headerCount(name), 1);
                // Names travel exactly as written, in lower case.
                const auto sent = std::find_if(request.headers.cbegin(), request.headers.cend(),
                                               [&wanted = name](const auto& header) { return header.first == wanted; });
                // Checked before the iterator is dereferenced. QVERIFY2 returns from the test on
                // failure, so the next line cannot read past the end of the list.
                QVERIFY2(sent != request.headers.cend(), name.constData());
                QCOMPARE(sent->second, value);
            }
        }
    }

    // Every way a call can end, against the real server. `dialogs` are the messages handed to the dialog.
    void outcomes_data() {
        // A row gives the answer to script, whether there is a server to reach, the text
        // describe() should give and the dialog messages expected, in order.
        QTest::addColumn<QString>("method");
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("dialogs");

        using A = ScriptedAnswer;
        // What the error says when no usable reply came. The refused, timed-out and cut-off rows
        // share it, so the text does not tell these cases apart.
        const QString none = QStringLiteral("HttpHandler(statusCode: null, message: null)");
        // The number must come back as 35000 and the id as the string "1": neither is converted on
        // the way.
        QTest::newRow("200 map") << "GET" << A::json(200, QByteArray(R"({"id":"1","n":35000})")) << true
                                 << R"(body {"id":"1","n":35000})" << QStringList();
        QTest::newRow("200 list") << "GET" << A::json(200, QByteArray("[1,2.5]")) << true << "body [1,2.5]"
                                  << QStringList();
        // A success whose body is plain text gives the empty map, not the text, so a caller still
        // receives JSON. The next row shows the same for a body that is declared as JSON but does
        // not parse.
        QTest::newRow("200 text body") << "GET" << A::text(200, "hello") << true << "body {}" << QStringList();
        QTest::newRow("200 declared JSON, is not")
            << "POST" << A::json(200, QByteArray("{oops")) << true << "body {}" << QStringList();
        QTest::newRow("201 created") << "POST" << A::json(201, QByteArray(R"({"_id":"r1"})")) << true
                                     << R"(body {"_id":"r1"})" << QStringList();
        // An empty body under a JSON content type is no failure either; it also becomes the empty
        // map.
        QTest::newRow("204 no content") << "POST" << A::text(204, "", "application/json") << true << "body {}"
                                        << QStringList();
        // The code is accepted but does not show in the error text. The message appears twice, in
        // the error and in the dialog, and its Cyrillic letters would reveal a wrong decoding.
        QTest::newRow("401 code and message")
            << "POST" << A::json(401, QByteArray(R"({"code":"AUTH_FAILED","message":"Нууц үг буруу"})")) << true
            << "error HttpHandler(statusCode: 401, message: Нууц үг буруу)" << QStringList{"Нууц үг буруу"};
        // A null code counts as a missing one. A code of another type, such as the number 7 in a
        // row further down, is a type failure.
        QTest::newRow("400 message, null code")
            << "GET" << A::json(400, QByteArray(R"({"code":null,"message":"limit"})")) << true
            << "error HttpHandler(statusCode: 400, message: limit)" << QStringList{"limit"};
        // Without a message there is nothing to show, so the dialog is not asked for, although the
        // body has a code.
        QTest::newRow("404 map without message")
            << "GET" << A::json(404, QByteArray(R"({"code":"NOT_FOUND"})")) << true
            << "error HttpHandler(statusCode: 404, message: null)" << QStringList();
        QTest::newRow("403 message") << "GET" << A::json(403, QByteArray(R"({"message":"Эрхгүй"})")) << true
                                     << "error HttpHandler(statusCode: 403, message: Эрхгүй)" << QStringList{"Эрхгүй"};
        QTest::newRow("503 message") << "POST" << A::json(503, QByteArray(R"({"message":"later"})")) << true
                                     << "error HttpHandler(statusCode: 503, message: later)" << QStringList{"later"};
        // An error body that is not JSON still keeps its status: 500 is reported, with a null
        // message and no dialog.
        QTest::newRow("500 HTML") << "POST" << A::text(500, "<html><body>Oops</body></html>", "text/html") << true
                                  << "error HttpHandler(statusCode: 500, message: null)" << QStringList();
        QTest::newRow("message a number") << "POST" << A::json(400, QByteArray(R"({"message":42})")) << true
                                          << "type failure message" << QStringList();
        // The message here is a proper string, yet no dialog is expected: the wrong type of the
        // code ends the call before the message is handed on.
        QTest::newRow("code a number") << "POST" << A::json(400, QByteArray(R"({"code":7,"message":"m"})")) << true
                                       << "type failure code" << QStringList();
        // An error body has to be a map. The list is not searched, so the message inside its first
        // element is neither reported nor shown.
        QTest::newRow("error body a list") << "GET" << A::json(500, QByteArray(R"([{"message":"m"}])")) << true
                                           << "type failure error body" << QStringList();
        // The call ends with the 302 itself as the error. That Location was not followed also
        // shows in outcomes(), which counts a single request at the server.
        QTest::newRow("redirect not followed")
            << "POST" << A::json(302, QByteArray("{}")).withHeader("Location", "/elsewhere") << true
            << "error HttpHandler(statusCode: 302, message: null)" << QStringList();
        // Through the client a 304 ends as a type failure that names the status. The handler taken
        // alone lets a 304 through, see handlerInterpretation_data().
        QTest::newRow("304 not modified")
            << "GET" << A::text(304, "") << true << "type failure reply of status 304" << QStringList();
        // The default answer is just a filler: with serverUp false the request goes to an address
        // that refuses it.
        QTest::newRow("connection refused") << "GET" << A() << false << "error " + none << QStringList();
        // Ends by the one-second time-out that client() sets, so this row takes about that long.
        QTest::newRow("no answer: time-out") << "POST" << A::noAnswer() << true << "error " + none << QStringList();
        // The script names status 200, but the error says null: a reply cut off in its body counts
        // as no reply.
        QTest::newRow("closed mid-reply")
            << "GET" << A::closeMidReply(200, R"({"rows":[1,2,3,4,5,6]})") << true << "error " + none << QStringList();
        // 100 ms lies well within the one-second time-out, so the wait must not turn into an
        // error.
        QTest::newRow("slow answer within the time")
            << "GET" << A::json(200, QByteArray("{}")).delayedBy(100) << true << "body {}" << QStringList();
    }

    void outcomes() {
        QFETCH(QString, method);
        QFETCH(ScriptedAnswer, answer);
        QFETCH(bool, serverUp);
        QFETCH(QString, ending);
        QFETCH(QStringList, dialogs);

        m_server->setAnswer(answer);
        // Built here instead of using m_request, because the address depends on the row. It comes
        // from client(), so its dialog messages still land in m_dialogs.
        const std::unique_ptr<HttpRequest> request =
            client(serverUp ? m_server->baseAddress() : ScriptedServer::refusingAddress());
        // Has to exist before the call starts, or the first lines of the trace would be missed.
        LogCapture log;
        const Outcome<Json> outcome =
            awaitOutcome(method == QLatin1String("GET") ? request->get(QStringLiteral("/x"))
                                                        : request->post(QStringLiteral("/x"), Json::object()));
        QCOMPARE(describe(outcome), ending);
        QCOMPARE(m_dialogs, dialogs);
        // One request for a server that is up also rules out a silent second try after an error or
        // a time-out.
        QCOMPARE(m_server->requests().size(), serverUp ? 1 : 0);
        // A failed call closes its trace with the method and the error, for example "GET =>
        // HttpHandler(statusCode: 400, message: limit)". The arrow marks failures, so a successful
        // call must not log one.
        if (outcome.failed())
            QCOMPARE(log.lines().constLast(), method + QStringLiteral(" => ") + outcome.errorText());
        else
            QVERIFY(!log.contains(QStringLiteral(" => ")));
    }

    // A failed call's error object carries the reply's Retry-After as it came, for the caller that decides
    // when to try again; a reply without one, or no reply, carries none.
    void theErrorCarriesTheRetryAfterOfTheReply_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        // Compared as raw bytes, because the header may hold seconds or a date and is passed on
        // without being converted.
        QTest::addColumn<QByteArray>("retryAfter");
        using A = ScriptedAnswer;
        QTest::newRow("429 in seconds") << A::json(429, QByteArray("{}")).withHeader("Retry-After", "120")
                                        << QByteArray("120");
        QTest::newRow("503 at a date")
            << A::text(503, "down", "text/html").withHeader("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT")
            << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT");
        QTest::newRow("500 without one") << A::json(500, QByteArray("{}")) << QByteArray();
        // The script does set Retry-After to 5, but the reply breaks off, so the error must not
        // pass on a header from it.
        QTest::newRow("no reply") << A::closeMidReply(200, R"({"rows":[1,2,3,4,5,6]})").withHeader("Retry-After", "5")
                                  << QByteArray();
    }

    void theErrorCarriesTheRetryAfterOfTheReply() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QByteArray, retryAfter);
        m_server->setAnswer(answer);
        const Outcome<Json> outcome = awaitOutcome(m_request->post(QStringLiteral("/x"), Json::object()));
        // Must come before the rethrow: a successful outcome holds no exception, and rethrowing a
        // null one is undefined.
        QVERIFY(outcome.failed());
        // The error is caught by its type because retryAfter() does not show in the text that
        // describe() gives.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const HttpHandler& error) {
            QCOMPARE(error.retryAfter(), retryAfter);
            // The test passes by this return. Another kind of exception, such as a type failure,
            // ends in QFAIL below with its own text.
            return;
        } catch (const std::exception& other) {
            QFAIL(other.what());
        }
    }

    void getSendsDataAsQueryOthersAsJsonBody_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("GET") << "GET";
        QTest::newRow("POST") << "POST";
        QTest::newRow("PUT") << "PUT";
        QTest::newRow("DELETE") << "DELETE";
    }

    void getSendsDataAsQueryOthersAsJsonBody() {
        QFETCH(QString, method);
        // Chosen to have a nested map, an empty map, numbers and a number written as a string,
        // which the query and the body treat differently.
        const Json data = jsonOf(R"({"offset": {"page": 1, "limit": 30}, "filter": {}, "fullWeight": "35000"})");
        LogCapture log;
        QVERIFY(!awaitOutcome(m_request->request(QStringLiteral("/truck/receipt"), method, data)).failed());

        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest& sent = m_server->requests().constFirst();
        QCOMPARE(QString::fromLatin1(sent.method), method);
        QCOMPARE(sent.path, QStringLiteral("/truck/receipt"));
        if (method == QLatin1String("GET")) {
            // A nested map is flattened to one pair per leaf, so offset becomes offset[page]=1 and
            // offset[limit]=30. The empty filter has no leaves and leaves no trace in the query.
            // The order follows the data.
            const QList<std::pair<QString, QString>> query = {
                {"offset[page]", "1"}, {"offset[limit]", "30"}, {"fullWeight", "35000"}};
            QCOMPARE(sent.query, query);
            QVERIFY(sent.body.isEmpty());
            // Nothing was sent as a body, so the trace must not claim one.
            QVERIFY(!log.contains(QStringLiteral("body: ")));
        } else {
            QVERIFY(sent.query.isEmpty());
            // In a body the empty filter is kept, and keys stay in the order they were written:
            // offset stands before filter, where sorting would swap them. "35000" remains a
            // string.
            QCOMPARE(sent.body, QByteArray(R"({"offset":{"page":1,"limit":30},"filter":{},"fullWeight":"35000"})"));
            QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
            QVERIFY(log.lines().contains(
                QStringLiteral(R"(body: {"offset":{"page":1,"limit":30},"filter":{},"fullWeight":"35000"})")));
        }
    }

    void unknownMethodSendsNothing() {
        const Outcome<Json> outcome =
            awaitOutcome(m_request->request(QStringLiteral("/x"), QStringLiteral("PATCH"), {}));
        // A method outside the four in the table above ends as a type failure with the key
        // "reply", and not as a connection error.
        QCOMPARE(describe(outcome), QStringLiteral("type failure reply"));
        // A single look right after the call could miss a request still on its way, so the list
        // has to stay empty over a span of time.
        QVERIFY(holdsFor(20, [&] { return m_server->requests().isEmpty(); }));
    }

    // The whole console trace of a call, line by line. No password and no access token in it.
    void trace_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<ScriptedAnswer>("answer");
        // Holds the lines after the four that open each trace; trace() puts those in front. POST
        // rows begin with a body line, GET rows with the handler's opening.
        QTest::addColumn<QStringList>("tail");
        // Two values are left out of the trace: the password of the form, which leaves
        // {"email":"op"}, and the accessToken of the reply, which leaves {"user":"op"}.
        QTest::newRow("sign-in") << "POST"
                                 << ScriptedAnswer::json(200, QByteArray(R"({"accessToken":"tok-SECRET","user":"op"})"))
                                 << QStringList{R"(body: {"email":"op"})", kHandlerOpening,
                                                R"(HttpHandler: {"user":"op"}, 200 dataType:map)", kRule62};
        // The line with the arrow comes after the handler's closing rule, so the handler's block
        // is complete before the failure is logged.
        QTest::newRow("refused sign-in") << "POST"
                                         << ScriptedAnswer::json(401, QByteArray(R"({"code":"E","message":"Буруу"})"))
                                         << QStringList{
                                                R"(body: {"email":"op"})", kHandlerOpening,
                                                R"(HttpHandler: {"code":"E","message":"Буруу"}, 401 dataType:map)",
                                                kRule62, "POST => HttpHandler(statusCode: 401, message: Буруу)"};
        // A text body is logged as it came and its kind is given as text; the error itself does
        // not carry that text.
        QTest::newRow("text reply") << "GET" << ScriptedAnswer::text(500, "Bad gateway")
                                    << QStringList{kHandlerOpening, "HttpHandler: Bad gateway, 500 dataType:text",
                                                   kRule62, "GET => HttpHandler(statusCode: 500, message: null)"};
        // The token is also left out when it sits in a map inside a list. The emptied map stays,
        // hence [{}].
        QTest::newRow("list reply") << "GET" << ScriptedAnswer::json(200, QByteArray(R"([{"accessToken":"x"}])"))
                                    << QStringList{kHandlerOpening, R"(HttpHandler: [{}], 200 dataType:list)", kRule62};
        // The handler's block is logged even when no reply came, with null for body, status and
        // kind.
        QTest::newRow("no reply") << "GET" << ScriptedAnswer::noAnswer()
                                  << QStringList{kHandlerOpening, "HttpHandler: null, null dataType:null", kRule62,
                                                 "GET => HttpHandler(statusCode: null, message: null)"};
    }

    void trace() {
        QFETCH(QString, method);
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QStringList, tail);
        m_server->setAnswer(answer);
        LogCapture log;
        // The form has a password on purpose: it must be missing from the trace and yet reach the
        // server, which the last check confirms.
        const Json form = jsonOf(R"({"email": "op", "password": "pw-SECRET"})");
        awaitOutcome(method == QLatin1String("GET") ? m_request->get(QStringLiteral("/auth/login"))
                                                    : m_request->post(QStringLiteral("/auth/login"), form));
        // The head shared by the rows: the full address, a rule, "handler: true", and the rule
        // again with a space after it.
        const QStringList expected = QStringList{m_server->baseAddress() + QStringLiteral("/auth/login"), kRule51,
                                                 "handler: true", kRule51 + " "} +
                                     tail;
        // The lists are compared whole, so one extra line, a missing one or a changed order fails
        // the test.
        QCOMPARE(log.lines(), expected);
        QCOMPARE(m_server->requests().size(), 1);
        // Shows that leaving out the password applies to the logged text alone; the body on the
        // wire is complete.
        if (method == QLatin1String("POST"))
            QCOMPARE(m_server->requests().constFirst().body, QByteArray(R"({"email":"op","password":"pw-SECRET"})"));
    }

    void twoRequestsInARowShareOneCookieStore() {
        // Two Set-Cookie headers in one reply: both have to be stored, not just the last. The
        // exchange runs like this: /a sends nothing and gets sid=first and lang=mn; /b sends both
        // and gets sid=second; /c sends sid=second and lang=mn.
        m_server->setAnswer(ScriptedAnswer::json(200, QByteArray("{}"))
                                .withHeader("Set-Cookie", "sid=first; Path=/; HttpOnly")
                                .withHeader("Set-Cookie", "lang=mn; Path=/; Max-Age=3600"));
        // The store does not exist until the first request has been made, so code that asks for it
        // earlier must expect null.
        QVERIFY(m_request->cookieStore() == nullptr);
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/a"))).failed());
        PersistentCookieJar* store = m_request->cookieStore();
        QVERIFY(store != nullptr);
        // Replaces the earlier script and renews sid alone. lang is not mentioned again and must
        // survive untouched.
        m_server->setAnswer(ScriptedAnswer::json(200, QByteArray("{}")).withHeader("Set-Cookie", "sid=second; Path=/"));
        QVERIFY(!awaitOutcome(m_request->post(QStringLiteral("/b"), Json::object())).failed());
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/c"))).failed());
        // The same object as after the first call: a store made anew for each request would lose
        // what the earlier replies set.
        QCOMPARE(m_request->cookieStore(), store);

        const QList<RecordedRequest>& sent = m_server->requests();
        QCOMPARE(sent.size(), 3);
        QVERIFY(sent[0].cookies.isEmpty());
        // Both cookies travel in one Cookie header.
        QCOMPARE(sent[1].headerCount("cookie"), 1);
        QCOMPARE(sent[1].cookieCount("sid"), 1);
        QCOMPARE(sent[1].cookieCount("lang"), 1);
        QCOMPARE(sent[2].cookieCount("sid"), 1);
        QCOMPARE(sent[2].cookieCount("lang"), 1);
        // The iterator is dereferenced without a check against the end; the count of one sid above
        // already guarantees a match.
        const auto sid = std::find_if(sent[2].cookies.cbegin(), sent[2].cookies.cend(),
                                      [](const auto& cookie) { return cookie.first == "sid"; });
        QCOMPARE(sid->second, QByteArray("second"));
    }

    void cookiesOutliveTheRunInAPrivateFile() {
        // This cookie has neither Max-Age nor Expires. A browser would drop it at the end of its
        // session; here it is expected to be in the file for the next client.
        m_server->setAnswer(ScriptedAnswer::json(200, QByteArray("{}")).withHeader("Set-Cookie", "sid=kept; Path=/"));
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/a"))).failed());
        const QString path = m_request->cookieStore()->filePath();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_temporary.path()).absoluteFilePath());
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("cookies.txt"));
#ifdef Q_OS_UNIX
        // Qt reports the current user's own access in the User flags besides the Owner flags, so
        // those are masked out first. What remains must be read and write for the owner; a group
        // or other bit fails the comparison.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif

        // The next run: a new client loads the file, sends the cookie once, and the server's renewal
        // replaces it rather than adding a second one.
        m_request = client(m_server->baseAddress());
        m_server->setAnswer(
            ScriptedAnswer::json(200, QByteArray("{}")).withHeader("Set-Cookie", "sid=renewed; Path=/"));
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/b"))).failed());
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/c"))).failed());
        const QList<RecordedRequest>& sent = m_server->requests();
        QCOMPARE(sent.size(), 3);
        // The whole list is compared, so a second sid next to the first fails too. /b sends what
        // was in the file, and /c sends what the answer to /b set.
        QCOMPARE(sent[1].cookies, (QList<std::pair<QByteArray, QByteArray>>{{"sid", "kept"}}));
        QCOMPARE(sent[2].cookies, (QList<std::pair<QByteArray, QByteArray>>{{"sid", "renewed"}}));
    }

    void expiredCookieIsDropped() {
        m_server->setAnswer(ScriptedAnswer::json(200, QByteArray("{}")).withHeader("Set-Cookie", "sid=x; Path=/"));
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/a"))).failed());
        // An Expires date in the past is how a server deletes a cookie; the empty value alone
        // would not do so.
        m_server->setAnswer(ScriptedAnswer::json(200, QByteArray("{}"))
                                .withHeader("Set-Cookie", "sid=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"));
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/b"))).failed());
        // A new client has nothing in memory and knows just what the file holds. This shows that
        // the cookie is gone from the file as well, not merely from the store that saw it expire.
        m_request = client(m_server->baseAddress());
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/c"))).failed());
        QCOMPARE(m_server->requests().size(), 3);
        QVERIFY(m_server->requests()[2].cookies.isEmpty());
    }

#ifdef Q_OS_UNIX
    // A link planted at the cookie path is neither read nor written through: its target stays as it was.
    void aCookieFileThatIsALinkIsNeitherReadNorWrittenThrough() {
        QTemporaryDir elsewhere;
        const QString planted = elsewhere.filePath(QStringLiteral("planted"));
        const QByteArray plantedText = "127.0.0.1\tsid=planted; domain=127.0.0.1; path=/\n";
        QFile file(planted);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(plantedText);
        file.close();
        // QFile::link fails if the name is taken, so this relies on init() having removed the
        // cookie file.
        QVERIFY(QFile::link(planted, cookieFile()));

        m_server->setAnswer(ScriptedAnswer::json(200, QByteArray("{}")).withHeader("Set-Cookie", "sid=fresh; Path=/"));
        LogCapture log;
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/a"))).failed());
        QVERIFY(!awaitOutcome(m_request->get(QStringLiteral("/b"))).failed());
        // The first request shows what was loaded at the start: nothing from behind the link.
        QVERIFY(m_server->requests().constFirst().cookies.isEmpty());
        // The new cookie lives in memory for this run only.
        QCOMPARE(m_server->requests().constLast().cookies,
                 (QList<std::pair<QByteArray, QByteArray>>{{"sid", "fresh"}}));
        // One message belongs to loading and the other to saving. The two steps check for a link
        // separately, and both have to report it.
        QVERIFY(log.contains(QStringLiteral("Cookie file ignored, it is not ours")));
        QVERIFY(log.contains(QStringLiteral("Cookies not saved: the cookie file is a link")));

        // Replacing the link with a regular file would leave the target unchanged and pass the
        // content check below, so the link itself is checked as well.
        QVERIFY(QFileInfo(cookieFile()).isSymLink());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), plantedText);
        // Removes the link and not its target. If a check above fails, this line is skipped and
        // init() removes the link before the next test.
        QFile::remove(cookieFile());
    }
#endif

    // A reply is held whole in memory, so one beyond the cap is ended as soon as it says or shows its size,
    // and fails as an unreadable reply does.
    void repliesAreCappedAt8MiB_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<bool>("refused");
        const qint64 cap = HttpRequest::maxReplyBytes;
        // The two quotes count towards the size, so jsonText(8) is six letters in quotes, 8 bytes
        // in total. Inside this function the name hides the helper of the same name at the top.
        const auto jsonText = [](qint64 size) -> QByteArray { return '"' + QByteArray(size - 2, 'a') + '"'; };
        // One byte over the cap, with the length announced, so the reply can be refused before its
        // body has been read.
        QTest::newRow("announced too large") << ScriptedAnswer::json(200, jsonText(cap + 1)) << true;
        // Without an announced length the size shows itself just while the bytes arrive, so the
        // limit must also be checked during reading.
        QTest::newRow("too large, no length given") << ScriptedAnswer::untilClose(200, jsonText(cap + 1)) << true;
        // The cap holds for error replies too. This one also loses its status: the error says null
        // instead of 400.
        QTest::newRow("a refusal too large") << ScriptedAnswer::json(400, jsonText(cap * 2)) << true;
        // The cap is inclusive: 8388608 bytes pass, one more does not.
        QTest::newRow("exactly the cap") << ScriptedAnswer::untilClose(200, jsonText(cap)) << false;
    }

    void repliesAreCappedAt8MiB() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(bool, refused);
        m_server->setAnswer(answer);
        LogCapture log;
        const QString outcome = describe(awaitOutcome(m_request->get(QStringLiteral("/big"))));
        if (refused) {
            QCOMPARE(outcome, QStringLiteral("error HttpHandler(statusCode: null, message: null)"));
            QVERIFY(
                log.contains(QStringLiteral("Reply refused, larger than 8388608 bytes: ") + m_server->baseAddress()));
        } else {
            // The letters and quotes come out of dump() unchanged, so the text is as long as the
            // reply plus the five characters of "body ": 8388613.
            QCOMPARE(outcome.size(), QStringLiteral("body ").size() + HttpRequest::maxReplyBytes);
        }
        // Holds for the oversized 400 as well: its body is given up, so there is no message to
        // show.
        QVERIFY(m_dialogs.isEmpty());
        // Every logged line is short, the whole reply or not.
        for (const QString& line : log.lines())
            QVERIFY(line.toUtf8().size() <= maxLogLineBytes + 64);
    }

#ifdef Q_OS_UNIX
    // A server address with https:// works against a server whose certificate the system trusts, and a
    // certificate nobody vouches for is refused like a server that cannot be reached.
    void httpsAddressesWork() {
        QVERIFY(QSslSocket::supportsSsl());
        const std::optional<QSslConfiguration> tls = makeTlsConfiguration();
        QVERIFY(tls);
        ScriptedServer secure(*tls);
        secure.setAnswer(ScriptedAnswer::json(200, QByteArray(R"({"ok":true})")));

        // Made and used while the default configuration does not yet know the certificate.
        const std::unique_ptr<HttpRequest> untrusting = client(secure.baseAddress());
        QCOMPARE(describe(awaitOutcome(untrusting->get(QStringLiteral("/me")))),
                 QStringLiteral("error HttpHandler(statusCode: null, message: null)"));
        // The connection ends in the TLS handshake, so the server must not have recorded a
        // request.
        QVERIFY(secure.requests().isEmpty());

        // Kept for restoring later: the default configuration belongs to the whole process, and a
        // change to it would reach the tests that follow.
        const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = systemDefault;
        trusting.addCaCertificate(tls->localCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        // Created after the default was changed, so that it takes up the added certificate.
        const std::unique_ptr<HttpRequest> request = client(secure.baseAddress());
        const QString got = describe(awaitOutcome(request->get(QStringLiteral("/me"))));
        const QString posted = describe(awaitOutcome(request->post(QStringLiteral("/scale"), Json{{"n", 1}})));
        // Restored before the comparisons. A failing QCOMPARE returns from the function at once
        // and would otherwise leave the added certificate in force for later tests.
        QSslConfiguration::setDefaultConfiguration(systemDefault);
        QCOMPARE(got, QStringLiteral(R"(body {"ok":true})"));
        QCOMPARE(posted, QStringLiteral(R"(body {"ok":true})"));
        // The GET and the POST over the trusting client; the refused attempt above adds nothing to
        // the count.
        QCOMPARE(secure.requests().size(), 2);
        QCOMPARE(secure.requests().constLast().body, QByteArray(R"({"n":1})"));
        QVERIFY(secure.baseAddress().startsWith(QStringLiteral("https://")));
    }
#endif

    // HTTPS to the reference server, through the system's TLS (Schannel on Windows): scripts/windows runs the
    // server on 127.0.0.1 with a certificate made for the run and names both. Refused while nobody vouches for
    // the certificate; with it trusted, the server's own answer (no session yet) comes back.
    void referenceServerOverHttps() {
        const QString server = qEnvironmentVariable("KORVEL_TEST_TLS_SERVER");
        const QString authority = qEnvironmentVariable("KORVEL_TEST_TLS_CA");
        // Both variables are needed, and without either one the test is skipped, not failed.
        if (server.isEmpty() || authority.isEmpty())
            QSKIP("no reference server over HTTPS named (scripts/windows starts one for the Windows tests)");
        QVERIFY(QSslSocket::supportsSsl());
        QFile authorityFile(authority);
        // The variable holds the path of a PEM file; the path is printed if the file cannot be
        // opened.
        QVERIFY2(authorityFile.open(QIODevice::ReadOnly), qPrintable(authority));
        const QSslCertificate certificate(&authorityFile, QSsl::Pem);
        QVERIFY(!certificate.isNull());

        const std::unique_ptr<HttpRequest> untrusting = client(server + AuthApi::pathOnServer);
        QCOMPARE(describe(awaitOutcome(untrusting->get(QStringLiteral("/auth/me")))),
                 QStringLiteral("error HttpHandler(statusCode: null, message: null)"));

        const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = systemDefault;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        const std::unique_ptr<HttpRequest> request = client(server + AuthApi::pathOnServer);
        const QString got = describe(awaitOutcome(request->get(QStringLiteral("/auth/me"))));
        // Put back before the check below for the same reason as in httpsAddressesWork(): a
        // failing check returns immediately.
        QSslConfiguration::setDefaultConfiguration(systemDefault);
        // Just the start is compared, since the message after the status is the server's own
        // wording.
        QVERIFY2(got.startsWith(QStringLiteral("error HttpHandler(statusCode: 401")), qPrintable(got));
    }

    void overlappingRequestsEachGetTheirOwnAnswer() {
        // Answers are scripted by path here, so that a reply given to the wrong call shows as n
        // being 1 where 2 is expected.
        m_server->setAnswer(QStringLiteral("/slow"),
                            ScriptedAnswer::json(200, QByteArray(R"({"n":1})")).delayedBy(150));
        m_server->setAnswer(QStringLiteral("/fast"), ScriptedAnswer::json(200, QByteArray(R"({"n":2})")));
        // A QCoro task starts running when it is called, not when it is awaited, so both requests
        // are under way before the first wait below.
        QCoro::Task<Json> slow = m_request->get(QStringLiteral("/slow"));
        QCoro::Task<Json> fast = m_request->post(QStringLiteral("/fast"), Json::object());
        // The later request is awaited first. Its answer comes at once while /slow is held back
        // for 150 ms, so the replies arrive in the opposite order to the calls.
        const Outcome<Json> second = awaitOutcome(std::move(fast));
        const Outcome<Json> first = awaitOutcome(std::move(slow));
        QCOMPARE(describe(first), QStringLiteral(R"(body {"n":1})"));
        QCOMPARE(describe(second), QStringLiteral(R"(body {"n":2})"));
        QCOMPARE(m_server->requests().size(), 2);
        for (const RecordedRequest& sent : m_server->requests())
            QCOMPARE(sent.header("authorization"), QByteArray("Bearer null"));
    }

    // What quitting does to calls still waiting: they end as a connection problem, and the next call works.
    void abortingPendingCallsEndsThemAsConnectionProblems() {
        m_server->setAnswer(QStringLiteral("/silent"), ScriptedAnswer::noAnswer());
        m_server->setAnswer(QStringLiteral("/x"), ScriptedAnswer::json(200, QByteArray("{}")));
        QCoro::Task<Json> first = m_request->get(QStringLiteral("/silent"));
        QCoro::Task<Json> second = m_request->post(QStringLiteral("/silent"), Json::object());
        // Waits until both requests have reached the server, so that the abort meets calls that
        // are really waiting for an answer.
        QTRY_COMPARE(m_server->requests().size(), 2);
        // Started after the requests were sent, so it holds what is logged from the abort onwards.
        LogCapture log;
        m_request->abortPending();
        // Both calls ended inside abortPending(); awaiting them now only collects the outcome.
        QCOMPARE(log.lines().filter(QStringLiteral(" => ")).size(), 2);
        // The one-second time-out would lead to the same text. It is the count of logged failures,
        // taken directly after the abort, that shows the abort ended the calls.
        QCOMPARE(describe(awaitOutcome(std::move(first))), "error HttpHandler(statusCode: null, message: null)");
        QCOMPARE(describe(awaitOutcome(std::move(second))), "error HttpHandler(statusCode: null, message: null)");
        QVERIFY(m_dialogs.isEmpty());
        // The client must remain usable: the abort applies to the calls pending at that moment,
        // not to later ones.
        QCOMPARE(describe(awaitOutcome(m_request->get(QStringLiteral("/x")))), QStringLiteral("body {}"));
    }

    // The error dialog is asked of the client's own listeners only: another client's message never reaches
    // them, and a client nobody listens to fails the same way.
    void errorDialogIsAskedOfTheClientsOwnListeners() {
        m_server->setAnswer(ScriptedAnswer::json(401, QByteArray(R"({"message":"m"})")));
        // Built without client(), so nothing is connected to its errorDialogAsked signal. It gets
        // the same 401 with a message as the other client.
        HttpRequest unheard({m_server->baseAddress(), 1, QString(), {}});
        QCOMPARE(describe(awaitOutcome(unheard.get(QStringLiteral("/x")))),
                 QStringLiteral("error HttpHandler(statusCode: 401, message: m)"));
        QVERIFY(m_dialogs.isEmpty());
        QCOMPARE(describe(awaitOutcome(m_request->get(QStringLiteral("/x")))),
                 QStringLiteral("error HttpHandler(statusCode: 401, message: m)"));
        // Exactly one entry, from the second call. A message from the first client would appear
        // here as a second "m".
        QCOMPARE(m_dialogs, QStringList{QStringLiteral("m")});
    }

    // The handler alone: what it gives for each status and body, and the kind it names in its trace line.
    void handlerInterpretation_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("kind");
        QTest::newRow("200 map") << 200 << QByteArray("application/json") << QByteArray(R"({"a":1})")
                                 << R"(body {"a":1})"
                                 << "map";
        // 299 still counts as success, and a body may be a bare JSON string; its quotes are kept
        // in the expected text.
        QTest::newRow("299 JSON text") << 299 << QByteArray("application/json") << QByteArray(R"("t")") << R"(body "t")"
                                       << "string";
        // Types other than application/json are read as JSON too: application/problem+json here
        // and text/json in the next row.
        QTest::newRow("200 number") << 200 << QByteArray("application/problem+json") << QByteArray("1.5") << "body 1.5"
                                    << "float";
        QTest::newRow("200 integer") << 200 << QByteArray("text/json") << QByteArray("7") << "body 7"
                                     << "integer";
        QTest::newRow("200 boolean") << 200 << QByteArray("application/json") << QByteArray("true") << "body true"
                                     << "boolean";
        // A JSON null is a valid body and stays null. It does not become the empty map that a body
        // that is not JSON gives.
        QTest::newRow("200 JSON null") << 200 << QByteArray("application/json") << QByteArray("null") << "body null"
                                       << "null";
        // The declared content type decides, not the look of the body: this text would parse as
        // JSON but is treated as text.
        QTest::newRow("200 JSON sent as text")
            << 200 << QByteArray("text/plain") << QByteArray(R"({"a":1})") << "body {}"
            << "text";
        QTest::newRow("304 passes through") << 304 << QByteArray("application/json") << QByteArray("[1]") << "body [1]"
                                            << "list";
        QTest::newRow("418 text") << 418 << QByteArray("text/plain") << QByteArray("teapot")
                                  << "error HttpHandler(statusCode: 418, message: null)"
                                  << "text";
        // The charset parameter after the type must not keep the body from being read as JSON. The
        // additional field is ignored.
        QTest::newRow("422 message") << 422 << QByteArray("application/json; charset=utf-8")
                                     << QByteArray(R"({"message":"Алдаа","extra":[]})")
                                     << "error HttpHandler(statusCode: 422, message: Алдаа)"
                                     << "map";
        // Valid JSON, but not a map, so it fails like the list in outcomes_data().
        QTest::newRow("500 JSON text") << 500 << QByteArray("application/json") << QByteArray(R"("down")")
                                       << "type failure error body"
                                       << "string";
        QTest::newRow("500 message a map")
            << 500 << QByteArray("application/json") << QByteArray(R"({"message":{}})") << "type failure message"
            << "map";
    }

    void handlerInterpretation() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, ending);
        QFETCH(QString, kind);
        LogCapture log;
        QString got;
        try {
            // The handler returns either the body or the error object, while a type failure is
            // thrown. Through the client, by contrast, the error object reaches the caller as an
            // exception too.
            const auto outcome = HttpHandler(status).handle(HttpReply::decode(status, contentType, body));
            if (const Json* result = std::get_if<Json>(&outcome))
                got = QStringLiteral("body ") + jsonText(*result);
            else
                got = QStringLiteral("error ") + QString::fromUtf8(std::get<HttpHandler>(outcome).what());
        } catch (const TypeFailure& failure) {
            got = QStringLiteral("type failure ") + QString::fromStdString(failure.key());
        }
        QCOMPARE(got, ending);
        // The opening, the trace line and the closing rule. The count also protects the access to
        // index 1 below.
        QCOMPARE(log.lines().size(), 3);
        QVERIFY2(log.lines()[1].endsWith(QStringLiteral(", ") + QString::number(status) + " dataType:" + kind),
                 qPrintable(log.lines()[1]));
    }

private:
    // A client as the terminal makes one: a one-second time-out, the cookies in the run's folder, the session
    // store's token, and the error dialogs it asks for collected.
    std::unique_ptr<HttpRequest> client(const QString& baseAddress) {
        // The callback is run when a token is needed, not now. headerSet() relies on this: it
        // stores the token after init() has made the client. For the same reason m_terminal must
        // be alive while the client sends.
        auto made = std::make_unique<HttpRequest>(HttpClientSettings{
            baseAddress, 1, m_temporary.path(), [this] { return m_terminal->users.getAccessToken(); }});
        // With this as the context object, the connection ends when either the client or the test
        // object is destroyed.
        connect(made.get(), &HttpRequest::errorDialogAsked, this,
                [this](const QString& message) { m_dialogs.append(message); });
        return made;
    }

    // The path is asked of the cookie jar class itself, so the tests remove and link the very file
    // that a client uses.
    QString cookieFile() const {
        return PersistentCookieJar::filePathIn(m_temporary.path());
    }

    // A certificate for 127.0.0.1 made for this run, with its key.
    std::optional<QSslConfiguration> makeTlsConfiguration() const {
        const LoopbackCertificate made = makeLoopbackCertificate(m_temporary.path());
        // An empty path means that no certificate could be made. The caller gets nullopt and fails
        // at its QVERIFY instead of starting a server without one.
        if (made.certificate.isEmpty())
            return std::nullopt;
        QFile keyFile(made.key);
        QFile certificateFile(made.certificate);
        if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
            return std::nullopt;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
        // The key is read as an elliptic curve key in PEM form. A key of another kind would load
        // as a null key.
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        // This configuration is for the server's side, where it means that clients are not asked
        // for a certificate. It does not change how a client checks the server.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return configuration;
    }

    // Declared first and so destroyed last, after the members below that work with files in it.
    QTemporaryDir m_temporary;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<CoreServices> m_terminal;
    std::unique_ptr<HttpRequest> m_request;
    // Filled by the lambda in client() in the order the messages arrive, for the clients made
    // there.
    QStringList m_dialogs;
};

// Provides a main() with a QCoreApplication, which gives the awaited calls an event loop without
// needing a display. The .moc file is included below because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpRequest)
#include "test_http_request.moc"
