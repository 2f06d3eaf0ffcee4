/*
 * Drives a site server over real HTTP requests and checks sign-in, sessions, receipt storage,
 * paging, size limits and the request log. Before each test or data row, init() picks one of two
 * stores, builds its fixture and account on first use, empties the receipts and moves the
 * fixture's clock on; cleanup() then hands the current session token back to the store. Tests
 * share that fixture and token, so one that ends the shared session must leave a fresh token in
 * m_token. Expected statuses, error codes and JSON shapes are written out here, while counts are
 * also read straight from the database.
 */
#include "credentials.h"
#include "json_compare.h"
#include "platform/log.h"
#include "raw_http.h"
#include "receipt_body.h"
#include "site_fixture.h"
#include "site_server.h"
#include "test_postgres.h"

#include <QFile>
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using Headers = QList<QPair<QByteArray, QByteArray>>;
using Query = QList<QPair<QString, QString>>;

const QString kUser = QStringLiteral("operator1");
// Mixes ASCII with Cyrillic, so the storage and log searches for it also cover multi-byte text. It
// must be valid UTF-8, because loginBody() puts it in JSON.
const QByteArray kPassword = QByteArrayLiteral("s3cret-Пароль");
const QString kLogin = QStringLiteral("/aut/app/auth/login");
const QString kMe = QStringLiteral("/aut/app/auth/me");
const QString kScale = QStringLiteral("/sca/api/truck/scale");
const QString kReceipts = QStringLiteral("/sca/api/truck/receipt");

// dump() without arguments writes compact JSON with no spaces, which the exact byte counting in
// bodiesOver64KiBAreRefused() relies on. It throws if a string in the JSON is not valid UTF-8.
QByteArray bytes(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// The login name travels under the key "email" although it need not look like an address. Building
// the body through Json escapes quotes and backslashes in a password.
QByteArray loginBody(const QString& name, const QByteArray& password) {
    Json body;
    body["email"] = name.toStdString();
    body["password"] = password.toStdString();
    return bytes(body);
}

// The result follows the order of the keys in the reply, since ordered_json keeps the order it
// parsed. Comparing it with a list therefore checks the order of the keys as well as their names.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

// Keeps the order of the rows, so page tests can check sorting and paging with one comparison. A
// receiptNo that is not a string makes get() throw and fails the test.
QStringList receiptNumbers(const Json& rows) {
    QStringList numbers;
    for (const Json& row : rows)
        numbers.append(QString::fromStdString(row["receiptNo"].get<std::string>()));
    return numbers;
}

} // namespace

// The tests may run in any order within a store, because init() resets what they share: receipts,
// failed sign-ins and the pointers below. Accounts and sessions are kept between tests.
class TestSiteServerHttp final : public QObject {
    Q_OBJECT

private:
    // A server on each store, made when its first test runs, with one session for the tests that are not
    // about sessions.
    struct Store {
        // Stays null until init() has a location for the store, and that null is what makes init()
        // try again for the next test.
        std::unique_ptr<SiteFixture> site;
        // Copied to m_token by init() and back by cleanup(), so a token replaced during a test
        // reaches the tests after it.
        QString token;
    };
    // One PostgreSQL server for the whole run, started only when a test first asks for that store.
    // The stores that use it must be destroyed before it, which both the order of these members
    // and cleanupTestCase() ensure.
    std::unique_ptr<TestPostgres> m_postgres;
    // Keyed by the global "postgres" flag of the test row.
    std::map<bool, Store> m_stores;
    // Points into m_stores. A std::map does not move its elements, so the pointer stays valid when
    // the other store is added, until cleanupTestCase() clears the map.
    Store* m_store = nullptr;
    SiteFixture* m_site = nullptr;
    RawHttp m_http;
    // The working copy of the store's token. A test that ends this session has to assign a new one
    // here, or later tests get 401.
    QString m_token;

    // Opens a further session for kUser on each call and leaves m_token alone. A refusal gives an
    // empty string instead of a test failure, so callers that need a token check it themselves.
    QString signIn() {
        const RawReply reply = m_http.post(m_site->url(kLogin), loginBody(kUser, kPassword));
        if (reply.status != 200)
            return {};
        return QString::fromStdString(reply.json()["accessToken"].get<std::string>());
    }

    // Reads "count" from the receipt list over HTTP, so it needs m_token to be a live session.
    // Tests that must count without a session ask the database instead.
    qint64 receiptCount() { return m_http.get(m_site->url(kReceipts), m_token).json()["count"].get<qint64>(); }

    // Takes a list of pairs rather than a map so that a key can be given twice, as the "page
    // twice" row of badPageQueries_data() needs.
    QUrl receiptsUrl(const QList<QPair<QString, QString>>& items) const {
        QUrl url = m_site->url(kReceipts);
        QUrlQuery query;
        query.setQueryItems(items);
        url.setQuery(query);
        return url;
    }

private Q_SLOTS:
    // Every test runs against both stores.
    void initTestCase_data() { addStoreRows(); }
    // Runs before each data row, not just once per test function. The five rows of
    // signInRefusals() that end in 401 therefore never add up to the limit on failed sign-ins.
    void init() {
        QFETCH_GLOBAL(bool, postgres);
        m_store = &m_stores[postgres];
        if (!m_store->site) {
            QString location;
            if (postgres) {
                // A server that failed to start is kept too, so later tests on this store are
                // skipped with the same reason instead of starting another.
                if (!m_postgres)
                    m_postgres = std::make_unique<TestPostgres>();
                if (!m_postgres->isRunning())
                    QSKIP(qPrintable(m_postgres->problem()));
                // For the other store the location stays empty, and the fixture is built with
                // that.
                location = m_postgres->newDatabase();
                QVERIFY(!location.isEmpty());
            }
            // The account is made once per store: hashing a password with Argon2id is meant to be slow.
            m_store->site = std::make_unique<SiteFixture>(ConnectionLimits{}, location);
            m_store->site->addUser(kUser, kPassword);
            // Must be set before signIn(), which builds its address from m_site. Without it the
            // first sign-in on a second store would go to the first store's server.
            m_site = m_store->site.get();
            m_store->token = signIn();
            QVERIFY(!m_store->token.isEmpty());
        }
        m_site = m_store->site.get();
        m_token = m_store->token;
        // Lets tests compare receipt counts with fixed numbers such as 0, 1 or 5, whatever ran
        // before them.
        m_site->removeAllReceipts();
        // Each test starts after the window of failed sign-ins the last one may have left.
        m_site->advanceClock(SiteServer::kFailedSignInWindowSeconds + 1);
    }
    // Saves the token even when the test did not change it. Only
    // logoutAndANewPasswordEndSessions() puts a different one in m_token.
    void cleanup() {
        if (m_store)
            m_store->token = m_token;
    }
    // The fixtures go first because one of them may still have its database open on the PostgreSQL
    // server that is stopped next.
    void cleanupTestCase() {
        m_stores.clear();
        m_postgres.reset();
    }

    void signInGivesATokenAndASessionCookie() {
        const RawReply reply = m_http.post(m_site->url(kLogin), loginBody(kUser, kPassword));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.header("content-type").startsWith("application/json"));
        const Json body = reply.json();
        QVERIFY(body.is_object() && body["accessToken"].is_string());
        const QString token = QString::fromStdString(body["accessToken"].get<std::string>());
        // Base64url carries 6 bits a character: 42 characters hold 252 bits, the last 4 bits need
        // one more, and no padding follows, which makes 43.
        QCOMPARE(token.size(), 43); // 256 bits, base64url
        QVERIFY(reply.header("set-cookie").startsWith("sid="));
        QVERIFY(reply.header("set-cookie").contains("HttpOnly"));
        // The cookie carries its own value. A copy of the token there would hand the bearer
        // credential to whatever reads cookies.
        QVERIFY(!reply.header("set-cookie").contains(token.toLatin1()));
        QVERIFY(signIn() != token); // every sign-in is a new session
    }

    // Two groups of rows: well-formed bodies with credentials that do not match give 401 and no
    // field name, while bodies that cannot be read as a sign-in give 400, with the offending key
    // where there is one. An empty password belongs to the first group, because the key is present
    // and is text.
    void signInRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("field");
        QTest::newRow("wrong password") << loginBody(kUser, "wrong") << 401 << "invalid_credentials"
                                        << "";
        QTest::newRow("password of another case") << loginBody(kUser, "S3CRET-пароль") << 401 << "invalid_credentials"
                                                  << "";
        QTest::newRow("unknown user") << loginBody("nobody", kPassword) << 401 << "invalid_credentials"
                                      << "";
        QTest::newRow("user name of another case") << loginBody("Operator1", kPassword) << 401 << "invalid_credentials"
                                                   << "";
        QTest::newRow("empty password") << loginBody(kUser, "") << 401 << "invalid_credentials"
                                        << "";
        QTest::newRow("no email") << QByteArray(R"({"password":"x"})") << 400 << "missing_field"
                                  << "email";
        QTest::newRow("no password") << QByteArray(R"({"email":"operator1"})") << 400 << "missing_field"
                                     << "password";
        QTest::newRow("password a number")
            << QByteArray(R"({"email":"operator1","password":5})") << 400 << "invalid_field"
            << "password";
        QTest::newRow("not JSON") << QByteArray("email=operator1") << 400 << "invalid_json"
                                  << "";
        QTest::newRow("a list") << QByteArray("[]") << 400 << "invalid_body"
                                << "";
    }
    void signInRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, field);
        const RawReply reply = m_http.post(m_site->url(kLogin), body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.code(), code);
        QVERIFY(!reply.message().isEmpty());
        QVERIFY(!reply.json().contains("accessToken"));
        QVERIFY(reply.header("set-cookie").isEmpty());
        // The key has to appear in the message in double quotes, so for "email" the test looks for
        // the word with its quotes and a mere mention of the word would not pass.
        if (!field.isEmpty())
            QVERIFY2(reply.message().contains(QLatin1Char('"') + field + QLatin1Char('"')),
                     qPrintable(reply.message()));
        if (status == 401) // the operator reads this: Mongolian, and the same whether the user exists or not
            QCOMPARE(reply.message(), QStringLiteral("Нэвтрэх нэр эсвэл нууц үг буруу байна."));
    }

    // Five wrong passwords a minute, then 429 with Retry-After, for the right password too, and for any name
    // from the same address; after the minute, signing in works again.
    void guessingIsSlowedDown() {
        // Each guess is different, so the count cannot depend on one password being repeated. All
        // of them still get 401, which means the limit takes effect on the attempt after the last
        // one allowed.
        for (int attempt = 0; attempt < SiteServer::kFailedSignInLimit; ++attempt)
            QCOMPARE(m_http.post(m_site->url(kLogin), loginBody(kUser, "guess-" + QByteArray::number(attempt))).status,
                     401);
        const RawReply limited = m_http.post(m_site->url(kLogin), loginBody(kUser, kPassword));
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.code(), QStringLiteral("too_many_attempts"));
        QVERIFY(!limited.message().isEmpty());
        // A missing or non-numeric header converts to 0 and fails the lower bound, so this also
        // checks that the header is there.
        const int retryAfter = limited.header("Retry-After").toInt();
        QVERIFY2(retryAfter >= 1 && retryAfter <= 60, limited.header("Retry-After").constData());
        QCOMPARE(m_http.post(m_site->url(kLogin), loginBody(QStringLiteral("another"), kPassword)).status, 429);

        // Moves by the window exactly, without the extra second init() adds, so the end of the
        // window itself must already let a sign-in through.
        m_site->advanceClock(SiteServer::kFailedSignInWindowSeconds);
        QCOMPARE(m_http.post(m_site->url(kLogin), loginBody(kUser, kPassword)).status, 200);
    }

    // Logging out ends the session of the token it is called with; a new password ends all of the user's.
    void logoutAndANewPasswordEndSessions() {
        const QString first = signIn();
        const QString second = signIn();
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const RawReply out = m_http.post(m_site->url(QStringLiteral("/aut/app/auth/logout")), "{}", first);
        QCOMPARE(out.status, 200);
        QCOMPARE(m_http.get(m_site->url(kMe), first).status, 401);
        QCOMPARE(m_http.get(m_site->url(kMe), second).status, 200);
        // Again, or without a token: nothing left to end, and no error.
        QCOMPARE(m_http.post(m_site->url(QStringLiteral("/aut/app/auth/logout")), "{}", first).status, 200);
        QCOMPARE(m_http.post(m_site->url(QStringLiteral("/aut/app/auth/logout")), "{}").status, 200);

        // Stores a new hash of the same password, so kPassword still signs in afterwards. Writing
        // it ends the user's sessions all the same, the shared one included, which is why m_token
        // is replaced below.
        m_site->database().putUser(kUser, Credentials::hashPassword(kPassword));
        QCOMPARE(m_http.get(m_site->url(kMe), second).status, 401);
        m_token = signIn(); // the session the other tests use
        QVERIFY(!m_token.isEmpty());
    }

    // What a request must look like before it is read: JSON bodies, a Host that names this server, each key
    // once.
    void requestsOutsideTheRules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QByteArray login = loginBody(kUser, kPassword);
        QTest::newRow("sign-in as a form") << kLogin << login << QByteArray("application/x-www-form-urlencoded")
                                           << QByteArray() << 415 << "unsupported_media_type";
        QTest::newRow("sign-in as text") << kLogin << login << QByteArray("text/plain") << QByteArray() << 415
                                         << "unsupported_media_type";
        QTest::newRow("JSON with a charset")
            << kLogin << login << QByteArray("application/json; charset=utf-8") << QByteArray() << 200 << "";
        QTest::newRow("another host's name") << kLogin << login << QByteArray("application/json")
                                             << QByteArray("attacker.example") << 421 << "misdirected_request";
        // Port 1 is accepted here, so it is the name in Host that decides and not the port after
        // it.
        QTest::newRow("localhost") << kLogin << login << QByteArray("application/json") << QByteArray("localhost:1")
                                   << 200 << "";
        // Neither password is the right one, so 401 would be the answer if the values were
        // compared. The 400 shows that the repeated key is refused before that.
        QTest::newRow("password given twice")
            << kLogin << QByteArray(R"({"email":"operator1","password":"x","password":"s3cret"})")
            << QByteArray("application/json") << QByteArray() << 400 << "duplicate_key";
        // This body also lacks the other receipt keys, yet the expected code is duplicate_key and
        // not missing_field: repeated keys are looked for before the fields are checked.
        QTest::newRow("a receipt with a key twice")
            << kScale << QByteArray(R"({"contractNo":"a","contractNo":"b"})") << QByteArray("application/json")
            << QByteArray() << 400 << "duplicate_key";
    }

    void requestsOutsideTheRules() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        QFETCH(QString, code);
        // The session is valid in all rows, the sign-in rows too, so a refused receipt cannot be
        // put down to a missing token.
        Headers headers = bearer(m_token);
        headers.append({QByteArrayLiteral("Content-Type"), contentType});
        if (!host.isEmpty())
            headers.append({QByteArrayLiteral("Host"), host});
        const RawReply reply = m_http.send("POST", m_site->url(path), body, headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.code(), code);
        QCOMPARE(m_site->database().receiptCount(), 0);
    }

    void secretsAreNotStoredInTheClear() {
        const QString token = signIn();
        QVERIFY(!token.isEmpty());
        const QByteArray everything = m_site->storedBytes();
        QVERIFY(!everything.contains(kPassword));
        QVERIFY(!everything.contains(token.toLatin1()));
        // Shows that the bytes searched really include the session just made. Without a hit here,
        // the two searches above could pass on an incomplete copy of the store.
        QVERIFY(everything.contains(Credentials::tokenDigest(token)));
        const std::optional<SiteUser> user = m_site->database().findUser(kUser);
        QVERIFY(user && user->passwordHash.startsWith("$argon2id$"));
        // Both bits must be clear: the mask keeps group and other read permission, and either one
        // left over makes the result non-zero.
        if (!m_site->isPostgres()) // a PostgreSQL cluster's files are its server's own
            QVERIFY((QFile(m_site->databasePath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) ==
                    0);
    }

    void currentUser() {
        const QString& token = m_token;
        const RawReply reply = m_http.get(m_site->url(kMe), token);
        QCOMPARE(reply.status, 200);
        const Json body = reply.json();
        // The exact list also fails on an extra key, so a field added to this reply has to be
        // added here.
        QCOMPARE(keysOf(body),
                 (QStringList{QStringLiteral("id"), QStringLiteral("email"), QStringLiteral("username")}));
        QVERIFY(body["id"].is_string());
        QCOMPARE(jsonText(body["email"]), jsonText(Json(kUser.toStdString())));
        QCOMPARE(jsonText(body["username"]), jsonText(Json(kUser.toStdString())));
    }

    // Whatever is wrong with the credentials, the answer is the same 401 with the code
    // "unauthorized". An expired token is the exception and has its own code, checked in
    // tokensExpire().
    void currentUserRefusals_data() {
        QTest::addColumn<Headers>("headers");
        const QByteArray auth = QByteArrayLiteral("authorization");
        QTest::newRow("no header") << Headers{};
        QTest::newRow("no token stored") << Headers{{auth, "Bearer null"}};
        QTest::newRow("empty token") << Headers{{auth, "Bearer "}};
        // 43 characters is the length of a real token, so this row gets past a check of the length
        // and has to fail on the lookup.
        QTest::newRow("unknown token of the right shape") << Headers{{auth, "Bearer " + QByteArray(43, 'A')}};
        QTest::newRow("other scheme") << Headers{{auth, "Basic b3BlcmF0b3IxOnMzY3JldA=="}};
        QTest::newRow("session cookie alone")
            << Headers{{"cookie", "sid=00112233445566778899aabbccddeeff"}, {auth, "Bearer null"}};
    }
    void currentUserRefusals() {
        QFETCH(Headers, headers);
        const RawReply reply = m_http.send("GET", m_site->url(kMe), {}, headers);
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.code(), QStringLiteral("unauthorized"));
        QVERIFY(!reply.message().isEmpty());
    }

    // The cookie row of currentUserRefusals_data() uses an invented session id, which would be
    // refused anyway. Here the id belongs to a session that is open, so a server that accepted
    // cookies would answer 200.
    void theCookieOfARealSessionIsNoCredential() {
        const RawReply login = m_http.post(m_site->url(kLogin), loginBody(kUser, kPassword));
        // Keeps the "sid=..." pair and drops attributes such as HttpOnly, which a client does not
        // send back.
        const QByteArray cookie = login.header("set-cookie").split(';').constFirst();
        const RawReply reply =
            m_http.send("GET", m_site->url(kMe), {}, {{"cookie", cookie}, {"authorization", "Bearer null"}});
        QCOMPARE(reply.status, 401);
    }

    // The two middle rows fix the boundary: at 43199 seconds the token still works, at 43200 it is
    // expired.
    void tokensExpire_data() {
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("an hour later") << qint64(3600) << 200 << "";
        QTest::newRow("a second before 12 hours") << qint64(12 * 3600 - 1) << 200 << "";
        QTest::newRow("at 12 hours") << qint64(12 * 3600) << 401 << "token_expired";
        QTest::newRow("a day later") << qint64(24 * 3600) << 401 << "token_expired";
    }
    void tokensExpire() {
        QFETCH(qint64, secondsLater);
        QFETCH(int, status);
        QFETCH(QString, code);
        // A session of its own, not m_token: one refused as expired does not come back with the
        // clock, and the tests after this one need the shared session.
        const QString token = signIn();
        m_site->advanceClock(secondsLater);
        const RawReply me = m_http.get(m_site->url(kMe), token);
        const RawReply store = m_http.post(m_site->url(kScale), bytes(sampleReceiptBody()), token);
        const RawReply list = m_http.get(m_site->url(kReceipts), token);
        // The clock goes back before the first comparison, because a failing QCOMPARE returns from
        // the function at once. Left a day ahead, it would expire the shared token for the tests
        // that follow.
        m_site->advanceClock(-secondsLater);
        QCOMPARE(me.status, status);
        QCOMPARE(store.status, status);
        QCOMPARE(list.status, status);
        QCOMPARE(me.code(), code);
        // An expired session is gone for good, even if the clock turns back.
        if (status == 401)
            QCOMPARE(m_http.get(m_site->url(kMe), token).status, 401);
    }

    // Checks the stored receipt against what was sent, key by key, then checks that the list gives
    // back the very same object.
    void storesAReceiptAndAnswersWithIt() {
        const QString& token = m_token;
        const Json sent = sampleReceiptBody(QStringLiteral("R-77"));
        const RawReply reply = m_http.post(m_site->url(kScale), bytes(sent), token);
        QCOMPARE(reply.status, 200);
        const Json stored = reply.json();
        QCOMPARE(keysOf(stored), (QStringList{QStringLiteral("_id")} + ReceiptBody::keys() +
                                  QStringList{QStringLiteral("createdAt"), QStringLiteral("updatedAt")}));
        QVERIFY(stored["_id"].is_string() && !stored["_id"].get<std::string>().empty());
        for (const QString& key : ReceiptBody::keys()) {
            const std::string k = key.toStdString();
            // Weights are sent as text and come back as JSON integers, so "35000" sent must equal
            // 35000 stored once that is written in decimal again. Values of other kinds must come
            // back unchanged.
            if (sent[k].is_string() && stored[k].is_number_integer())
                QCOMPARE(std::to_string(stored[k].get<std::int64_t>()), sent[k].get<std::string>());
            else
                QCOMPARE(jsonText(stored[k]), jsonText(sent[k]));
        }
        // Without this line a server that echoed the weight as text would pass the loop above
        // through its else branch.
        QVERIFY(stored["fullWeight"].is_number_integer());
        const QDateTime created =
            QDateTime::fromString(QString::fromStdString(stored["createdAt"].get<std::string>()), Qt::ISODateWithMs);
        QVERIFY(created.isValid());
        QCOMPARE(created.timeSpec(), Qt::UTC);
        // The time must come from the fixture's clock and not the system's. The match is exact, so
        // nothing may advance that clock between the request and this line.
        QCOMPARE(created, m_site->now());
        QCOMPARE(jsonText(stored["updatedAt"]), jsonText(stored["createdAt"]));

        const RawReply list = m_http.get(m_site->url(kReceipts), token);
        QCOMPARE(list.status, 200);
        QCOMPARE(jsonText(list.json()["count"]), jsonText(Json(1)));
        QCOMPARE(jsonText(list.json()["rows"][0]), jsonText(stored));
    }

    // A send repeated with its Idempotency-Key (its reply was lost) gives the receipt stored the first time
    // and stores nothing new; the same key with another body is refused; keys belong to their user.
    void idempotencyKeys() {
        // Sets the headers in full because m_http.send() is used here instead of post(), which has
        // no argument for the key.
        const auto keyed = [](const QString& token, const QByteArray& key) {
            Headers headers = bearer(token);
            headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
            headers.append({QByteArrayLiteral("Idempotency-Key"), key});
            return headers;
        };
        const QByteArray body = bytes(sampleReceiptBody(QStringLiteral("R-1")));
        const QByteArray key = QByteArrayLiteral("\"8e03978e-40d5-43e8-bc93-6894a57f9324\"");
        const RawReply first = m_http.send("POST", m_site->url(kScale), body, keyed(m_token, key));
        QCOMPARE(first.status, 200);
        const RawReply again = m_http.send("POST", m_site->url(kScale), body, keyed(m_token, key));
        QCOMPARE(again.status, 200);
        // The replies are equal in full, "_id" and both times included, so the repeat returns the
        // first receipt and not a new one with the same contents.
        QCOMPARE(jsonText(again.json()), jsonText(first.json()));
        QCOMPARE(receiptCount(), 1);

        const QByteArray other = bytes(sampleReceiptBody(QStringLiteral("R-2")));
        const RawReply reused = m_http.send("POST", m_site->url(kScale), other, keyed(m_token, key));
        QCOMPARE(reused.status, 422);
        QCOMPARE(reused.code(), QStringLiteral("idempotency_key_reused"));
        QVERIFY(!reused.message().isEmpty());
        QCOMPARE(receiptCount(), 1);

        // Another user's same key is another receipt; a bare key is the same key as its quoted form.
        m_site->addUser(QStringLiteral("operator2"), kPassword);
        const RawReply login = m_http.post(m_site->url(kLogin), loginBody(QStringLiteral("operator2"), kPassword));
        const QString secondToken = QString::fromStdString(login.json()["accessToken"].get<std::string>());
        QCOMPARE(m_http.send("POST", m_site->url(kScale), body, keyed(secondToken, key)).status, 200);
        // The count is read with the first user's token and still includes the second user's
        // receipt: the list covers all users, though keys are kept apart by user.
        QCOMPARE(receiptCount(), 2);
        // Drops the first and last characters, which are the quotes: of 38 characters, the 36 from
        // index 1 remain. The count stays at 2 because the bare form finds the receipt just
        // stored.
        QCOMPARE(m_http.send("POST", m_site->url(kScale), body, keyed(secondToken, key.mid(1, key.size() - 2))).status,
                 200);
        QCOMPARE(receiptCount(), 2);

        // Without a key every send is a receipt, as before.
        QCOMPARE(m_http.post(m_site->url(kScale), body, m_token).status, 200);
        QCOMPARE(m_http.post(m_site->url(kScale), body, m_token).status, 200);
        // Two earlier receipts plus two sends of an identical body without a key: equal contents
        // alone do not make a repeat.
        QCOMPARE(receiptCount(), 4);
    }

    // The receipts of a batch (one turn of the server's engine) become visible together, at its commit; one
    // that fails within it (here: its user is gone) takes back its own rows alone and leaves its key free.
    void aBatchIsCommittedWholeButForTheWriteThatFailed() {
        SiteDatabase& database = m_site->database();
        // A second connection sees only what is committed, which makes it the witness for when the
        // batch becomes visible. The batch's own connection sees its rows earlier.
        SiteDatabase elsewhere(m_site->databaseLocation()); // another connection, as another server's
        const qint64 user = database.findUser(kUser)->id;
        const qint64 before = elsewhere.receiptCount();
        const ReceiptFields fields = *ReceiptBody::read(bytes(sampleReceiptBody(QStringLiteral("B-1")))).fields;
        // Gives the same text to both parts of the key, so the three keys differ from each other
        // in both.
        const auto key = [](const char* name) { return ReceiptKey{QString::fromLatin1(name), QByteArray(name)}; };

        database.beginBatch();
        const KeyedReceipt first = database.addReceipt(fields, user, m_site->now(), key("batch-1"));
        // No user has this id, so the write fails in the store itself. In PostgreSQL an error
        // blocks the rest of a transaction until a rollback to a savepoint, so the third write can
        // succeed only if this one was undone by itself.
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 database.addReceipt(fields, user + 1000, m_site->now(), key("batch-2")));
        const KeyedReceipt third = database.addReceipt(fields, user, m_site->now(), key("batch-3"));
        QVERIFY(database.inBatch());
        // Inside the batch a key is found before the commit, so a repeat arriving in the same
        // batch can be matched with its first send.
        QCOMPARE(database.receiptByKey(user, QStringLiteral("batch-1"))->receipt.id, first.receipt.id);
        QCOMPARE(elsewhere.receiptCount(), before);
        QVERIFY(!elsewhere.receiptByKey(user, QStringLiteral("batch-1")));

        database.commitBatch();
        QVERIFY(!database.inBatch());
        // Two and not three: the first and third receipts are committed, and the failed one
        // between them leaves no row.
        QCOMPARE(elsewhere.receiptCount(), before + 2);
        QCOMPARE(elsewhere.receiptByKey(user, QStringLiteral("batch-1"))->receipt.id, first.receipt.id);
        QCOMPARE(elsewhere.receiptByKey(user, QStringLiteral("batch-3"))->receipt.id, third.receipt.id);
        QVERIFY(!elsewhere.receiptByKey(user, QStringLiteral("batch-2")));
        // Outside a batch each receipt is its own transaction again.
        database.addReceipt(fields, user, m_site->now(), key("batch-2"));
        QCOMPARE(elsewhere.receiptCount(), before + 3);
    }

    // The empty key is given as two quotes with nothing between them, so it is the value inside
    // the quotes that must not be empty.
    void badIdempotencyKeysAreRefused_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("empty") << QByteArray("\"\"");
        QTest::newRow("too long") << QByteArray(256, 'k');
        QTest::newRow("a space inside") << QByteArray("a b");
        QTest::newRow("not ASCII") << QByteArray("ключ");
    }

    void badIdempotencyKeysAreRefused() {
        QFETCH(QByteArray, key);
        Headers headers = bearer(m_token);
        headers.append({QByteArrayLiteral("Idempotency-Key"), key});
        // The receipt itself is a good one, so the refusal can only be about the key. The server
        // must refuse it and not store the receipt as if no key had been sent.
        const RawReply reply =
            m_http.send("POST", m_site->url(kScale), bytes(sampleReceiptBody(QStringLiteral("R-1"))), headers);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), QStringLiteral("invalid_idempotency_key"));
        QCOMPARE(receiptCount(), 0);
    }

    // Each row but the last two starts again from a good receipt and spoils one key, so the code
    // and the field name in the reply can be tied to that change.
    void badReceiptsAreRefusedAndNothingIsStored_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("field");
        Json body = sampleReceiptBody();
        body.erase("vehiclePlateNo");
        QTest::newRow("key missing") << bytes(body) << "missing_field"
                                     << "vehiclePlateNo";
        body = sampleReceiptBody();
        // Weights have to be sent as text even though they come back as numbers, so a plain number
        // is refused.
        body["fullWeight"] = 68400;
        QTest::newRow("weight as a number") << bytes(body) << "invalid_field"
                                            << "fullWeight";
        body = sampleReceiptBody();
        // This is 2^63, one more than 9223372036854775807, the largest signed 64-bit value. The
        // text is all digits, so only a range check can refuse it.
        body["totalWeight"] = "9223372036854775808";
        QTest::newRow("weight past 64 bits") << bytes(body) << "invalid_field"
                                             << "totalWeight";
        body = sampleReceiptBody();
        body["containerNumbers"] = Json::array({"ABCD1234567", nullptr});
        QTest::newRow("list item null") << bytes(body) << "invalid_field"
                                        << "containerNumbers";
        body = sampleReceiptBody();
        body["driverName"] = nullptr;
        QTest::newRow("text null") << bytes(body) << "invalid_field"
                                   << "driverName";
        body = sampleReceiptBody();
        body["vehiclePlateNo"] = "1234\u200dУБА"; // a zero-width joiner: looks like 1234УБА, is another plate
        QTest::newRow("invisible character in the plate") << bytes(body) << "invalid_field"
                                                          << "vehiclePlateNo";
        body = sampleReceiptBody();
        // A key the receipt does not have is an error and is not dropped silently, so a sender
        // learns of a misspelt key.
        body["liveWeight"] = "35000";
        QTest::newRow("unknown key") << bytes(body) << "unknown_field"
                                     << "liveWeight";
        QTest::newRow("not JSON") << QByteArray("{\"contractNo\":") << "invalid_json"
                                  << "";
        // The list holds a good receipt, so what is refused is the outer shape: one request
        // carries one object.
        QTest::newRow("list body") << bytes(Json::array({sampleReceiptBody()})) << "invalid_body"
                                   << "";
    }
    void badReceiptsAreRefusedAndNothingIsStored() {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, field);
        const QString& token = m_token;
        const RawReply reply = m_http.post(m_site->url(kScale), body, token);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), code);
        QVERIFY(!reply.message().isEmpty());
        if (!field.isEmpty())
            QVERIFY2(reply.message().contains(QLatin1Char('"') + field + QLatin1Char('"')),
                     qPrintable(reply.message()));
        // Counted in the database and again through the list below, so neither a hidden row nor a
        // wrong count in the reply goes unnoticed.
        QCOMPARE(m_site->database().receiptCount(), 0);
        QCOMPARE(jsonText(m_http.get(m_site->url(kReceipts), token).json()["count"]), jsonText(Json(0)));
    }

    void receiptsNeedASignedInUser() {
        const RawReply store = m_http.post(m_site->url(kScale), bytes(sampleReceiptBody()), QStringLiteral("null"));
        QCOMPARE(store.status, 401);
        QCOMPARE(m_http.get(m_site->url(kReceipts)).status, 401);
        QCOMPARE(m_site->database().receiptCount(), 0);
    }

    // Rows come newest first, and page p with limit n skips (p - 1) * n of them. With receipts 1
    // to 5, page 2 of limit 2 skips 5 and 4 and gives 3 and 2; page 3 skips four and gives 1. A
    // page past the end is an empty list with status 200.
    void pages_data() {
        QTest::addColumn<Query>("query");
        QTest::addColumn<QStringList>("expected");
        const QString page = QStringLiteral("offset[page]");
        const QString limit = QStringLiteral("offset[limit]");
        QTest::newRow("no query: page 1 of 30") << Query{} << QStringList{"5", "4", "3", "2", "1"};
        QTest::newRow("page 1 limit 2") << Query{{page, "1"}, {limit, "2"}} << QStringList{"5", "4"};
        QTest::newRow("page 2 limit 2") << Query{{page, "2"}, {limit, "2"}} << QStringList{"3", "2"};
        QTest::newRow("page 3 limit 2") << Query{{page, "3"}, {limit, "2"}} << QStringList{"1"};
        QTest::newRow("page past the end") << Query{{page, "4"}, {limit, "2"}} << QStringList{};
        QTest::newRow("limit only") << Query{{limit, "3"}} << QStringList{"5", "4", "3"};
        QTest::newRow("limit 100") << Query{{page, "1"}, {limit, "100"}} << QStringList{"5", "4", "3", "2", "1"};
        // The page is the largest whose product with 100 fits in a signed 64-bit integer:
        // 9223372036854775800 against a maximum of 9223372036854775807. It is accepted and simply
        // has no rows.
        QTest::newRow("page far out") << Query{{page, "92233720368547758"}, {limit, "100"}} << QStringList{};
        QTest::newRow("a filter is ignored") << Query{{"filter[x]", "1"}, {limit, "1"}} << QStringList{"5"};
    }
    void pages() {
        QFETCH(Query, query);
        QFETCH(QStringList, expected);
        const QString& token = m_token;
        for (int i = 1; i <= 5; ++i) {
            // Puts a second between the receipts, so each has its own creation time and the order
            // expected is clear.
            m_site->advanceClock(1);
            QCOMPARE(m_http.post(m_site->url(kScale), bytes(sampleReceiptBody(QString::number(i))), token).status, 200);
        }
        const RawReply reply = m_http.get(receiptsUrl(query), token);
        QCOMPARE(reply.status, 200);
        const Json body = reply.json();
        QCOMPARE(keysOf(body), (QStringList{QStringLiteral("rows"), QStringLiteral("count")}));
        QCOMPARE(receiptNumbers(body["rows"]), expected);
        // The count is the number of receipts stored, not of rows on the page, so it is 5 even
        // where the page is empty.
        QCOMPARE(jsonText(body["count"]), jsonText(Json(5)));
    }

    // The receipts are sent without moving the clock between them, unlike in pages(), so newest
    // first must hold for equal creation times too. Page 2 of limit 2 skips 3 and 2 and leaves 1.
    void bracketsMayComeRawOrEncoded() {
        const QString& token = m_token;
        for (int i = 1; i <= 3; ++i)
            m_http.post(m_site->url(kScale), bytes(sampleReceiptBody(QString::number(i))), token);
        // Both addresses are written as text because receiptsUrl() leaves the encoding of the
        // brackets to QUrlQuery, and the two forms have to be told apart here.
        const QUrl raw(m_site->baseAddress() + kReceipts + QStringLiteral("?offset[page]=2&offset[limit]=2"));
        const QUrl encoded(m_site->baseAddress() + kReceipts +
                           QStringLiteral("?offset%5Bpage%5D=2&offset%5Blimit%5D=2"));
        QCOMPARE(receiptNumbers(m_http.get(raw, token).json()["rows"]), QStringList{QStringLiteral("1")});
        QCOMPARE(receiptNumbers(m_http.get(encoded, token).json()["rows"]), QStringList{QStringLiteral("1")});
    }

    // Values out of range or not written as plain digits are refused rather than replaced by a
    // default or the nearest allowed value. The reply must name the key at fault.
    void badPageQueries_data() {
        QTest::addColumn<Query>("query");
        QTest::addColumn<QString>("key");
        const QString page = QStringLiteral("offset[page]");
        const QString limit = QStringLiteral("offset[limit]");
        QTest::newRow("limit 0") << Query{{limit, "0"}} << limit;
        QTest::newRow("limit 101") << Query{{limit, "101"}} << limit;
        QTest::newRow("limit negative") << Query{{limit, "-1"}} << limit;
        QTest::newRow("limit empty") << Query{{limit, ""}} << limit;
        QTest::newRow("limit fraction") << Query{{limit, "1.5"}} << limit;
        QTest::newRow("limit with plus") << Query{{limit, "+5"}} << limit;
        QTest::newRow("page 0") << Query{{page, "0"}} << page;
        QTest::newRow("page negative") << Query{{page, "-2"}} << page;
        QTest::newRow("page a word") << Query{{page, "two"}} << page;
        // One page more than the "page far out" row of pages_data(): times 100 it is
        // 9223372036854775900, past the signed 64-bit maximum. It is refused though the query sets
        // no limit, so the bound on pages does not depend on the limit asked for.
        QTest::newRow("page past 64-bit offsets") << Query{{page, "92233720368547759"}} << page;
        // Both values would be good alone, so the refusal is for the repetition and the server
        // does not pick one of them.
        QTest::newRow("page twice") << Query{{page, "1"}, {page, "2"}} << page;
    }
    void badPageQueries() {
        QFETCH(Query, query);
        QFETCH(QString, key);
        const RawReply reply = m_http.get(receiptsUrl(query), m_token);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), QStringLiteral("invalid_query"));
        QVERIFY2(reply.message().contains(key), qPrintable(reply.message()));
    }

    // A known path with the wrong method gets 404 like an unknown path, not 405. Paths must match
    // in full: a trailing slash or a further segment makes another path.
    void unknownRoutes_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << QByteArray("GET") << "/";
        QTest::newRow("sign-in by GET") << QByteArray("GET") << kLogin;
        QTest::newRow("current user by POST") << QByteArray("POST") << kMe;
        QTest::newRow("receipts by PUT") << QByteArray("PUT") << kReceipts;
        QTest::newRow("receipt by DELETE") << QByteArray("DELETE") << kScale;
        QTest::newRow("trailing slash") << QByteArray("POST") << kScale + QLatin1Char('/');
        QTest::newRow("other prefix") << QByteArray("GET") << "/sca/app/truck/receipt";
        QTest::newRow("below a route") << QByteArray("GET") << kReceipts + QStringLiteral("/1");
    }
    void unknownRoutes() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // A valid token is sent so that 404 is not hidden behind a 401.
        const RawReply reply =
            m_http.send(method, m_site->url(path), method == "GET" ? QByteArray() : "{}", bearer(m_token));
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.code(), QStringLiteral("not_found"));
        QVERIFY(!reply.message().isEmpty());
    }

    // The limit is 65536 bytes inclusive: a body of that size is stored, one of 65537 is refused.
    // The last two rows send a receipt to paths that do not take one and still expect 413, so the
    // size is judged before the route and the contents.
    void bodiesOver64KiBAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("status");
        QTest::newRow("receipt of 64 KiB is stored") << kScale << 64 * 1024 << 200;
        QTest::newRow("receipt of 64 KiB + 1") << kScale << 64 * 1024 + 1 << 413;
        QTest::newRow("receipt of 256 KiB") << kScale << 256 * 1024 << 413;
        QTest::newRow("sign-in of 64 KiB + 1") << kLogin << 64 * 1024 + 1 << 413;
        QTest::newRow("unknown path") << QStringLiteral("/upload") << 64 * 1024 + 1 << 413;
    }
    // Builds a body of exactly the size wanted that is still a valid receipt, since the row at the
    // limit must be stored and not merely get past the size check. The size has to be larger than
    // the sample receipt with an empty list.
    void bodiesOver64KiBAreRefused() {
        QFETCH(QString, path);
        QFETCH(int, size);
        QFETCH(int, status);
        // A receipt whose container numbers fill the body to the byte (each text at most 200 characters).
        Json body = sampleReceiptBody();
        Json containers = Json::array();
        // Sets the empty list first, so its brackets are already in the size measured on the first
        // pass.
        body["containerNumbers"] = containers;
        for (;;) {
            // Measured again on each pass. The text is all "x", which JSON does not escape, so a
            // text of n characters adds n bytes plus its cost.
            const qsizetype remaining = size - bytes(body).size();
            const qsizetype cost = containers.empty() ? 2 : 3; // quotes, and a comma after the first
            // What is left fits in one text of at most 200 characters, so this item takes the rest
            // exactly and ends the loop.
            if (remaining <= cost + 200) {
                containers.push_back(std::string(size_t(remaining - cost), 'x'));
                body["containerNumbers"] = containers;
                break;
            }
            // Room is left for one more item after this one.
            const qsizetype length = remaining - (cost + 200) < 4 ? 190 : 200;
            containers.push_back(std::string(size_t(length), 'x'));
            body["containerNumbers"] = containers;
        }
        const QByteArray payload = bytes(body);
        // Checks the filling above, so that a mistake there shows up here and not as an odd status
        // from the server.
        QCOMPARE(payload.size(), size);
        const RawReply reply = m_http.post(m_site->url(path), payload, m_token);
        QCOMPARE(reply.status, status);
        if (status == 413)
            QCOMPARE(reply.code(), QStringLiteral("payload_too_large"));
        QCOMPARE(m_site->database().receiptCount(), status == 200 ? 1 : 0);
    }

    void theRequestLogHasOneLinePerRequestAndNoSecret() {
        // Created after init() has made its own requests, so only the five sent below are counted.
        LogCapture log;
        const QString token = signIn();
        m_http.get(m_site->url(kMe), token);
        m_http.post(m_site->url(kScale), bytes(sampleReceiptBody()), token);
        // A refused sign-in is where a typed password could most easily end up in a log, so the
        // last loop looks for this one too.
        m_http.post(m_site->url(kLogin), loginBody(kUser, "wrong-password"));
        // The path holds an encoded line break. It must be logged still encoded: decoded, it would
        // split the entry and give six lines.
        m_http.get(m_site->url(QStringLiteral("/missing%0Aline")));
        const QStringList lines = log.lines();
        // Has to come before the lines are indexed, as a failing QCOMPARE leaves the function and
        // keeps lines[4] from being read out of range.
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[0].contains(QStringLiteral(" POST /aut/app/auth/login 200 ")), qPrintable(lines[0]));
        QVERIFY(lines[1].contains(QStringLiteral(" GET /aut/app/auth/me 200 ")));
        QVERIFY(lines[2].contains(QStringLiteral(" POST /sca/api/truck/scale 200 ")));
        QVERIFY(lines[3].contains(QStringLiteral(" POST /aut/app/auth/login 401 ")));
        QVERIFY2(lines[4].contains(QStringLiteral(" GET /missing%0Aline 404 ")), qPrintable(lines[4]));
        for (const QString& line : lines) {
            QVERIFY(line.endsWith(QStringLiteral(" ms")));
            // The first field, up to the first space, must be an ISO time, so the time itself may
            // contain no space.
            QVERIFY(QDateTime::fromString(line.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs).isValid());
            QVERIFY(!line.contains(token));
            QVERIFY(!line.contains(QString::fromUtf8(kPassword)));
            QVERIFY(!line.contains(QStringLiteral("wrong-password")));
        }
    }
};

// Gives the tests an event loop through QCoreApplication without needing a display. The class has
// Q_OBJECT and is declared in a .cpp, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSiteServerHttp)
#include "test_site_server_http.moc"
