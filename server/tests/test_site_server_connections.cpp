// What a client may hold of the reference server: connections, time and bytes, checked with raw sockets on
// 127.0.0.1 against the server in this process (its times shortened).

#include "credentials.h"
#include "platform/log.h"
#include "site_fixture.h"
#include "support/test_support.h"
#include "test_postgres.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

ConnectionLimits shortLimits() {
    ConnectionLimits limits;
    limits.maxConnections = 6;
    limits.maxPerAddress = 4;
    limits.readTimeout = std::chrono::milliseconds(300);
    limits.idleTimeout = std::chrono::milliseconds(600);
    limits.lingerAfterRefusal = std::chrono::milliseconds(200);
    return limits;
}

// A raw connection to the server and what it answered.
class RawConnection final {
public:
    // From `from`: any address of 127.0.0.0/8 is this machine's, so one test can be several clients.
    explicit RawConnection(quint16 port, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost)) {
        m_socket.bind(from, 0);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(5000);
    }
    QTcpSocket& socket() { return m_socket; }
    void send(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Everything answered until the server closes the connection (or `milliseconds` pass).
    QByteArray answerUntilClosed(int milliseconds = 5000) {
        [[maybe_unused]] const bool closed =
            QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, milliseconds);
        m_answer += m_socket.readAll();
        return m_answer;
    }
    QByteArray answerSoFar() const {
        m_answer += m_socket.readAll();
        return m_answer;
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    mutable QTcpSocket m_socket;
    mutable QByteArray m_answer;
};

const QByteArray kMe = "GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A sign-in; by default on its own connection, which the server closes after its reply.
QByteArray signInRequest(const QByteArray& name, const QByteArray& password, bool close = true) {
    const QByteArray body = R"({"email":")" + name + R"(","password":")" + password + R"("})";
    return "POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           QByteArray(close ? "Connection: close\r\n" : "") + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// The n-th client address of a test (127.0.0.2, 127.0.0.3, ...).
QHostAddress client(int n) {
    return QHostAddress(QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address() + quint32(n));
}

// The statuses of the replies in `answer`, in order.
QList<int> replyStatuses(const QByteArray& answer) {
    QList<int> found;
    for (qsizetype at = answer.indexOf("HTTP/1.1 "); at >= 0; at = answer.indexOf("HTTP/1.1 ", at + 1))
        found.append(answer.mid(at + 9, 3).toInt());
    return found;
}

// The status of each connection's answer so far (0: none yet).
QList<int> statuses(const std::vector<std::unique_ptr<RawConnection>>& connections) {
    QList<int> found;
    for (const auto& connection : connections) {
        const QByteArray answer = connection->answerSoFar();
        found.append(answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0);
    }
    return found;
}

// The replies in `answer`, in order, each read by its Content-Length: its status and body.
QList<QPair<int, QByteArray>> replies(const QByteArray& answer) {
    QList<QPair<int, QByteArray>> found;
    static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (qsizetype at = 0; answer.mid(at, 9) == "HTTP/1.1 ";) {
        const qsizetype headEnd = answer.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            break;
        const QRegularExpressionMatch match = length.match(QString::fromLatin1(answer.mid(at, headEnd + 2 - at)));
        const qsizetype bodySize = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        if (answer.size() < headEnd + 4 + bodySize)
            break;
        found.append({answer.mid(at + 9, 3).toInt(), answer.mid(headEnd + 4, bodySize)});
        at = headEnd + 4 + bodySize;
    }
    return found;
}

// The access token of a sign-in of `name` on a connection of its own.
QByteArray tokenOf(quint16 port, const QByteArray& name, const QByteArray& password) {
    RawConnection signIn(port);
    signIn.send(signInRequest(name, password));
    static const QRegularExpression tokenText(QStringLiteral("\"accessToken\":\"([^\"]+)\""));
    return tokenText.match(QString::fromLatin1(signIn.answerUntilClosed(10000))).captured(1).toLatin1();
}

// A keyed receipt POST with the receipt number `receiptNo` (also its key).
QByteArray receiptRequest(const QByteArray& token, const QString& receiptNo, const QByteArray& extraHeaders = {}) {
    const QByteArray body = QByteArray::fromStdString(sampleReceiptBody(receiptNo).dump());
    return "POST /sca/api/truck/scale HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Authorization: Bearer " +
           token + "\r\nIdempotency-Key: " + receiptNo.toLatin1() + "\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestSiteServerConnections final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestPostgres> m_postgres;
    std::unique_ptr<SiteFixture> m_site;

    // A server on the store of the test's row.
    std::unique_ptr<SiteFixture> makeSite(const ConnectionLimits& limits = {}) {
        QFETCH_GLOBAL(bool, postgres);
        return std::make_unique<SiteFixture>(limits, postgres ? m_postgres->newDatabase() : QString());
    }

private Q_SLOTS:
    void initTestCase_data() { addStoreRows(); }
    void init() {
        QFETCH_GLOBAL(bool, postgres);
        if (postgres && !m_postgres)
            m_postgres = std::make_unique<TestPostgres>();
        if (postgres && !m_postgres->isRunning())
            QSKIP(qPrintable(m_postgres->problem()));
        m_site = makeSite(shortLimits());
    }
    void cleanup() { m_site.reset(); }
    void cleanupTestCase() { m_postgres.reset(); }

    // Too large is answered from the head, before the body is taken in.
    void oversizedRequestsAreRefusedFromTheirHead_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("body of 256 MiB announced")
            << QByteArray("POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 268435456\r\n\r\n{\"email\":")
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("body of 64 KiB + 1 announced")
            << QByteArray("POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65537\r\n\r\n")
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("a length that is no number")
            << QByteArray("POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: lots\r\n\r\n")
            << QByteArray("HTTP/1.1 400");
        QTest::newRow("head of 20 KiB") << QByteArray("GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " +
                                                      QByteArray(20 * 1024, 'x'))
                                        << QByteArray("HTTP/1.1 431");
    }

    void oversizedRequestsAreRefusedFromTheirHead() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        RawConnection client(m_site->port());
        client.send(request);
        const QByteArray answer = client.answerUntilClosed();
        QVERIFY2(answer.startsWith(status), answer.left(200).constData());
        QVERIFY(!client.isOpen());
    }

    // A body that comes without a length is cut off as soon as it passes the limit.
    void aChunkedBodyIsCutOffAtTheLimit() {
        RawConnection client(m_site->port());
        client.send("POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk = QByteArray::number(16 * 1024, 16) + "\r\n" + QByteArray(16 * 1024, 'x') + "\r\n";
        for (int i = 0; i < 8 && client.isOpen(); ++i) {
            client.send(chunk);
            QTest::qWait(20);
        }
        QVERIFY(client.answerUntilClosed().startsWith("HTTP/1.1 413"));
    }

    // A chunk size past 64 bits, or one past the body limit with that much coming, is refused with 413 and the
    // connection closed; one that announces more than ever comes is answered 408 at the read time-out.
    void chunkSizesPastTheLimitAreRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("status");
        const QByteArray past = QByteArray(70 * 1024, 'x');
        QTest::newRow("17 hex digits") << QByteArray("fffffffffffffffff\r\nabc") << QByteArray("HTTP/1.1 413");
        QTest::newRow("2^64 - 1, and more than the limit")
            << "ffffffffffffffff\r\n" + past << QByteArray("HTTP/1.1 413");
        QTest::newRow("128 KiB, and more than the limit") << "20000\r\n" + past << QByteArray("HTTP/1.1 413");
        QTest::newRow("2^64 - 1, and three bytes")
            << QByteArray("ffffffffffffffff\r\nabc\r\n0\r\n\r\n") << QByteArray("HTTP/1.1 408");
    }
    void chunkSizesPastTheLimitAreRefused() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, status);
        RawConnection client(m_site->port());
        client.send("POST /sca/api/truck/scale HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n" +
                    body);
        const QByteArray answer = client.answerUntilClosed();
        QVERIFY2(answer.startsWith(status), answer.left(200).constData());
        QVERIFY(!client.isOpen());
        QCOMPARE(m_site->database().receiptCount(), 0);
    }

    // A connection has the read time-out from its accept to a complete head, whatever it sends meanwhile:
    // silence, a request line one byte at a time, or a head and then only part of the body (which is answered
    // 408). Between requests it has the idle time-out.
    void slowAndIdleConnectionsAreClosed() {
        ConnectionLimits limits = shortLimits();
        limits.idleTimeout = std::chrono::milliseconds(3000);
        m_site = makeSite(limits);
        QElapsedTimer clock;
        clock.start();
        RawConnection silent(m_site->port());
        RawConnection dripping(m_site->port());
        RawConnection halfBody(m_site->port());
        RawConnection kept(m_site->port());
        halfBody.send("POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"em");
        kept.send(kMe);
        const QByteArray line = "GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; dripping.isOpen() && i < 200; ++i) {
            dripping.send(line.mid(i % line.size(), 1));
            QTest::qWait(20);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!silent.isOpen() && !halfBody.isOpen(), 3000);
        // Well before the idle limit, which a request never gets (a loaded machine may be late by a second).
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!dripping.isOpen());
        QVERIFY(dripping.answerSoFar().isEmpty());
        const QByteArray timedOut = halfBody.answerUntilClosed();
        QVERIFY2(timedOut.startsWith("HTTP/1.1 408"), timedOut.constData());
        QVERIFY(timedOut.contains("\"code\":\"request_timeout\""));
        QVERIFY(kept.answerSoFar().startsWith("HTTP/1.1 401"));
        QVERIFY(kept.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!kept.isOpen(), 6000);
        QTRY_COMPARE(m_site->server().openConnections(), 0);
    }

    // Connections that have not sent a complete head hold at most half of the places: each one beyond closes
    // the one of them that came first, and a client that sends its request at once is answered.
    void slowHeadsHoldAtMostHalfThePlaces() {
        ConnectionLimits limits = shortLimits();
        limits.readTimeout = std::chrono::milliseconds(20000); // none is closed for its time here
        limits.idleTimeout = std::chrono::milliseconds(20000);
        m_site = makeSite(limits);
        const int share = limits.maxAwaitingHead();
        QCOMPARE(share, limits.maxConnections / 2);
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < share + 2; ++i) {
            slow.push_back(std::make_unique<RawConnection>(m_site->port(), client(i)));
            slow.back()->send("GET /aut/app/auth/me HTTP/1.1\r\nHost: 12");
            QTRY_COMPARE(m_site->server().openConnections(), std::min(i + 1, share));
        }
        QTRY_VERIFY(!slow[0]->isOpen() && !slow[1]->isOpen());
        QVERIFY(std::all_of(slow.cbegin() + 2, slow.cend(), [](const auto& c) { return c->isOpen(); }));
        RawConnection quick(m_site->port(), client(share + 2));
        quick.send(kMe);
        QTRY_VERIFY(quick.answerSoFar().startsWith("HTTP/1.1 401"));
        QVERIFY(!slow[2]->isOpen());

        // When every place is taken, by requests answered and kept and by slow heads, a new client still gets
        // one: a slow head's.
        std::vector<std::unique_ptr<RawConnection>> keptOpen;
        for (int i = 0; m_site->server().openConnections() < limits.maxConnections && i < limits.maxConnections; ++i) {
            keptOpen.push_back(std::make_unique<RawConnection>(m_site->port(), client(share + 3 + i)));
            keptOpen.back()->send(kMe);
            QTRY_VERIFY(keptOpen.back()->answerSoFar().startsWith("HTTP/1.1 401"));
        }
        QTRY_COMPARE(m_site->server().openConnections(), limits.maxConnections);
        RawConnection last(m_site->port(), client(limits.maxConnections + 3));
        last.send(kMe);
        QTRY_VERIFY(last.answerSoFar().startsWith("HTTP/1.1 401"));
        QVERIFY(quick.isOpen());
        QVERIFY(std::all_of(keptOpen.cbegin(), keptOpen.cend(), [](const auto& c) { return c->isOpen(); }));
    }

    // 300 connections from 50 addresses that send a request line a byte at a time and come back when they are
    // closed: an operator's sign-in, and then its receipt, are each answered within a second.
    void anOperatorIsAnsweredAmongThreeHundredSlowConnections() {
        constexpr int kSlow = 300;
        constexpr int kAddresses = 50;
        constexpr int kDripMs = 500;
        constexpr int kBackMs = 100;
        constexpr int kHoldMs = 2500;
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        const QByteArray line = "GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        struct Slow {
            QTcpSocket socket;
            QHostAddress from;
            int sent = 0;
        };
        std::vector<std::unique_ptr<Slow>> slow;
        const quint16 port = m_site->port();
        const auto connect = [port](Slow& client) {
            client.socket.abort();
            client.sent = 0;
            client.socket.bind(client.from, 0);
            client.socket.connectToHost(QHostAddress::LocalHost, port);
        };
        for (int i = 0; i < kSlow; ++i) {
            slow.push_back(std::make_unique<Slow>());
            Slow* const raw = slow.back().get();
            raw->from = client(i % kAddresses);
            QObject::connect(&raw->socket, &QTcpSocket::disconnected, &raw->socket, [raw, connect] {
                QTimer::singleShot(kBackMs, &raw->socket, [raw, connect] { connect(*raw); });
            });
            connect(*raw);
        }
        QTimer drip;
        QObject::connect(&drip, &QTimer::timeout, &drip, [&] {
            for (const auto& client : slow)
                if (client->socket.state() == QAbstractSocket::ConnectedState)
                    client->socket.write(line.mid(client->sent++ % line.size(), 1));
        });
        drip.start(kDripMs);
        QTest::qWait(kHoldMs);
        const auto openSlow = [&slow] {
            return std::count_if(slow.cbegin(), slow.cend(), [](const auto& client) {
                return client->socket.state() == QAbstractSocket::ConnectedState;
            });
        };
        QVERIFY2(openSlow() >= ConnectionLimits{}.maxAwaitingHead() / 2, qPrintable(QString::number(openSlow())));

        RawConnection signIn(m_site->port());
        signIn.send(signInRequest("operator1", "right"));
        QTRY_VERIFY_WITH_TIMEOUT(signIn.answerSoFar().contains("accessToken"), 1000);
        static const QRegularExpression tokenText(QStringLiteral("\"accessToken\":\"([^\"]+)\""));
        const QByteArray token = tokenText.match(QString::fromLatin1(signIn.answerSoFar())).captured(1).toLatin1();
        RawConnection weighing(m_site->port());
        weighing.send(receiptRequest(token, QStringLiteral("SLOW-1")));
        QTRY_VERIFY_WITH_TIMEOUT(replies(weighing.answerSoFar()).size() == 1, 1000);
        QCOMPARE(replies(weighing.answerSoFar()).constFirst().first, 200);
        QCOMPARE(m_site->database().receiptCount(), 1);
        drip.stop();
        for (const auto& client : slow) {
            client->socket.disconnect();
            client->socket.abort();
        }
    }

    // HTTP/1.1 keeps the connection for the next request; "Connection: close" and HTTP/1.0 end it after the
    // reply.
    void theClientsWishToCloseIsHonoured_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("closed");
        QTest::newRow("HTTP/1.1") << kMe << false;
        QTest::newRow("Connection: close")
            << QByteArray("GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") << true;
        QTest::newRow("HTTP/1.0") << QByteArray("GET /aut/app/auth/me HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n") << true;
    }

    void theClientsWishToCloseIsHonoured() {
        QFETCH(QByteArray, request);
        QFETCH(bool, closed);
        RawConnection client(m_site->port());
        client.send(request);
        QTRY_VERIFY(client.answerSoFar().contains("Нэвтрээгүй"));
        QVERIFY(client.answerSoFar().startsWith("HTTP/1.1 401"));
        if (closed) {
            QTRY_VERIFY(!client.isOpen());
        } else {
            QVERIFY(holdsFor(150, [&] { return client.isOpen(); }));
            client.send(kMe);
            QTRY_COMPARE(client.answerSoFar().count("HTTP/1.1 401"), 2);
        }
    }

    // At most four connections from one address; the next is closed at once, and a place frees when one goes.
    void connectionsPerAddressAreCapped() {
        ConnectionLimits limits = shortLimits();
        limits.idleTimeout = std::chrono::milliseconds(5000);
        m_site = makeSite(limits);
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<RawConnection>(m_site->port()));
            held.back()->send(kMe); // answered and kept: it holds its place for the idle time
            QTRY_VERIFY(held.back()->answerSoFar().startsWith("HTTP/1.1 401"));
        }
        QTRY_COMPARE(m_site->server().openConnections(), 4);
        RawConnection extra(m_site->port());
        QTRY_VERIFY(!extra.isOpen());
        QCOMPARE(m_site->server().openConnections(), 4);
        held.front().reset();
        QTRY_COMPARE(m_site->server().openConnections(), 3);
        RawConnection next(m_site->port());
        next.send(kMe);
        QTRY_VERIFY(next.answerSoFar().startsWith("HTTP/1.1 401"));
    }

    // Passwords are checked on a pool of their own: a request that comes while several checks run is answered
    // before they are all done, and every sign-in still gets its reply (from two addresses, as one may have
    // only kMaxChecksPerAddress checks under way).
    void passwordChecksLeaveOtherRequestsFlowing() {
        m_site = makeSite(); // the usual limits: a check takes longer than the short ones
        std::vector<std::unique_ptr<RawConnection>> signIns;
        for (int i = 0; i < 8; ++i) {
            signIns.push_back(std::make_unique<RawConnection>(m_site->port(), client(i % 2)));
            signIns.back()->send(signInRequest("nobody" + QByteArray::number(i), "guess"));
        }
        RawConnection other(m_site->port());
        other.send(kMe);
        QTRY_VERIFY(other.answerSoFar().startsWith("HTTP/1.1 401"));
        QVERIFY2(statuses(signIns).contains(0), "every password check was done before the other request");
        QTRY_VERIFY_WITH_TIMEOUT(!statuses(signIns).contains(0), 30000);
        QCOMPARE(statuses(signIns), QList<int>(8, 401));
    }

    // Guesses sent side by side for one name (from three addresses) count against it from the moment they
    // come: five are checked, the rest turned away at once.
    void guessesSentTogetherMeetTheLimit() {
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        std::vector<std::unique_ptr<RawConnection>> guesses;
        for (int i = 0; i < 9; ++i) {
            guesses.push_back(std::make_unique<RawConnection>(m_site->port(), client(i % 3)));
            guesses.back()->send(signInRequest("operator1", "guess" + QByteArray::number(i)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!statuses(guesses).contains(0), 30000);
        QCOMPARE(statuses(guesses).count(401), SiteServer::kFailedSignInLimit);
        QCOMPARE(statuses(guesses).count(429), 9 - SiteServer::kFailedSignInLimit);
    }

    // Right passwords do not use the name's allowance up, however many sign-ins there are.
    void rightPasswordsAreNotCountedAsGuesses() {
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        for (int i = 0; i < SiteServer::kFailedSignInLimit + 2; ++i) {
            RawConnection connection(m_site->port());
            connection.send(signInRequest("operator1", "right"));
            QVERIFY(connection.answerUntilClosed(10000).startsWith("HTTP/1.1 200"));
        }
    }

    // A name guessed from 50 addresses: the guesses meet the name's limit and are turned away, and so is a
    // right password from an address its user never signed in from; the owner, from the address it signed in
    // from before, is let in while the guessing goes on.
    void theOwnerSignsInWhileOthersGuessTheName() {
        constexpr int kGuessers = 50;
        constexpr int kGuessesEach = 2;
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        const QHostAddress owner = client(0);
        RawConnection first(m_site->port(), owner);
        first.send(signInRequest("operator1", "right"));
        QVERIFY(first.answerUntilClosed(10000).startsWith("HTTP/1.1 200"));

        std::vector<std::unique_ptr<RawConnection>> guessers;
        for (int g = 1; g <= kGuessers; ++g) {
            guessers.push_back(std::make_unique<RawConnection>(m_site->port(), client(g)));
            guessers.back()->send(signInRequest("operator1", "guess-a", false) + signInRequest("operator1", "guess-b"));
        }
        // Once the name's limit is met (a guess is turned away), the owner comes back, and someone new.
        const auto turnedAway = [&guessers] {
            return std::any_of(guessers.cbegin(), guessers.cend(), [](const auto& connection) {
                return replyStatuses(connection->answerSoFar()).contains(429);
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(turnedAway(), 10000);
        RawConnection stranger(m_site->port(), client(kGuessers + 1));
        stranger.send(signInRequest("operator1", "right"));
        RawConnection again(m_site->port(), owner);
        again.send(signInRequest("operator1", "right"));
        QVERIFY(again.answerUntilClosed(10000).startsWith("HTTP/1.1 200"));
        QVERIFY(stranger.answerUntilClosed(10000).startsWith("HTTP/1.1 429"));

        const auto answered = [&guessers] {
            return std::all_of(guessers.cbegin(), guessers.cend(), [](const auto& connection) {
                return replyStatuses(connection->answerSoFar()).size() == kGuessesEach;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 30000);
        QList<int> all;
        for (const auto& connection : guessers)
            all += replyStatuses(connection->answerSoFar());
        QCOMPARE(all.count(401), SiteServer::kFailedSignInLimit);
        QCOMPARE(all.count(429), kGuessers * kGuessesEach - SiteServer::kFailedSignInLimit);
    }

    // Guesses at other names from several addresses fill the password checks that strangers may have under
    // way; the owner of a name, from the address it signed in from before, still gets a check and is let in.
    void theOwnerSignsInWhileGuessesFillTheChecks() {
        m_site = makeSite(); // the usual limits: a check takes a good part of a second
        m_site->addUser(QStringLiteral("operator1"), "right");
        const QHostAddress owner = client(0);
        {
            RawConnection first(m_site->port(), owner);
            first.send(signInRequest("operator1", "right"));
            QVERIFY(first.answerUntilClosed(10000).startsWith("HTTP/1.1 200"));
        }
        // Twice as many guesses as there are checks, every connection made first so that they come in one
        // burst, the owner's sign-in last: the checks are still full of guesses when it comes.
        constexpr int kGuessers = 2 * SiteServer::kMaxChecksInAll / SiteServer::kMaxChecksPerAddress;
        std::vector<std::unique_ptr<RawConnection>> guesses;
        for (int i = 0; i < kGuessers * SiteServer::kMaxChecksPerAddress; ++i)
            guesses.push_back(std::make_unique<RawConnection>(m_site->port(), client(1 + i % kGuessers)));
        RawConnection again(m_site->port(), owner);
        for (size_t i = 0; i < guesses.size(); ++i)
            guesses[i]->send(signInRequest("nobody" + QByteArray::number(qsizetype(i)), "guess"));
        again.send(signInRequest("operator1", "right"));
        QVERIFY(again.answerUntilClosed(30000).startsWith("HTTP/1.1 200"));
        QTRY_VERIFY_WITH_TIMEOUT(!statuses(guesses).contains(0), 30000);
        QVERIFY(statuses(guesses).count(429) > 0);
        QCOMPARE(statuses(guesses).count(401) + statuses(guesses).count(429), qsizetype(guesses.size()));
    }

    // The addresses a user signed in from are kept with the user in the store (another server on it knows
    // them), the newest few only.
    void knownAddressesAreKeptWithTheUser() {
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        constexpr int kAddresses = SiteDatabase::kKnownAddressesPerUser + 2;
        for (int a = 0; a < kAddresses; ++a) {
            m_site->advanceClock(1);
            RawConnection connection(m_site->port(), client(a));
            connection.send(signInRequest("operator1", "right"));
            QVERIFY(connection.answerUntilClosed(10000).startsWith("HTTP/1.1 200"));
        }
        SiteDatabase another(m_site->databaseLocation());
        const qint64 id = another.findUser(QStringLiteral("operator1"))->id;
        for (int a = 0; a < kAddresses; ++a)
            QCOMPARE(another.isKnownAddress(id, client(a).toString()),
                     a >= kAddresses - SiteDatabase::kKnownAddressesPerUser);
        QVERIFY(!another.isKnownAddress(id, QStringLiteral("127.0.0.1")));
    }

    // A client that leaves while its password is checked: the reply is dropped, the server goes on; a server
    // stopped during a check waits for it.
    void aClientThatLeavesDuringTheCheckIsForgotten() {
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        const LogCapture log;
        {
            RawConnection leaving(m_site->port());
            leaving.send(signInRequest("operator1", "right"));
            QTRY_COMPARE(m_site->server().signInsUnderWay(), 1);
            leaving.socket().abort();
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("/aut/app/auth/login 200 (client gone)")), 10000);
        RawConnection next(m_site->port());
        next.send(signInRequest("operator1", "right"));
        QVERIFY(next.answerUntilClosed(10000).startsWith("HTTP/1.1 200"));

        RawConnection last(m_site->port());
        last.send(signInRequest("operator1", "right"));
        QTRY_COMPARE(m_site->server().signInsUnderWay(), 1);
        m_site.reset();
    }

    // Requests on one connection are answered one at a time, in the order they came: the reply to a sign-in
    // (which waits for its password check) comes before the reply to the query sent right behind it.
    void pipelinedRequestsAreAnsweredInOrder() {
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        RawConnection client(m_site->port());
        client.send(signInRequest("operator1", "right", false) + kMe + signInRequest("operator1", "wrong", false) +
                    kMe);
        QTRY_VERIFY_WITH_TIMEOUT(replyStatuses(client.answerSoFar()).size() == 4, 10000);
        QCOMPARE(replyStatuses(client.answerSoFar()), (QList<int>{200, 401, 401, 401}));
        const QByteArray answer = client.answerSoFar();
        QVERIFY(answer.indexOf("accessToken") < answer.indexOf("unauthorized"));
        QVERIFY(answer.indexOf("unauthorized") < answer.indexOf("invalid_credentials"));
        QVERIFY(client.isOpen());
    }

    // Requests sent together in one write on one connection are each answered, in the order they came (RFC
    // 9112, 9.3.2), whatever they are: queries, receipts that wait for their turn's commit, sign-ins whose
    // connection waits for the password check. A request marked "Connection: close" is the last answered;
    // what came behind it is not read.
    void everyPipelinedRequestIsAnswered_data() {
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("endsWithClose");
        const auto row = [](const char* name, const char* requests, bool close = false) {
            QTest::newRow(name) << QString::fromLatin1(requests).split(QLatin1Char(' ')) << close;
        };
        row("three authorised queries of the user", "me me me");
        row("two list queries", "list list");
        row("three keyed receipts", "receipt receipt receipt");
        row("a sign-in, then a query", "signIn me");
        row("a query, then a receipt", "me receipt");
        row("a suspended sign-in, then more of each kind", "signIn me receipt list wrongSignIn receipt me");
        row("twelve queries and receipts", "me receipt list me receipt list me receipt list me receipt list");
        row("ending with Connection: close", "me receipt list me", true);
        row("a sign-in ending with Connection: close", "receipt signIn", true);
    }
    void everyPipelinedRequestIsAnswered() {
        QFETCH(QStringList, requests);
        QFETCH(bool, endsWithClose);
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        const QByteArray token = tokenOf(m_site->port(), "operator1", "right");
        QVERIFY(!token.isEmpty());

        QByteArray pipeline;
        QList<QPair<int, QByteArray>> expected; // each reply's status and a text its body holds
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const QString& kind = requests[i];
            const bool last = i == requests.size() - 1;
            const QByteArray close = last && endsWithClose ? QByteArray("Connection: close\r\n") : QByteArray();
            if (kind == QLatin1String("me")) {
                pipeline += "GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                            "\r\n" + close + "\r\n";
                expected.append({200, "\"username\":\"operator1\""});
            } else if (kind == QLatin1String("list")) {
                pipeline += "GET /sca/api/truck/receipt?offset[limit]=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Authorization: Bearer " +
                            token + "\r\n" + close + "\r\n";
                expected.append({200, "\"rows\":"});
            } else if (kind == QLatin1String("receipt")) {
                const QString receiptNo = QStringLiteral("P-%1").arg(i);
                pipeline += receiptRequest(token, receiptNo, close);
                expected.append({200, "\"receiptNo\":\"" + receiptNo.toLatin1() + '"'});
            } else {
                const bool right = kind == QLatin1String("signIn");
                pipeline += signInRequest("operator1", right ? "right" : "wrong", false);
                if (!close.isEmpty())
                    pipeline.insert(pipeline.lastIndexOf("Content-Length: "), close);
                expected.append(right ? QPair<int, QByteArray>{200, "\"accessToken\":"}
                                      : QPair<int, QByteArray>{401, "invalid_credentials"});
            }
        }
        if (endsWithClose)
            pipeline += kMe; // behind the close: never read

        RawConnection client(m_site->port());
        client.send(pipeline);
        QTRY_VERIFY_WITH_TIMEOUT(replies(client.answerSoFar()).size() >= expected.size(), 20000);
        const QList<QPair<int, QByteArray>> got =
            replies(endsWithClose ? client.answerUntilClosed() : client.answerSoFar());
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(got[i].first, expected[i].first);
            QVERIFY2(got[i].second.contains(expected[i].second), got[i].second.constData());
        }
        if (endsWithClose) {
            QVERIFY(!client.isOpen());
        } else {
            QVERIFY(client.isOpen());
            client.send(kMe); // and the connection goes on taking requests
            QTRY_COMPARE(replies(client.answerSoFar()).size(), expected.size() + 1);
        }
    }

    // Receipts that come at once on many connections are stored by one commit of their turn, each once: two
    // connections that send the same key and body get the same receipt, a refusal among them (the key again
    // with another body) is answered in its place, and every reply comes in its connection's order.
    void receiptsSentAtOnceAreStoredOnceEach() {
        constexpr int kKeys = 5;
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        RawConnection signIn(m_site->port());
        signIn.send(signInRequest("operator1", "right"));
        static const QRegularExpression tokenText(QStringLiteral("\"accessToken\":\"([^\"]+)\""));
        const QByteArray token =
            tokenText.match(QString::fromLatin1(signIn.answerUntilClosed())).captured(1).toLatin1();
        QVERIFY(!token.isEmpty());
        const auto receipt = [&token](int key, const QString& receiptNo) -> QByteArray {
            const QByteArray body = QByteArray::fromStdString(sampleReceiptBody(receiptNo).dump());
            return "POST /sca/api/truck/scale HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Authorization: Bearer " +
                   token + "\r\nIdempotency-Key: key-" + QByteArray::number(key) +
                   "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };

        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int c = 0; c < 2 * kKeys; ++c)
            connections.push_back(std::make_unique<RawConnection>(m_site->port()));
        for (int c = 0; c < 2 * kKeys; ++c)
            connections[size_t(c)]->send(receipt(c % kKeys, QStringLiteral("R-%1").arg(c % kKeys)) +
                                         receipt(c % kKeys, QStringLiteral("other")));
        const auto answered = [&connections] {
            return std::all_of(connections.begin(), connections.end(),
                               [](const auto& c) { return replyStatuses(c->answerSoFar()).size() == 2; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);

        static const QRegularExpression idText(QStringLiteral("\"_id\":\"([^\"]+)\""));
        QStringList ids;
        for (const auto& connection : connections) {
            const QByteArray answer = connection->answerSoFar();
            QCOMPARE(replyStatuses(answer), (QList<int>{200, 422}));
            QVERIFY(answer.indexOf("_id") < answer.indexOf("idempotency_key_reused"));
            ids.append(idText.match(QString::fromLatin1(answer)).captured(1));
        }
        for (int c = 0; c < kKeys; ++c)
            QCOMPARE(ids[c + kKeys], ids[c]);
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), kKeys);
        QCOMPARE(m_site->database().receiptCount(), kKeys);
    }

    // Guesses pipelined from four addresses, three connections each, every guess another user name (so only
    // the address counts): each address is charged as its checks are admitted, so no more checks run for it
    // than the guessing limit allows, however the guesses are sent; the rest are answered 429.
    void pipelinedGuessesMeetTheLimitOfTheirAddress() {
        m_site = makeSite();
        constexpr int kAddresses = 4;
        constexpr int kConnectionsEach = 3;
        constexpr int kGuessesEach = 4;
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int a = 0; a < kAddresses; ++a) {
            for (int c = 0; c < kConnectionsEach; ++c) {
                connections.push_back(std::make_unique<RawConnection>(m_site->port(), client(a)));
                QByteArray guesses;
                for (int g = 0; g < kGuessesEach; ++g)
                    guesses += signInRequest(QByteArrayLiteral("name-%1-%2-%3")
                                                 .replace("%1", QByteArray::number(a))
                                                 .replace("%2", QByteArray::number(c))
                                                 .replace("%3", QByteArray::number(g)),
                                             "guess", false);
                connections.back()->send(guesses);
            }
        }
        const auto answered = [&] {
            return std::all_of(connections.cbegin(), connections.cend(), [](const auto& connection) {
                return replyStatuses(connection->answerSoFar()).size() == kGuessesEach;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 60000);
        for (int a = 0; a < kAddresses; ++a) {
            QList<int> statusesOfAddress;
            for (int c = 0; c < kConnectionsEach; ++c)
                statusesOfAddress += replyStatuses(connections[size_t(a * kConnectionsEach + c)]->answerSoFar());
            QCOMPARE(statusesOfAddress.count(401), SiteServer::kFailedSignInLimit);
            QCOMPARE(statusesOfAddress.count(429), kConnectionsEach * kGuessesEach - SiteServer::kFailedSignInLimit);
        }
    }

    // More sign-ins at once than checks one address may have under way: the ones beyond are answered 429 with
    // Retry-After at once, not queued.
    void checksUnderWayPerAddressAreCapped() {
        m_site = makeSite();
        std::vector<std::unique_ptr<RawConnection>> signIns;
        for (int i = 0; i < SiteServer::kMaxChecksPerAddress + 2; ++i) {
            signIns.push_back(std::make_unique<RawConnection>(m_site->port(), client(0)));
            signIns.back()->send(signInRequest("nobody" + QByteArray::number(i), "guess"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!statuses(signIns).contains(0), 30000);
        QCOMPARE(statuses(signIns).count(401), SiteServer::kMaxChecksPerAddress);
        QCOMPARE(statuses(signIns).count(429), 2);
        for (const auto& connection : signIns)
            if (connection->answerSoFar().startsWith("HTTP/1.1 429"))
                QVERIFY(connection->answerSoFar().contains("\r\nRetry-After: 1\r\n"));
    }

    // Heads that programs read in different ways are refused with 400 and the connection closed: what follows
    // (here a request smuggled behind) is never answered.
    void ambiguousHeadsAreRefusedAlone_data() {
        QTest::addColumn<QByteArray>("head");
        const QByteArray login =
            "POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        QTest::newRow("two lengths") << login + "Content-Length: 5\r\nContent-Length: 60\r\n\r\nhello";
        QTest::newRow("two equal lengths") << login + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello";
        QTest::newRow("length and chunked")
            << login + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
        QTest::newRow("an encoding other than chunked") << login + "Transfer-Encoding: gzip\r\n\r\n";
        QTest::newRow("bare LF throughout") << QByteArray("GET /aut/app/auth/me HTTP/1.1\nHost: 127.0.0.1\n\n");
        QTest::newRow("one bare LF") << QByteArray("GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\nX-A: b\r\n\r\n");
        QTest::newRow("bare LF ending the head")
            << QByteArray("GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\n");
    }
    void ambiguousHeadsAreRefusedAlone() {
        QFETCH(QByteArray, head);
        RawConnection client(m_site->port());
        client.send(head + kMe);
        const QByteArray answer = client.answerUntilClosed();
        QVERIFY(!client.isOpen());
        QCOMPARE(replyStatuses(answer), QList<int>{400});
        QVERIFY2(answer.contains("\"code\":\"bad_request\""), answer.constData());
    }

    // A body over 64 KiB is refused however many requests came before it on the connection, and nothing of it
    // is stored.
    void aLargeBodyAfterPipelinedSignInsIsRefused_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("announced") << false;
        QTest::newRow("streamed in chunks") << true;
    }
    void aLargeBodyAfterPipelinedSignInsIsRefused() {
        QFETCH(bool, chunked);
        m_site = makeSite();
        m_site->addUser(QStringLiteral("operator1"), "right");
        RawConnection client(m_site->port());
        constexpr int kBodyBytes = 180 * 1000;
        QByteArray request =
            signInRequest("operator1", "right", false) + signInRequest("operator1", "wrong", false) +
            signInRequest("operator1", "right", false) +
            "POST /sca/api/truck/scale HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        if (chunked) {
            request += "Transfer-Encoding: chunked\r\n\r\n";
            for (int sent = 0; sent < kBodyBytes; sent += 4096)
                request += "1000\r\n" + QByteArray(4096, 'x') + "\r\n";
            request += "0\r\n\r\n";
        } else {
            request += "Content-Length: " + QByteArray::number(kBodyBytes) + "\r\n\r\n" + QByteArray(kBodyBytes, 'x');
        }
        client.send(request);
        const QByteArray answer = client.answerUntilClosed(30000);
        QCOMPARE(replyStatuses(answer), (QList<int>{200, 401, 200, 413}));
        QCOMPARE(m_site->database().receiptCount(), 0);
    }

    // Idle sockets on the HTTPS port count against the limits but never hold another client's handshake up:
    // with 40 of them open (and never a byte), a sign-in over TLS is answered at once.
    void idleSocketsLeaveHttpsSignInsFlowing() {
        QTemporaryDir folder;
        const LoopbackCertificate made = makeLoopbackCertificate(folder.path());
        QVERIFY(!made.certificate.isEmpty());
        QFETCH_GLOBAL(bool, postgres);
        SiteDatabase database(postgres ? m_postgres->newDatabase() : folder.filePath(QStringLiteral("tls.sqlite")));
        database.addUser(QStringLiteral("operator1"), Credentials::hashPassword("right"));
        SiteServer server(database);
        QString problem;
        QVERIFY2(server.useTls(made.certificate, made.key, problem), qPrintable(problem));
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);

        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 40; ++i)
            idle.push_back(std::make_unique<RawConnection>(port, client(i % 2)));
        QTRY_COMPARE(server.openConnections(), 40);

        QSslSocket secure;
        secure.setPeerVerifyMode(QSslSocket::VerifyNone);
        secure.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        secure.write(signInRequest("operator1", "right"));
        QByteArray answer;
        // A functional limit: the check takes a good part of it; a held-up handshake took seconds.
        QTRY_VERIFY_WITH_TIMEOUT((answer += secure.readAll()).contains("accessToken"), 1000);
        QVERIFY(answer.startsWith("HTTP/1.1 200"));
        QVERIFY(std::all_of(idle.cbegin(), idle.cend(), [](const auto& connection) { return connection->isOpen(); }));
    }
};

QTEST_GUILESS_MAIN(TestSiteServerConnections)
#include "test_site_server_connections.moc"
