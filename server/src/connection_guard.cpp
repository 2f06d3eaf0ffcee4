#include "connection_guard.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <utility>

namespace {

// How much a refused client may go on sending before the connection is cut.
constexpr qint64 kMaxDroppedBytes = 16 * 1024 * 1024;

QByteArray plainReply(int status, const QByteArray& reason, const QByteArray& message) {
    const QByteArray body = R"({"code":")" + reason + R"(","message":")" + message + R"("})";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// What the guard knows of one connection; a child of its socket, so it goes with it.
class ConnectionWatch final : public QObject {
public:
    ConnectionWatch(QTcpSocket* socket, const ConnectionLimits& limits)
        : QObject(socket), m_socket(socket), m_limits(limits) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_socket->abort(); });
        // Connected before the HTTP server's own handler, so this one sees the bytes first.
        connect(socket, &QIODevice::readyRead, this, &ConnectionWatch::onBytes);
        connect(socket, &QIODevice::bytesWritten, this, &ConnectionWatch::onWritten);
        m_timer.start(m_limits.idleTimeout);
    }

private:
    void refuse(int status, const QByteArray& reason, const QByteArray& message) {
        // Nothing of the request reaches the HTTP server. The reply goes out at once; what the client goes on
        // sending is read and dropped for a little while (a client reads the reply once its upload is done),
        // then the connection is cut.
        m_refused = true;
        drop();
        m_socket->write(plainReply(status, reason, message));
        m_timer.start(m_limits.lingerAfterRefusal);
    }

    void drop() {
        m_dropped += m_socket->skip(m_socket->bytesAvailable());
        if (m_dropped > kMaxDroppedBytes)
            m_socket->abort();
    }

    void onBytes() {
        if (m_refused) {
            drop();
            return;
        }
        if (!m_underWay) {
            m_underWay = true;
            m_head.clear();
            m_headDone = false;
            m_seen = 0;
            m_timer.start(m_limits.readTimeout);
        }
        // The HTTP server takes every byte it is given, so what is waiting now came since the last time.
        const qint64 fresh = m_socket->bytesAvailable();
        m_seen += fresh;
        if (!m_headDone) {
            m_head += m_socket->peek(std::min<qint64>(fresh, m_limits.maxHeadBytes + 4));
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_head.size() > m_limits.maxHeadBytes)
                    refuse(431, "headers_too_large", "Request header is too large.");
                return;
            }
            m_headDone = true;
            m_headSize = end + 4;
            readHead(m_head.left(end));
            if (m_refused)
                return;
        }
        if (m_seen - m_headSize > m_limits.maxBodyBytes)
            refuse(413, "payload_too_large", "Request body is too large.");
    }

    void readHead(const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        m_closeAfterReply = lines.constFirst().trimmed().endsWith("HTTP/1.0");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            if (name == "connection")
                m_closeAfterReply = value.contains("close") || (m_closeAfterReply && !value.contains("keep-alive"));
            if (name == "content-length") {
                bool ok = false;
                const qint64 length = value.toLongLong(&ok);
                if (!ok || length > m_limits.maxBodyBytes)
                    refuse(413, "payload_too_large", "Request body is too large.");
            }
        }
    }

    void onWritten() {
        if (m_socket->bytesToWrite() > 0 || m_refused)
            return;
        // The reply is out: the next request starts afresh.
        m_underWay = false;
        if (m_closeAfterReply) {
            m_socket->disconnectFromHost();
            return;
        }
        m_timer.start(m_limits.idleTimeout);
    }

    QTcpSocket* m_socket;
    const ConnectionLimits m_limits;
    QTimer m_timer;
    QByteArray m_head;
    qint64 m_seen = 0;
    qsizetype m_headSize = 0;
    bool m_underWay = false;
    bool m_headDone = false;
    bool m_closeAfterReply = false;
    bool m_refused = false;
    qint64 m_dropped = 0;
};

} // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, QObject* parent) : QObject(parent), m_limits(limits) {}

bool ConnectionGuard::admit(QTcpSocket* socket) {
    const QHostAddress address = socket->peerAddress();
    const QString key = address.toString();
    if (m_total >= m_limits.maxConnections || m_perAddress.value(key) >= m_limits.maxPerAddress) {
        socket->abort();
        return false;
    }
    ++m_total;
    ++m_perAddress[key];
    // Counted out once, at its end or when it goes, whichever comes first.
    const auto counted = std::make_shared<bool>(true);
    const auto release = [this, address, counted] {
        if (std::exchange(*counted, false))
            forget(address);
    };
    connect(socket, &QAbstractSocket::disconnected, this, release);
    connect(socket, &QObject::destroyed, this, release);
    new ConnectionWatch(socket, m_limits);
    return true;
}

void ConnectionGuard::forget(const QHostAddress& address) {
    --m_total;
    const QString key = address.toString();
    if (--m_perAddress[key] <= 0)
        m_perAddress.remove(key);
}

GuardedTcpServer::GuardedTcpServer(ConnectionGuard& guard, QObject* parent) : QTcpServer(parent), m_guard(guard) {}

void GuardedTcpServer::incomingConnection(qintptr handle) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        socket->deleteLater();
        return;
    }
    if (m_guard.admit(socket))
        addPendingConnection(socket);
    else
        socket->deleteLater();
}

GuardedSslServer::GuardedSslServer(ConnectionGuard& guard, const QSslConfiguration& configuration, QObject* parent)
    : QSslServer(parent) {
    setSslConfiguration(configuration);
    // The socket exists from the start of its handshake; the HTTP server gets it once that is done.
    connect(this, &QSslServer::startedEncryptionHandshake, this, [&guard](QSslSocket* socket) { guard.admit(socket); });
}
