#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <chrono>
#include <optional>

class QTcpSocket;

// What one client may hold of the server: connections, time and bytes.
struct ConnectionLimits {
    int maxConnections = 256;
    int maxPerAddress = 32;
    // A request under way (bytes came, no reply yet) is cut off after this...
    std::chrono::milliseconds readTimeout{10000};
    // ... and a connection with nothing under way after this.
    std::chrono::milliseconds idleTimeout{60000};
    // A refused request's reply goes out at once; what the client still sends is dropped this long.
    std::chrono::milliseconds lingerAfterRefusal{2000};
    qsizetype maxHeadBytes = 16 * 1024;
    qsizetype maxBodyBytes = 64 * 1024;
};

// Stands between the sockets and the HTTP server, which reads and buffers whatever a client sends and
// keeps a connection for as long as the client likes. Each accepted connection is counted (in all and per
// client address) and watched before the HTTP server reads from it: the head of each request is peeked at
// (never read), so a head above maxHeadBytes or a Content-Length above maxBodyBytes is answered 431 or 413
// and the connection closed before anything is buffered; a body that goes on past the limit is cut off; a
// request under way too long, or a connection idle too long, is closed; "Connection: close" and HTTP/1.0 are
// honoured by closing once the reply is written.
class ConnectionGuard final : public QObject {
    Q_OBJECT

public:
    explicit ConnectionGuard(ConnectionLimits limits, QObject* parent = nullptr);

    // False (the socket is dropped) when the client already holds its share.
    bool admit(QTcpSocket* socket);
    int connectionCount() const { return m_total; }

private:
    void forget(const QHostAddress& address);

    ConnectionLimits m_limits;
    int m_total = 0;
    QHash<QString, int> m_perAddress;
};

// The plain listening socket with a guard.
class GuardedTcpServer final : public QTcpServer {
    Q_OBJECT

public:
    explicit GuardedTcpServer(ConnectionGuard& guard, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    ConnectionGuard& m_guard;
};

// The TLS listening socket with a guard; the guard sees the decrypted bytes.
class GuardedSslServer final : public QSslServer {
    Q_OBJECT

public:
    GuardedSslServer(ConnectionGuard& guard, const QSslConfiguration& configuration, QObject* parent = nullptr);
};
