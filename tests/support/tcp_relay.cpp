/*
 * Sits between a terminal and a local server as a TCP relay that knows just enough HTTP to cut the
 * terminal's bytes into whole requests. Each accepted connection gets a shared Link, where bytes
 * gather until relayRequests can answer a request from the queue of prepared answers or send it on
 * through a server connection opened on first need. Replies return through the readyRead handler
 * in connectUpstream, where the mode settings decide their fate. When either socket disconnects,
 * the Link closes both.
 */
#include "support/tcp_relay.h"

#include <QPointer>
#include <QTcpSocket>
#include <optional>

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

// The length of the first whole request in `bytes` (head and Content-Length body), none while it is still
// arriving. The terminal's requests carry a Content-Length or no body.
std::optional<qsizetype> wholeRequestLength(const QByteArray& bytes) {
    // For "POST / HTTP/1.1", "Content-Length: 5" and the body "hello", headEnd is 34 and the
    // result is 34 + 4 + 5 = 43. With only 42 bytes buffered the result is none, and the caller
    // waits for more.
    const qsizetype headEnd = bytes.indexOf(kHeadEnd);
    if (headEnd < 0)
        return std::nullopt;
    qsizetype bodyLength = 0;
    for (const QByteArray& line : bytes.left(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Splitting at the line feed leaves a carriage return at the line's end, which trimmed()
        // takes off before the number is read.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            bodyLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    const qsizetype length = headEnd + kHeadEnd.size() + bodyLength;
    if (bytes.size() < length)
        return std::nullopt;
    return length;
}

} // namespace

// One terminal connection and, once a request is passed on, the relay's own connection to the server.
struct TcpRelay::Link {
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    // The terminal's bytes not yet making a whole request.
    QByteArray fromClient;
    // Whole requests waiting for the connection to the server.
    QByteArray toUpstream;
    bool closed = false;
    // The server's reply was answered with the relay's own.
    bool replaced = false;

    void close() {
        // Disconnecting a socket can raise its disconnected signal, which calls close() again, and
        // a broken server connection may report both an error and a disconnect; the flag lets only
        // the first call act.
        if (std::exchange(closed, true))
            return;
        for (QTcpSocket* socket : {client.data(), upstream.data()}) {
            if (socket) {
                socket->disconnectFromHost();
                // close() is called from the sockets' own signal handlers, so deletion has to wait
                // for the event loop.
                socket->deleteLater();
            }
        }
    }
};

TcpRelay::TcpRelay(quint16 targetPort, QObject* parent) : QObject(parent), m_targetPort(targetPort) {
    connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("relay: cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

TcpRelay::~TcpRelay() {
    m_server.close();
}

void TcpRelay::answerNextRequest(QByteArray response) {
    m_answers.enqueue(std::move(response));
}

QByteArray TcpRelay::response(int status, const QByteArray& contentType, const QByteArray& body,
                              const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " Relay\r\n";
    if (!contentType.isEmpty())
        text += "Content-Type: " + contentType + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return text;
}

void TcpRelay::relayRequests(const std::shared_ptr<Link>& link) {
    while (!link->closed && link->client) {
        const std::optional<qsizetype> length = wholeRequestLength(link->fromClient);
        if (!length)
            return;
        const QByteArray request = link->fromClient.left(*length);
        link->fromClient.remove(0, *length);
        if (!m_answers.isEmpty()) {
            // Answered here, as a portal does; the server never hears of it.
            link->client->write(m_answers.dequeue());
            link->client->disconnectFromHost();
            return;
        }
        if (!link->upstream)
            connectUpstream(link);
        // Until the server connection is up, requests collect in toUpstream, and the connected
        // handler sends them together in their order.
        if (link->upstream->state() == QAbstractSocket::ConnectedState)
            link->upstream->write(request);
        else
            link->toUpstream += request;
    }
}

void TcpRelay::connectUpstream(const std::shared_ptr<Link>& link) {
    auto* upstream = new QTcpSocket(this);
    link->upstream = upstream;
    connect(upstream, &QTcpSocket::connected, this, [link] {
        if (link->upstream)
            link->upstream->write(std::exchange(link->toUpstream, {}));
    });
    connect(upstream, &QTcpSocket::readyRead, this, [this, link] {
        if (!link->upstream)
            return;
        const QByteArray answer = link->upstream->readAll();
        if (link->closed || !link->client)
            return;
        // The modes are read when reply bytes arrive, not when the request went out. Holding wins
        // over replacing, which wins over losing.
        if (m_holdsReplies) {
            ++m_heldReplies;
            return;
        }
        if (!m_replacement.isEmpty()) {
            // A reply may arrive in several reads; only the first is counted and answered with the
            // replacement.
            if (!std::exchange(link->replaced, true)) {
                ++m_replacedReplies;
                link->client->write(m_replacement);
                link->client->disconnectFromHost();
            }
            return;
        }
        if (m_losesReplies) {
            ++m_lostReplies;
            link->client->abort();
            return;
        }
        link->client->write(answer);
    });
    connect(upstream, &QTcpSocket::disconnected, this, [link] { link->close(); });
    // A refused connection gives an error without a disconnect, so the terminal's side must be
    // closed from here too.
    connect(upstream, &QTcpSocket::errorOccurred, this, [link] { link->close(); });
    upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
}

void TcpRelay::onNewConnection() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        client->setParent(this);
        const auto link = std::make_shared<Link>();
        link->client = client;
        connect(client, &QTcpSocket::readyRead, this, [this, link] {
            if (link->closed || !link->client)
                return;
            link->fromClient += link->client->readAll();
            relayRequests(link);
        });
        connect(client, &QTcpSocket::disconnected, this, [link] { link->close(); });
    }
}
