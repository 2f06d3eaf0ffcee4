/*
 * Runs the server executable as a real process and checks it from outside: exit codes, printed
 * text, and replies over HTTP and HTTPS. ServerProcess holds a server that stays up and prints its
 * port; runServer is for a command expected to end by itself. The tests run once per store row:
 * init() picks the store and database() turns a name into a --db value, so using a name again
 * reopens the same data. Some tests also open the store directly with SiteDatabase, to set up a
 * user or to see what a command left behind.
 */
#include "credentials.h"
#include "json_compare.h"
#include "raw_http.h"
#include "site_database.h"
#include "site_fixture.h"
#include "support/test_support.h"
#include "test_postgres.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Only guards against a hung test; no test measures time.
constexpr int kHangGuardMs = 60000;

// The path of the server binary, which the build passes in as a string literal.
const QString kServer = QStringLiteral(KORVEL_SERVER_EXECUTABLE);

// The user name travels in the member called email, though names such as "weigher" are no
// addresses. The password is given as bytes so that a test can append a stray carriage return to
// it.
QByteArray loginBody(const QString& name, const QByteArray& password) {
    Json body;
    body["email"] = name.toStdString();
    body["password"] = password.toStdString();
    return QByteArray::fromStdString(body.dump());
}

// A korvel-server process on 127.0.0.1 at a port it chose and printed.
class ServerProcess final {
public:
    // Blocks until the server has printed its address. When the process ends before that, the port
    // stays 0, so a test checks port() before it uses url().
    ServerProcess(const QString& database, const QStringList& extra = {},
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        m_process.setProcessEnvironment(environment);
        // Port 0 lets the system choose a free port, so several servers can run side by side and
        // tests do not compete for a number. The actual port is then known from the output alone.
        m_process.start(kServer, QStringList{QStringLiteral("--db"), database, QStringLiteral("--listen"),
                                             QStringLiteral("127.0.0.1:0")} +
                                     extra);
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        while (m_process.waitForReadyRead(kHangGuardMs) || m_process.state() == QProcess::Running) {
            // The line may arrive in several pieces, so the output is collected and the whole of
            // it is searched again after every read.
            m_stdout += m_process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_stdout));
            if (match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                return;
            }
            if (m_process.state() != QProcess::Running)
                break;
        }
    }
    // A check that fails leaves the test early with the server still up. Killing it here, and
    // waiting for its end, keeps it from outliving the test and holding on to its port and store.
    ~ServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kHangGuardMs);
        }
    }
    Q_DISABLE_COPY_MOVE(ServerProcess)

    quint16 port() const { return m_port; }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)); }
    qint64 pid() const { return m_process.processId(); }

    // Asks the server to stop as a service manager would (SIGTERM) and waits for the end.
    int stop() {
        m_process.terminate();
        return finish();
    }
    // Waits for the end; gives the exit code, or -1 when the process crashed or did not end.
    int finish() {
        // A process that a signal ended counts as a crash for QProcess. The -1 therefore also
        // tells a server that handled SIGTERM from one that was simply cut down by it.
        if (!m_process.waitForFinished(kHangGuardMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    // Reading empties the buffer of QProcess, so the text is kept in a member together with what
    // the constructor read. Repeated calls give everything so far, also after the process has
    // ended.
    QString standardOutput() {
        m_stdout += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_stdout);
    }
    QString standardError() {
        m_stderr += m_process.readAllStandardError();
        return QString::fromUtf8(m_stderr);
    }

private:
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
    quint16 m_port = 0;
};

// An exit code of -1 stands for a process that did not start, crashed or hung, and so differs from
// the 0, 1 and 2 the tests expect.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the server to its end with `input` on its standard input and collects what it printed. It
// suits commands that finish by themselves; a server that goes on listening would use up the whole
// wait and give -1.
Finished runServer(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    // The demo's built-in password, as on a machine where nobody chose one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KORVEL_DEMO_PASSWORD"));
    process.setProcessEnvironment(environment);
    process.start(kServer, arguments);
    process.write(input);
    // Gives the command the end of its input. Without it a command that waits for a password would
    // hang when `input` is empty.
    process.closeWriteChannel();
    Finished result;
    if (process.waitForFinished(kHangGuardMs) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class TestSiteServerCli final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    RawHttp m_http;
    // Made by init() on the first PostgreSQL row, then shared by the tests that follow until
    // cleanupTestCase() drops it.
    std::unique_ptr<TestPostgres> m_postgres;
    bool m_onPostgres = false;
    // From the name a test uses to the location newDatabase() gave. Without it a second call with
    // the same name would get another, empty database, and the test would lose what it stored
    // before.
    QMap<QString, QString> m_postgresDatabases;

    // The store `name` for --db: a SQLite file in the test's folder, or a database of the test's PostgreSQL
    // (made on the first use of the name).
    QString database(const QString& name) {
        if (!m_onPostgres)
            return m_dir.filePath(name + QStringLiteral(".sqlite"));
        if (!m_postgresDatabases.contains(name))
            m_postgresDatabases.insert(name, m_postgres->newDatabase());
        return m_postgresDatabases.value(name);
    }

    // Gives the access token, or an empty string on any status but 200, so that callers can check
    // the result instead of parsing an error reply.
    QString signIn(const ServerProcess& server, const QString& name, const QByteArray& password) {
        const RawReply reply =
            m_http.post(server.url(QStringLiteral("/aut/app/auth/login")), loginBody(name, password));
        return reply.status == 200 ? QString::fromStdString(reply.json()["accessToken"].get<std::string>()) : QString();
    }

    // The caller passes the key in, since the point is to send the same one twice: the store
    // recognises a repeated receipt by it.
    RawReply sendKeyed(const ServerProcess& server, const QString& token, const QByteArray& key,
                       const QByteArray& body) {
        QList<QPair<QByteArray, QByteArray>> headers = bearer(token);
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        headers.append({QByteArrayLiteral("Idempotency-Key"), key});
        return m_http.send("POST", server.url(QStringLiteral("/sca/api/truck/scale")), body, headers);
    }

private Q_SLOTS:
    // Rows added here are global data: every test below runs for each of them, and multiplies with
    // the rows of its own table.
    void initTestCase_data() { addStoreRows(); }
    void initTestCase() { Credentials::initialise(); }
    // Runs before each test and each row. A PostgreSQL server that failed to start is kept, so
    // later tests skip with the same problem instead of trying to start it again.
    void init() {
        QFETCH_GLOBAL(bool, postgres);
        m_onPostgres = postgres;
        if (!postgres)
            return;
        if (!m_postgres)
            m_postgres = std::make_unique<TestPostgres>();
        if (!m_postgres->isRunning())
            QSKIP(qPrintable(m_postgres->problem()));
    }
    void cleanupTestCase() {
        // The stored locations point to the server that the next line stops, so they are dropped
        // with it.
        m_postgresDatabases.clear();
        m_postgres.reset();
    }

    // Two servers on one store (a site's standby beside its server, or a second office): a receipt sent to one
    // under a key and again to the other under the same key, as by a terminal whose reply was lost while it
    // changed servers, is stored once, and the second server answers with the receipt the first stored.
    void twoServersOnOneStoreKeepAKeyOnce() {
        const QString db = database(QStringLiteral("shared"));
        const QByteArray password = QByteArrayLiteral("Нууц үг 2");
        {
            // The block closes this connection before the two servers open the store, so the user
            // is in place and the test itself holds nothing open.
            SiteDatabase site(db);
            QVERIFY(site.addUser(QStringLiteral("weigher"), Credentials::hashPassword(password)));
        }
        ServerProcess first(db);
        ServerProcess second(db);
        QVERIFY2(first.port() != 0, qPrintable(first.standardError()));
        QVERIFY2(second.port() != 0, qPrintable(second.standardError()));
        // Each server issues its own token, and the requests below always carry the one from the
        // server they go to.
        const QString firstToken = signIn(first, QStringLiteral("weigher"), password);
        const QString secondToken = signIn(second, QStringLiteral("weigher"), password);
        QVERIFY(!firstToken.isEmpty() && !secondToken.isEmpty());

        constexpr int kReceipts = 6;
        for (int n = 0; n < kReceipts; ++n) {
            // Swaps the server that stores first: the first one for n = 0, 2, 4 and the second for
            // 1, 3, 5. Both therefore have to find a key that the other one wrote.
            const bool firstFirst = n % 2 == 0;
            // A new key and a new receipt number in every round, so the sole repetition is the one
            // within the round.
            const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            const QByteArray body = QByteArray::fromStdString(sampleReceiptBody(QStringLiteral("S-%1").arg(n)).dump());
            const RawReply stored =
                firstFirst ? sendKeyed(first, firstToken, key, body) : sendKeyed(second, secondToken, key, body);
            QCOMPARE(stored.status, 200);
            const RawReply again =
                firstFirst ? sendKeyed(second, secondToken, key, body) : sendKeyed(first, firstToken, key, body);
            QCOMPARE(again.status, 200);
            QCOMPARE(jsonText(again.json()), jsonText(stored.json()));
        }
        for (const ServerProcess* server : {&first, &second}) {
            const RawReply page = m_http.get(server->url(QStringLiteral("/sca/api/truck/receipt")),
                                             server == &first ? firstToken : secondToken);
            QCOMPARE(page.status, 200);
            // Twelve requests were sent, six keys were used: a repeat stored as a receipt of its
            // own would raise the count above 6. Both servers are asked, as either might show a
            // different list.
            QCOMPARE(jsonText(page.json()["count"]), QString::number(kReceipts));
        }
    }

    void stopsGracefullyOnASignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopsGracefullyOnASignal() {
        QFETCH(int, signal);
        // The signal number in the name gives each row a store of its own.
        ServerProcess server(database(QStringLiteral("signal%1").arg(signal)));
        QVERIFY2(server.port() != 0, qPrintable(server.standardError()));
        // Without a token the answer is 401. The request is made so that the log has a line to
        // look for after the stop.
        const RawReply reply = m_http.get(server.url(QStringLiteral("/aut/app/auth/me")));
        QCOMPARE(reply.status, 401);
        QCOMPARE(::kill(static_cast<pid_t>(server.pid()), signal), 0);
        // Waits for the end before looking at the output, so that the last lines are there. The 0
        // shows that the server handled the signal; its default action would have ended the
        // process and given -1.
        QCOMPARE(server.finish(), 0);
        QVERIFY(server.standardOutput().contains(QStringLiteral("korvel-server: stopped")));
        QVERIFY2(server.standardError().contains(QStringLiteral(" GET /aut/app/auth/me 401 ")),
                 qPrintable(server.standardError()));
    }

    void addedUsersSignIn() {
        const QString db = database(QStringLiteral("users"));
        const QByteArray password = QByteArrayLiteral("Нууц үг 1");
        // The password line ends as on Windows, with a carriage return and a line feed. Both
        // belong to the line end and must not become part of the password.
        const Finished added = runServer(
            {QStringLiteral("add-user"), QStringLiteral("weigher"), QStringLiteral("--db"), db}, password + "\r\n");
        QCOMPARE(added.exitCode, 0);
        QVERIFY(!added.out.contains(QString::fromUtf8(password)) && !added.err.contains(QString::fromUtf8(password)));

        ServerProcess server(db);
        QVERIFY(server.port() != 0);
        const RawReply good = m_http.post(server.url(QStringLiteral("/aut/app/auth/login")),
                                          loginBody(QStringLiteral("weigher"), password));
        QCOMPARE(good.status, 200);
        // The counterpart to the sign-in above: had the carriage return been stored, this password
        // would fit and the plain one would not.
        const RawReply bad = m_http.post(server.url(QStringLiteral("/aut/app/auth/login")),
                                         loginBody(QStringLiteral("weigher"), password + "\r"));
        QCOMPARE(bad.status, 401);
    }

    void addUserRefusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        // Exit code 1 means that the store refused a well-formed command; 2, in the other rows,
        // means that the command line or the password given was unusable.
        QTest::newRow("user exists") << QStringList{QStringLiteral("add-user"), QStringLiteral("taken")}
                                     << QByteArray("other\n") << 1;
        QTest::newRow("no password on standard input")
            << QStringList{QStringLiteral("add-user"), QStringLiteral("fresh")} << QByteArray() << 2;
        QTest::newRow("empty password") << QStringList{QStringLiteral("add-user"), QStringLiteral("fresh")}
                                        << QByteArray("\n") << 2;
        // The same password also comes on standard input, so the extra argument is the one reason
        // to refuse. Other users of a machine can often see the arguments of a process.
        QTest::newRow("password as an argument")
            << QStringList{QStringLiteral("add-user"), QStringLiteral("fresh"), QStringLiteral("secret")}
            << QByteArray("secret\n") << 2;
        QTest::newRow("blank in the name")
            << QStringList{QStringLiteral("add-user"), QStringLiteral("two words")} << QByteArray("secret\n") << 2;
        QTest::newRow("no name") << QStringList{QStringLiteral("add-user")} << QByteArray("secret\n") << 2;
    }
    void addUserRefusals() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        // A fresh store for every row, so that a user left by one row cannot change the result of
        // the next.
        const QString db = database(QStringLiteral("refusals-") + QTest::currentDataTag());
        // Sets up the user that the "user exists" row runs into, with a password that differs from
        // the one it sends.
        QCOMPARE(runServer({QStringLiteral("add-user"), QStringLiteral("taken"), QStringLiteral("--db"), db}, "first\n")
                     .exitCode,
                 0);
        const Finished refused = runServer(arguments + QStringList{QStringLiteral("--db"), db}, input);
        QCOMPARE(refused.exitCode, exitCode);
        QVERIFY(!refused.err.isEmpty());
        // Nobody new was added, and the existing user keeps the password it had.
        SiteDatabase site(db);
        QVERIFY(!site.findUser(QStringLiteral("fresh")));
        QVERIFY(!site.findUser(QStringLiteral("two words")));
        const std::optional<SiteUser> taken = site.findUser(QStringLiteral("taken"));
        QVERIFY(taken && Credentials::verifyPassword(taken->passwordHash, "first"));
    }

    void demo_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("warned");
        QTest::newRow("password from the environment") << "Demo-Нууц" << QByteArray("Demo-Нууц") << false;
        // An empty text means that the variable is not set at all, as the test leaves it out then.
        // The server falls back to its built-in password and has to warn about it.
        QTest::newRow("built-in password") << "" << QByteArray("demo") << true;
    }
    void demo() {
        QFETCH(QString, variable);
        QFETCH(QByteArray, password);
        QFETCH(bool, warned);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value inherited from the machine would replace the built-in password and fail that
        // row.
        environment.remove(QStringLiteral("KORVEL_DEMO_PASSWORD"));
        if (!variable.isEmpty())
            environment.insert(QStringLiteral("KORVEL_DEMO_PASSWORD"), variable);
        const QString db = database(QStringLiteral("demo-") + QTest::currentDataTag());
        for (int start = 0; start < 2; ++start) { // a second start adds no more sample receipts
            ServerProcess server(db, {QStringLiteral("--demo")}, environment);
            QVERIFY(server.port() != 0);
            const RawReply login = m_http.post(server.url(QStringLiteral("/aut/app/auth/login")),
                                               loginBody(QStringLiteral("demo"), password));
            QCOMPARE(login.status, 200);
            const QString token = QString::fromStdString(login.json()["accessToken"].get<std::string>());
            const RawReply page = m_http.get(server.url(QStringLiteral("/sca/api/truck/receipt")), token);
            QCOMPARE(page.status, 200);
            // Six sample receipts after the first start and still six after the second; adding
            // them again would make twelve.
            QCOMPARE(jsonText(page.json()["count"]), QStringLiteral("6"));
            QCOMPARE(page.json()["rows"].size(), size_t(6));
            // The server is stopped inside the loop, so the next round opens the store anew and
            // the log checked below is complete.
            QCOMPARE(server.stop(), 0);
            QCOMPARE(server.standardError().contains(QStringLiteral("warning: the demo user")), warned);
            // The token was handed out and used in this run, so it would be in the log if the
            // server wrote headers or replies there.
            QVERIFY(!server.standardError().contains(token));
        }
        if (!warned) { // the built-in password is not let in when another was chosen
            // The same store and environment again, this time without --demo.
            ServerProcess server(db, {}, environment);
            QCOMPARE(
                m_http
                    .post(server.url(QStringLiteral("/aut/app/auth/login")), loginBody(QStringLiteral("demo"), "demo"))
                    .status,
                401);
        }
    }

    void badCommandLines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("listen without port") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")};
        // One more than 65535, the largest port; cut to 16 bits it would turn into 0 and be taken
        // as "any free port".
        QTest::newRow("listen port too big")
            << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:65536")};
        QTest::newRow("listen on a name") << QStringList{QStringLiteral("--listen"), QStringLiteral("localhost:80")};
        // Without brackets the text has two readings: the address ::1 with port 80, or the address
        // ::1:80 with no port at all.
        QTest::newRow("IPv6 without brackets") << QStringList{QStringLiteral("--listen"), QStringLiteral("::1:80")};
        QTest::newRow("no session hours") << QStringList{QStringLiteral("--session-hours"), QStringLiteral("0")};
        QTest::newRow("unknown command") << QStringList{QStringLiteral("serve-all")};
        QTest::newRow("demo's built-in password on every address")
            << QStringList{QStringLiteral("--demo"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")};
        QTest::newRow("a certificate without its key")
            << QStringList{QStringLiteral("--tls-cert"), QStringLiteral("c.pem")};
        // Both options are given, so what is refused is the missing files and not an incomplete
        // pair.
        QTest::newRow("a certificate that is not there")
            << QStringList{QStringLiteral("--tls-cert"), QStringLiteral("/nonexistent/c.pem"),
                           QStringLiteral("--tls-key"), QStringLiteral("/nonexistent/k.pem")};
    }
    void badCommandLines() {
        QFETCH(QStringList, arguments);
        // A usable --db goes with every row, so a missing store cannot be what ends the run.
        const Finished run =
            runServer(arguments + QStringList{QStringLiteral("--db"), database(QStringLiteral("bad"))});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(!run.out.contains(QStringLiteral("listening")));
    }

    // --tls-cert and --tls-key: the same server over HTTPS; plain HTTP to it gets no answer.
    void servesHttps() {
        const LoopbackCertificate made = makeLoopbackCertificate(m_dir.path(), kHangGuardMs);
        QVERIFY(!made.certificate.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVEL_DEMO_PASSWORD"), QStringLiteral("tls-demo"));
        ServerProcess server(database(QStringLiteral("tls")),
                             {QStringLiteral("--demo"), QStringLiteral("--tls-cert"), made.certificate,
                              QStringLiteral("--tls-key"), made.key},
                             environment);
        QVERIFY2(server.port() != 0, qPrintable(server.standardError()));
        QVERIFY(server.standardOutput().contains(QStringLiteral("(HTTPS)")));

        QFile certificateFile(made.certificate);
        QVERIFY(certificateFile.open(QIODevice::ReadOnly));
        // The default configuration belongs to the whole process, so it is saved here and put back
        // before the reply is checked. A failed check returns at once and would otherwise leave
        // the later tests trusting this certificate.
        const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = systemDefault;
        trusting.addCaCertificates(QSslCertificate::fromDevice(&certificateFile, QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(trusting);
        // A client of its own, made while the changed default is in force, rather than the shared
        // m_http.
        RawHttp http;
        const QUrl secure(QStringLiteral("https://127.0.0.1:%1/aut/app/auth/login").arg(server.port()));
        const RawReply signedIn = http.post(secure, loginBody(QStringLiteral("demo"), "tls-demo"));
        QSslConfiguration::setDefaultConfiguration(systemDefault);
        QCOMPARE(signedIn.status, 200);
        // url() builds an http address, so this speaks plain HTTP to the TLS port. A status of 0
        // means that no HTTP reply came back.
        QCOMPARE(
            RawHttp().post(server.url(QStringLiteral("/aut/app/auth/login")), loginBody("demo", "tls-demo")).status, 0);
    }

#ifdef Q_OS_LINUX
    // A client pushing a 256 MiB body gets 413 from the head, and the server's memory hardly moves.
    void aHugeBodyLeavesTheServersMemoryAlone() {
        ServerProcess server(database(QStringLiteral("huge")));
        QVERIFY(server.port() != 0);
        // Takes the resident size from the VmRSS line of /proc. A line such as "VmRSS:   12345 kB"
        // loses its six-character label, is trimmed and split at the blank, which leaves 12345. It
        // gives -1 when the file or the line cannot be read.
        const auto residentKiB = [&server] {
            QFile status(QStringLiteral("/proc/%1/status").arg(server.pid()));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').constFirst().toLongLong();
            return qint64(-1);
        };
        const qint64 before = residentKiB();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(client.waitForConnected(5000));
        // The head announces 268435456 bytes, which is 256 x 1024 x 1024. The server can decide
        // from that number before any of the body has arrived.
        client.write("POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: 268435456\r\n\r\n");
        const QByteArray chunk(1024 * 1024, 'x');
        qint64 sent = 0;
        QByteArray answer;
        // Ends when the server closes the connection, or when the full 256 MiB have been offered.
        // `sent` counts what was handed to the socket, which may be more than the server took in.
        while (sent < 256 * 1024 * 1024 && client.state() == QAbstractSocket::ConnectedState) {
            client.write(chunk);
            client.waitForBytesWritten(1000);
            sent += chunk.size();
            // The answer can come while the body is still being pushed, so it is collected in
            // every round and once more after the connection has closed.
            answer += client.readAll();
        }
        client.waitForDisconnected(5000);
        answer += client.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(100).constData());
        // Taken while the server is still running, since its /proc entry goes away with the
        // process.
        const qint64 after = residentKiB();
        // A failed reading is -1, and two of them would differ by 0 and pass the limit below. That
        // limit is 8 * 1024 KiB, or 8 MiB, against the 256 MiB announced.
        QVERIFY(before > 0 && after > 0);
        qInfo("server resident memory %lld KiB before, %lld KiB after; %lld MiB offered", before, after, sent >> 20);
#ifndef __SANITIZE_ADDRESS__
        // Under AddressSanitizer freed buffers stay in its quarantine, so the figure says nothing there.
        QVERIFY2(after - before <= 8 * 1024, qPrintable(QStringLiteral("%1 KiB → %2 KiB").arg(before).arg(after)));
#endif
    }
#endif

    void aTakenPortIsReported() {
        // Has to stay alive to the end of the test, as it is the process that holds the port.
        ServerProcess first(database(QStringLiteral("first")));
        QVERIFY(first.port() != 0);
        // The second server gets a store of its own, so the port is all the two have in common.
        // The code is 1 and not 2, because the command line is correct and the failure comes from
        // the system.
        const Finished second =
            runServer({QStringLiteral("--db"), database(QStringLiteral("second")), QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1:%1").arg(first.port())});
        QCOMPARE(second.exitCode, 1);
        QVERIFY(second.err.contains(QStringLiteral("cannot listen")));
    }
};

// No display is needed, as the test runs under a QCoreApplication, which the sockets and processes
// used here rely on.
QTEST_GUILESS_MAIN(TestSiteServerCli)
#include "test_site_server_cli.moc"
