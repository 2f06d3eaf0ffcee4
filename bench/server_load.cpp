// Load on the reference site server: N simulated terminals sign in, then post M receipts all at once from
// this one process, each with an Idempotency-Key, every tenth sent twice at once (a terminal repeating a
// send whose reply it lost); afterwards every stored receipt is read back to check that exactly M arrived,
// none twice and none lost. Prints the sign-in time, receipts per second and reply latencies.
//
//   server_load [--terminals 20] [--receipts 2000] [--db PATH|postgresql://USER@HOST:PORT/NAME]
//               [--slow-clients 300] [--server PATH]
//
// Without --db the server gets a temporary SQLite file. With a PostgreSQL database (a site's, or one made for
// the run) the bench adds its terminals' users there and looks only at the receipts of its own run.
// --slow-clients N first opens N connections from 50 loopback addresses (127.0.0.2 to 127.0.0.51) that send
// a request line one byte every two seconds and connect again whenever they are closed, and times one
// operator's sign-in and receipt on a connection of its own among them. --server runs another build of the
// server (an older one, to compare).

#include "credentials.h"
#include "site_database.h"
#include "site_server.h"
#include "support/bench_support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace {

constexpr int kStartGuardMs = 60000;
constexpr int kPageLimit = 100;
constexpr int kRepeatEvery = 10;
constexpr int kConnectionsPerTerminal = 6;
constexpr int kSlowGoneMs = 2000;

const Bench::Say say(QStringLiteral("server_load: "));

// The sample receipt with two trailers, two containers and a full weight that changes with `serial`.
QByteArray receiptBody(const QString& receiptNo, int serial) {
    Json body = Bench::sampleReceipt(receiptNo);
    body["trailerPlateNumbers"] = {"1001ЧТ", "1002ЧТ"};
    body["fullWeight"] = std::to_string(60000 + serial % 10000);
    body["totalWeight"] = std::to_string(60000 + serial % 10000 - 15200);
    body["containerNumbers"] = {"ABCD1234567", "EFGH7654321"};
    return QByteArray::fromStdString(body.dump());
}

// A reply as the load client read it: its status (0 when the connection ended first) and body.
struct LoadReply {
    int status = 0;
    QByteArray body;
};
using ReplyHandler = std::function<void(const LoadReply&)>;

// One simulated terminal: its token and a few keep-alive HTTP/1.1 connections (six, as the terminal's HTTP
// client holds to one server) that take its requests in turn and read each reply by its Content-Length. A
// client this plain costs the machine a small part of what a full HTTP client does, so that the figure is
// the server's and not the load's.
class Terminal final {
public:
    Terminal(quint16 port, int connections) {
        for (int c = 0; c < connections; ++c) {
            auto line = std::make_unique<Line>();
            Line* const raw = line.get();
            QObject::connect(&line->socket, &QTcpSocket::readyRead, &line->socket, [this, raw] { read(*raw); });
            QObject::connect(&line->socket, &QTcpSocket::disconnected, &line->socket, [this, raw] { lost(*raw); });
            line->socket.connectToHost(QHostAddress::LocalHost, port);
            m_lines.push_back(std::move(line));
        }
    }

    ~Terminal() {
        // A connection closed as it goes must not call back into a terminal half gone.
        for (const auto& line : m_lines)
            QObject::disconnect(&line->socket, nullptr, nullptr, nullptr);
    }
    Q_DISABLE_COPY_MOVE(Terminal)

    QByteArray token;

    // Sends `method` `path` with `body` (JSON) and the terminal's token, when one of its connections is free.
    void send(const char* method, const QString& path, const QByteArray& body, const QByteArray& extraHeaders,
              ReplyHandler handler) {
        QByteArray request =
            QByteArray(method) + ' ' + path.toUtf8() +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
            (token.isEmpty() ? QByteArray("null") : token) + "\r\n" + extraHeaders +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        m_waiting.push_back({std::move(request), std::move(handler)});
        feed();
    }

private:
    struct Waiting {
        QByteArray request;
        ReplyHandler handler;
    };
    struct Line {
        QTcpSocket socket;
        QByteArray read;
        ReplyHandler handler; // of the request under way, if any
    };

    void feed() {
        for (const auto& line : m_lines) {
            if (m_waiting.empty())
                return;
            if (line->handler || line->socket.state() == QAbstractSocket::UnconnectedState)
                continue;
            line->handler = std::move(m_waiting.front().handler);
            line->socket.write(m_waiting.front().request);
            m_waiting.pop_front();
        }
    }

    void read(Line& line) {
        line.read += line.socket.readAll();
        for (;;) {
            const qsizetype headEnd = line.read.indexOf("\r\n\r\n");
            if (headEnd < 0 || !line.handler)
                return;
            const QByteArray head = line.read.left(headEnd).toLower();
            const QByteArray lengthHeader = "\r\ncontent-length:";
            const qsizetype length = head.indexOf(lengthHeader);
            qsizetype bodySize = 0;
            if (length >= 0) {
                const qsizetype valueAt = length + lengthHeader.size();
                const qsizetype lineEnd = head.indexOf("\r\n", valueAt); // none: the head's last line
                bodySize = head.mid(valueAt, lineEnd < 0 ? -1 : lineEnd - valueAt).trimmed().toLongLong();
            }
            if (line.read.size() < headEnd + 4 + bodySize)
                return;
            LoadReply reply{line.read.mid(9, 3).toInt(), line.read.mid(headEnd + 4, bodySize)};
            line.read.remove(0, headEnd + 4 + bodySize);
            const ReplyHandler handler = std::move(line.handler);
            line.handler = nullptr;
            handler(reply);
            feed();
        }
    }

    void lost(Line& line) {
        if (const ReplyHandler handler = std::move(line.handler)) {
            line.handler = nullptr;
            handler(LoadReply{});
        }
        feed();
    }

    std::vector<std::unique_ptr<Line>> m_lines;
    std::deque<Waiting> m_waiting;
};

// Connections that hold on to the server without ever finishing a request: each sends a request line one
// byte at a time, and connects again (from the same address) a little after it is closed.
class SlowClients final {
public:
    static constexpr int kAddresses = 50;
    static constexpr int kDripMs = 2000;
    static constexpr int kReconnectMs = 200;

    SlowClients(quint16 port, int count) {
        for (int c = 0; c < count; ++c) {
            auto client = std::make_unique<Client>();
            client->from =
                QHostAddress(QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address() + quint32(c % kAddresses));
            Client* const raw = client.get();
            QObject::connect(&client->socket, &QTcpSocket::disconnected, &client->socket,
                             [raw] { QTimer::singleShot(kReconnectMs, &raw->socket, [raw] { raw->connect(); }); });
            client->drip.setInterval(kDripMs);
            QObject::connect(&client->drip, &QTimer::timeout, &client->socket, [raw] {
                if (raw->socket.state() == QAbstractSocket::ConnectedState)
                    raw->socket.write(kLine.mid(raw->sent++ % kLine.size(), 1));
            });
            client->port = port;
            client->connect();
            client->drip.start();
            m_clients.push_back(std::move(client));
        }
    }
    // Connections open at this moment.
    int open() const {
        return static_cast<int>(std::count_if(m_clients.cbegin(), m_clients.cend(), [](const auto& client) {
            return client->socket.state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    static inline const QByteArray kLine = "GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Client {
        QTcpSocket socket;
        QTimer drip;
        QHostAddress from;
        quint16 port = 0;
        int sent = 0;
        void connect() {
            socket.abort();
            sent = 0;
            socket.bind(from, 0);
            socket.connectToHost(QHostAddress::LocalHost, port);
        }
    };
    std::vector<std::unique_ptr<Client>> m_clients;
};

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    return values[index];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption terminalsOption(QStringLiteral("terminals"), QStringLiteral("Simulated terminals."),
                                             QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption receiptsOption(QStringLiteral("receipts"), QStringLiteral("Receipts posted in all."),
                                            QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption dbOption(QStringLiteral("db"),
                                      QStringLiteral("The server's store (default: a temporary SQLite file)."),
                                      QStringLiteral("PATH|URL"));
    const QCommandLineOption slowOption(QStringLiteral("slow-clients"),
                                        QStringLiteral("Slow connections to time one operator among (0: none)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption serverOption(QStringLiteral("server"), QStringLiteral("The server executable to run."),
                                          QStringLiteral("PATH"), QStringLiteral(KORVEL_SERVER_EXECUTABLE));
    parser.addOptions({terminalsOption, receiptsOption, dbOption, slowOption, serverOption});
    parser.process(application);
    const int terminalCount = std::max(1, parser.value(terminalsOption).toInt());
    const int receiptCount = std::max(1, parser.value(receiptsOption).toInt());

    // One operator account per terminal, made (or given this password) before the server opens the database.
    QTemporaryDir dir;
    const QString databasePath =
        parser.isSet(dbOption) ? parser.value(dbOption) : dir.filePath(QStringLiteral("load.sqlite"));
    // This run's receipts are told from others in the same database by their numbers.
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch() % 1000000000, 36);
    qint64 countBefore = 0;
    Credentials::initialise();
    try {
        SiteDatabase database(databasePath);
        for (int t = 0; t < terminalCount; ++t)
            database.putUser(QStringLiteral("load-terminal%1").arg(t), Credentials::hashPassword("load-test"));
        countBefore = database.receiptCount();
        say(QStringLiteral("store: %1").arg(database.path()));
    } catch (const std::exception& error) {
        say(QStringLiteral("the database cannot be used: ") + QString::fromUtf8(error.what()));
        return 1;
    }

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice()); // the request log: one line per request
    // All the simulated terminals share this machine's address, six connections each: the per-address cap
    // is raised to what they hold together (a site's terminals have addresses of their own).
    server.start(parser.value(serverOption),
                 {QStringLiteral("--db"), databasePath, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--connections-per-address"),
                  QString::number(terminalCount * kConnectionsPerTerminal)});
    quint16 port = 0;
    QByteArray output;
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    while (port == 0 && server.waitForReadyRead(kStartGuardMs)) {
        output += server.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            port = match.captured(1).toUShort();
    }
    if (port == 0) {
        say(QStringLiteral("the server did not start"));
        return 1;
    }

    QEventLoop loop;
    if (const int slowCount = parser.value(slowOption).toInt(); slowCount > 0) {
        // One operator among connections that never finish a request: how long its sign-in and its receipt
        // take to be answered (or that they are not, within the guard).
        constexpr int kSettleMs = 3000;
        constexpr int kAnswerGuardMs = 30000;
        SlowClients slow(port, slowCount);
        QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
        loop.exec();
        const int heldBefore = slow.open();
        Terminal operatorTerminal(port, 1);
        QElapsedTimer timer;
        LoadReply answer;
        const auto timed = [&](const char* method, const QString& path, const QByteArray& body,
                               const QByteArray& headers) {
            // A reply that comes after the guard finds its own state, not this call's.
            const auto reply = std::make_shared<std::optional<LoadReply>>();
            timer.restart();
            operatorTerminal.send(method, path, body, headers, [reply, &loop](const LoadReply& got) {
                *reply = got;
                loop.quit();
            });
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
            guard.start(kAnswerGuardMs);
            if (!reply->has_value())
                loop.exec();
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            answer = reply->value_or(LoadReply{});
            if (!reply->has_value())
                return QStringLiteral("no answer within %1 s").arg(kAnswerGuardMs / 1000);
            return answer.status == 0 ? QStringLiteral("closed unanswered after %1 ms").arg(ms, 0, 'f', 0)
                                      : QStringLiteral("%1 in %2 ms").arg(answer.status).arg(ms, 0, 'f', 0);
        };
        Json credentials;
        credentials["email"] = "load-terminal0";
        credentials["password"] = "load-test";
        const QString signIn =
            timed("POST", QStringLiteral("/aut/app/auth/login"), QByteArray::fromStdString(credentials.dump()), {});
        const Json signedIn = JsonText::parse(answer.body).value_or(Json());
        if (answer.status == 200 && signedIn.contains("accessToken"))
            operatorTerminal.token = QByteArray::fromStdString(signedIn["accessToken"].get<std::string>());
        const QString receiptNo = QStringLiteral("slow-") + run; // not one of the run's numbered receipts
        const QString receipt = timed("POST", QStringLiteral("/sca/api/truck/scale"), receiptBody(receiptNo, 0),
                                      "Idempotency-Key: " + receiptNo.toLatin1() + "\r\n");
        say(QStringLiteral(
                "among %1 slow connections (%2 of them connected): the operator's sign-in %3, its receipt %4")
                .arg(slowCount)
                .arg(heldBefore)
                .arg(signIn, receipt));
        // The count read back at the end is of the numbered receipts alone.
        countBefore += answer.status == 200 ? 1 : 0;
    }
    // The slow connections are gone (closed here) before the terminals connect: a server that was full of
    // them may take a moment to see it.
    if (parser.value(slowOption).toInt() > 0) {
        QTimer::singleShot(kSlowGoneMs, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Sign-in: every terminal as soon as it may. The server checks at most kMaxChecksPerAddress passwords of
    // one client address at a time (and turns more away with 429): the simulated terminals all share this
    // machine's address, so no more than that many are under way at once. Each reply counts itself off and
    // starts the next; the loop ends with the last one.
    const auto waitForAll = [&loop](const int& pending) {
        if (pending > 0)
            loop.exec();
    };
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (int t = 0; t < terminalCount; ++t)
        terminals.push_back(std::make_unique<Terminal>(port, kConnectionsPerTerminal));
    int pending = terminalCount;
    int failures = 0;
    int nextSignIn = 0;
    QElapsedTimer clock;
    clock.start();
    std::function<void()> signInNext = [&] {
        if (nextSignIn >= terminalCount)
            return;
        const int t = nextSignIn++;
        Terminal* terminal = terminals[static_cast<size_t>(t)].get();
        Json body;
        body["email"] = QStringLiteral("load-terminal%1").arg(t).toStdString();
        body["password"] = "load-test";
        terminal->send("POST", QStringLiteral("/aut/app/auth/login"), QByteArray::fromStdString(body.dump()), {},
                       [&, terminal](const LoadReply& reply) {
                           const Json answer = JsonText::parse(reply.body).value_or(Json());
                           if (reply.status == 200 && answer.contains("accessToken"))
                               terminal->token = QByteArray::fromStdString(answer["accessToken"].get<std::string>());
                           else
                               ++failures;
                           if (--pending == 0)
                               loop.quit();
                           signInNext();
                       });
    };
    for (int started = 0; started < SiteServer::kMaxChecksPerAddress; ++started)
        signInNext();
    waitForAll(pending);
    const double signInSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    say(QStringLiteral("%1 terminals signed in in %2 s (%3 failed)")
            .arg(terminalCount)
            .arg(signInSeconds, 0, 'f', 2)
            .arg(failures));
    if (failures > 0)
        return 1;

    // Posting: every receipt handed to its terminal's client at once; the clients run at most six
    // connections each, as the terminal does.
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(receiptCount));
    QSet<QString> answeredIds;
    int refused = 0;
    int repeats = 0;
    QHash<QString, QString> idByReceiptNo; // the id each reply gave, so that a repeat must give the same one
    int mismatchedRepeats = 0;
    pending = receiptCount + (receiptCount + kRepeatEvery - 1) / kRepeatEvery;
    clock.restart();
    for (int r = 0; r < receiptCount; ++r) {
        Terminal* terminal = terminals[static_cast<size_t>(r % terminalCount)].get();
        const QString receiptNo = QStringLiteral("%1-T%2-%3")
                                      .arg(run)
                                      .arg(r % terminalCount, 2, 10, QLatin1Char('0'))
                                      .arg(r, 5, 10, QLatin1Char('0'));
        const QByteArray key = "Idempotency-Key: \"" + receiptNo.toLatin1() + "\"\r\n";
        const QByteArray body = receiptBody(receiptNo, r);
        for (int copy = 0; copy < (r % kRepeatEvery == 0 ? 2 : 1); ++copy) {
            repeats += copy;
            const qint64 sentAt = clock.nsecsElapsed();
            terminal->send("POST", QStringLiteral("/sca/api/truck/scale"), body, key,
                           [&, sentAt, receiptNo](const LoadReply& reply) {
                               latencies.push_back(static_cast<double>(clock.nsecsElapsed() - sentAt) / 1e6);
                               const Json answer = JsonText::parse(reply.body).value_or(Json());
                               if (reply.status == 200 && answer.contains("_id")) {
                                   const QString id = QString::fromStdString(answer["_id"].get<std::string>());
                                   answeredIds.insert(id);
                                   if (const auto known = idByReceiptNo.constFind(receiptNo);
                                       known != idByReceiptNo.constEnd() && *known != id)
                                       ++mismatchedRepeats;
                                   idByReceiptNo.insert(receiptNo, id);
                               } else {
                                   ++refused;
                               }
                               if (--pending == 0)
                                   loop.quit();
                           });
        }
    }
    waitForAll(pending);
    const double postSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    say(QStringLiteral("%1 receipts (and %9 repeated sends) posted by %2 terminals in %3 s: %4 receipts/s "
                       "(reply latency p50 %5 ms, p95 %6 ms, max %7 ms; %8 refused)")
            .arg(receiptCount)
            .arg(terminalCount)
            .arg(postSeconds, 0, 'f', 2)
            .arg(static_cast<double>(receiptCount) / postSeconds, 0, 'f', 0)
            .arg(percentile(latencies, 0.50), 0, 'f', 0)
            .arg(percentile(latencies, 0.95), 0, 'f', 0)
            .arg(percentile(latencies, 1.0), 0, 'f', 0)
            .arg(refused)
            .arg(repeats));

    // Read back every stored receipt, page by page.
    QSet<QString> storedIds;
    QSet<QString> storedNumbers;
    int storedRows = 0;
    qint64 reportedCount = -1;
    for (int page = 1;; ++page) {
        const QString path =
            QStringLiteral("/sca/api/truck/receipt?offset[page]=%1&offset[limit]=%2").arg(page).arg(kPageLimit);
        LoadReply read;
        pending = 1;
        terminals.front()->send("GET", path, {}, {}, [&](const LoadReply& reply) {
            read = reply;
            if (--pending == 0)
                loop.quit();
        });
        waitForAll(pending);
        const Json answer = JsonText::parse(read.body).value_or(Json());
        if (!answer.is_object() || !answer["rows"].is_array()) {
            say(QStringLiteral("a page could not be read"));
            return 1;
        }
        reportedCount = answer["count"].get<qint64>() - countBefore;
        for (const Json& row : answer["rows"]) {
            if (!QString::fromStdString(row["receiptNo"].get<std::string>()).startsWith(run + QLatin1Char('-')))
                continue;
            ++storedRows;
            storedIds.insert(QString::fromStdString(row["_id"].get<std::string>()));
            storedNumbers.insert(QString::fromStdString(row["receiptNo"].get<std::string>()));
        }
        if (answer["rows"].size() < static_cast<size_t>(kPageLimit))
            break;
    }
    server.terminate();
    server.waitForFinished(kStartGuardMs);

    const bool ok = reportedCount == receiptCount && storedRows == receiptCount &&
                    storedNumbers.size() == receiptCount && storedIds.size() == receiptCount &&
                    answeredIds == storedIds && refused == 0 && mismatchedRepeats == 0;
    say(QStringLiteral("stored %1 (count %2), distinct receipt numbers %3, distinct ids %4, "
                       "answered ids that are stored %5: %6")
            .arg(storedRows)
            .arg(reportedCount)
            .arg(storedNumbers.size())
            .arg(storedIds.size())
            .arg((answeredIds & storedIds).size())
            .arg(ok ? QStringLiteral("OK, no duplicate and no loss") : QStringLiteral("MISMATCH")));
    return ok ? 0 : 1;
}
