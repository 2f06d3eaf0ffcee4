// What a client may hold of the reference server: connections, time and bytes, checked with raw sockets on
// 127.0.0.1 against the server in this process (its times shortened).

#include "platform/log.h"
#include "site_fixture.h"
#include "support/test_support.h"

#include <QTcpSocket>
#include <QTest>
#include <memory>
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
    explicit RawConnection(quint16 port) {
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

// A sign-in on its own connection, which the server closes after its reply.
QByteArray signInRequest(const QByteArray& name, const QByteArray& password) {
    const QByteArray body = R"({"email":")" + name + R"(","password":")" + password + R"("})";
    return "POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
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

} // namespace

class TestSiteServerConnections final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SiteFixture> m_site;

private Q_SLOTS:
    void init() { m_site = std::make_unique<SiteFixture>(shortLimits()); }
    void cleanup() { m_site.reset(); }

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
            << QByteArray("HTTP/1.1 413");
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

    // A request left half-sent is closed after the read time-out; a silent connection after the idle one.
    void slowAndIdleConnectionsAreClosed() {
        RawConnection idle(m_site->port());
        RawConnection slow(m_site->port());
        slow.send("POST /aut/app/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"em");
        QTRY_VERIFY_WITH_TIMEOUT(!slow.isOpen(), 3000);
        QVERIFY(idle.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!idle.isOpen(), 3000);
        QTRY_COMPARE(m_site->server().openConnections(), 0);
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
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(std::make_unique<RawConnection>(m_site->port()));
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
    // before they are all done, and every sign-in still gets its reply.
    void passwordChecksLeaveOtherRequestsFlowing() {
        m_site = std::make_unique<SiteFixture>(); // the usual limits: a check takes longer than the short ones
        std::vector<std::unique_ptr<RawConnection>> signIns;
        for (int i = 0; i < 8; ++i) {
            signIns.push_back(std::make_unique<RawConnection>(m_site->port()));
            signIns.back()->send(signInRequest("nobody" + QByteArray::number(i), "guess"));
        }
        RawConnection other(m_site->port());
        other.send(kMe);
        QTRY_VERIFY(other.answerSoFar().startsWith("HTTP/1.1 401"));
        QVERIFY2(statuses(signIns).contains(0), "every password check was done before the other request");
        QTRY_VERIFY_WITH_TIMEOUT(!statuses(signIns).contains(0), 30000);
        QCOMPARE(statuses(signIns), QList<int>(8, 401));
    }

    // Guesses sent side by side for one name count against it from the moment they come: five are checked,
    // the rest turned away at once.
    void guessesSentTogetherMeetTheLimit() {
        m_site = std::make_unique<SiteFixture>();
        m_site->addUser(QStringLiteral("operator1"), "right");
        std::vector<std::unique_ptr<RawConnection>> guesses;
        for (int i = 0; i < 9; ++i) {
            guesses.push_back(std::make_unique<RawConnection>(m_site->port()));
            guesses.back()->send(signInRequest("operator1", "guess" + QByteArray::number(i)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!statuses(guesses).contains(0), 30000);
        QCOMPARE(statuses(guesses).count(401), SiteServer::kFailedSignInLimit);
        QCOMPARE(statuses(guesses).count(429), 9 - SiteServer::kFailedSignInLimit);
    }

    // Right passwords do not use the name's allowance up, however many sign-ins there are.
    void rightPasswordsAreNotCountedAsGuesses() {
        m_site = std::make_unique<SiteFixture>();
        m_site->addUser(QStringLiteral("operator1"), "right");
        for (int i = 0; i < SiteServer::kFailedSignInLimit + 2; ++i) {
            RawConnection connection(m_site->port());
            connection.send(signInRequest("operator1", "right"));
            QVERIFY(connection.answerUntilClosed(10000).startsWith("HTTP/1.1 200"));
        }
    }

    // A client that leaves while its password is checked: the reply is dropped, the server goes on; a server
    // stopped during a check waits for it.
    void aClientThatLeavesDuringTheCheckIsForgotten() {
        m_site = std::make_unique<SiteFixture>();
        m_site->addUser(QStringLiteral("operator1"), "right");
        const LogCapture log;
        {
            RawConnection leaving(m_site->port());
            leaving.send(signInRequest("operator1", "right"));
            QTRY_COMPARE(m_site->server().openConnections(), 1);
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
};

QTEST_GUILESS_MAIN(TestSiteServerConnections)
#include "test_site_server_connections.moc"
