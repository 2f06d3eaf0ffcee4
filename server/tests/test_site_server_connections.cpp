// What a client may hold of the reference server: connections, time and bytes, checked with raw sockets on
// 127.0.0.1 against the server in this process (its times shortened).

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
    QByteArray answerSoFar() {
        m_answer += m_socket.readAll();
        return m_answer;
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
};

const QByteArray kMe = "GET /aut/app/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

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
};

QTEST_GUILESS_MAIN(TestSiteServerConnections)
#include "test_site_server_connections.moc"
