/*
 * Speaks enough HTTP/1.1 over plain TCP or TLS for a test to script replies and inspect what was
 * sent. Bytes from a socket collect in its entry of m_buffers until takeRequest() can cut a whole
 * request off the front; onReadyRead() then picks the answer by path, records the request, emits
 * requestRecorded and lets answer() write, at once or after a delay. Sockets and timers work
 * through the event loop, so the test has to keep it running.
 */
#include "support/scripted_server.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QByteArray head(const ScriptedAnswer& answer) {
    QByteArray text = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        text += name + ": " + value + "\r\n";
    // Without a Content-Length the client can tell the end of the body only by the connection
    // closing.
    if (answer.kind == ScriptedAnswer::Kind::untilClose)
        text += "Connection: close\r\n\r\n";
    else
        text += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
    return text;
}

// Parses the request at the start of `buffer` and removes it; false while it is not complete.
bool takeRequest(QByteArray& buffer, RecordedRequest& request) {
    // Until the blank line and the whole body are in, the buffer stays untouched and the next read
    // tries again.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    qsizetype contentLength = 0;
    HeaderList headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        headers.emplaceBack(name, value);
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // With 40 bytes before the blank line and Content-Length 5, the body starts at 44 and the
    // buffer must hold 49 bytes. No Content-Length counts as no body.
    const qsizetype bodyStart = headEnd + 4;
    if (buffer.size() < bodyStart + contentLength)
        return false;

    const QList<QByteArray> requestLine = lines.constFirst().trimmed().split(' ');
    request.method = requestLine.value(0);
    // For "GET /a%20b?x=1 HTTP/1.1" the path becomes "/a b" and the query the pair x, 1.
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    request.path = target.path(QUrl::FullyDecoded);
    const QUrlQuery query(target);
    request.query = query.queryItems(QUrl::FullyDecoded);
    request.headers = headers;
    request.body = buffer.mid(bodyStart, contentLength);
    for (const auto& [name, value] : headers) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        // "a=1; b=x=y" gives a with 1 and b with "x=y": the cut is at the first equals sign, and a
        // piece without a name is skipped.
        for (const QByteArray& pair : value.split(';')) {
            const QByteArray item = pair.trimmed();
            const qsizetype equals = item.indexOf('=');
            if (equals > 0)
                request.cookies.emplaceBack(item.left(equals), item.mid(equals + 1));
        }
    }
    // Bytes past this request belong to the next one on the connection and stay.
    buffer.remove(0, bodyStart + contentLength);
    return true;
}

} // namespace

ScriptedAnswer ScriptedAnswer::json(int status, QByteArray body) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers.emplaceBack("Content-Type", "application/json; charset=utf-8");
    return answer;
}

ScriptedAnswer ScriptedAnswer::json(int status, const Json& body) {
    return json(status, QByteArray::fromStdString(body.dump()));
}

ScriptedAnswer ScriptedAnswer::text(int status, QByteArray body, QByteArray contentType) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers.emplaceBack("Content-Type", std::move(contentType));
    return answer;
}

ScriptedAnswer ScriptedAnswer::noAnswer() {
    ScriptedAnswer answer;
    answer.kind = Kind::noAnswer;
    return answer;
}

ScriptedAnswer ScriptedAnswer::closeMidReply(int status, QByteArray body) {
    ScriptedAnswer answer = json(status, std::move(body));
    answer.kind = Kind::closeMidReply;
    return answer;
}

ScriptedAnswer ScriptedAnswer::untilClose(int status, QByteArray body) {
    ScriptedAnswer answer = json(status, std::move(body));
    answer.kind = Kind::untilClose;
    return answer;
}

ScriptedAnswer ScriptedAnswer::withHeader(QByteArray name, QByteArray value) const {
    ScriptedAnswer answer = *this;
    // Added, not replaced: calling it twice with Set-Cookie sends two such headers. The answer it
    // is called on stays as it was.
    answer.headers.emplaceBack(std::move(name), std::move(value));
    return answer;
}

ScriptedAnswer ScriptedAnswer::delayedBy(int milliseconds) const {
    ScriptedAnswer answer = *this;
    answer.delayMs = milliseconds;
    return answer;
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

int RecordedRequest::headerCount(const QByteArray& name) const {
    int count = 0;
    for (const auto& header : headers)
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

int RecordedRequest::cookieCount(const QByteArray& name) const {
    int count = 0;
    // Cookie names are compared with case, unlike header names.
    for (const auto& cookie : cookies)
        count += cookie.first == name ? 1 : 0;
    return count;
}

ScriptedServer::ScriptedServer(QObject* parent) : QObject(parent), m_server(std::make_unique<QTcpServer>()) {
    listen();
}

ScriptedServer::ScriptedServer(const QSslConfiguration& tls, QObject* parent) : QObject(parent), m_tls(true) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    listen();
}

void ScriptedServer::listen() {
    m_defaultAnswer = ScriptedAnswer::json(200, QByteArray("{}"));
    // A TLS connection is pending once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &ScriptedServer::onNewConnection);
    // Port 0 lets the system choose, so servers side by side do not clash; a failure ends the test
    // program.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("scripted server: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
}

ScriptedServer::~ScriptedServer() {
    m_server->close();
    // abort() emits disconnected, whose handler removes the entry from m_buffers. keys() is a
    // copy, so the loop survives that, and it runs here while the members still exist.
    for (QTcpSocket* socket : m_buffers.keys())
        socket->abort();
}

QString ScriptedServer::baseAddress() const {
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port());
}

QString ScriptedServer::refusingAddress() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("scripted server: cannot find a free port");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

void ScriptedServer::setAnswer(ScriptedAnswer answer) {
    m_defaultAnswer = std::move(answer);
}

void ScriptedServer::setAnswer(const QString& path, ScriptedAnswer answer) {
    // The key is compared with the decoded path, so it is "/a b" and not "/a%20b". A second answer
    // for a path replaces the first.
    m_answers.insert(path, std::move(answer));
}

void ScriptedServer::clearAnswers() {
    m_answers.clear();
    m_defaultAnswer = ScriptedAnswer::json(200, QByteArray("{}"));
}

void ScriptedServer::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Counts connections, not requests: three requests over one kept-open connection add 1.
        ++m_connectionCount;
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            // Deleted later because this runs inside a signal of the socket itself.
            socket->deleteLater();
        });
        // A request may have come with the end of a TLS handshake, before anybody listened.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void ScriptedServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    RecordedRequest request;
    while (takeRequest(buffer, request)) {
        // Chosen before requestRecorded goes out, so a slot that changes the answers affects the
        // next request and not this one. The append also comes before the signal, so that slot
        // finds the request in requests().
        const ScriptedAnswer chosen = m_answers.value(request.path, m_defaultAnswer);
        m_requests.append(std::move(request));
        // takeRequest() appends to the cookies, so each round needs an empty request.
        request = RecordedRequest();
        Q_EMIT requestRecorded();
        // The socket is the timer's context: if it is deleted first, the delayed answer is
        // dropped.
        if (chosen.delayMs > 0)
            QTimer::singleShot(chosen.delayMs, socket, [this, socket, chosen] { answer(socket, chosen); });
        else
            answer(socket, chosen);
    }
}

void ScriptedServer::answer(QTcpSocket* socket, const ScriptedAnswer& answer) {
    switch (answer.kind) {
    // The socket stays open, so the client waits until it gives up by itself.
    case ScriptedAnswer::Kind::noAnswer:
        return;
    case ScriptedAnswer::Kind::reply:
        socket->write(head(answer) + answer.body);
        return;
    case ScriptedAnswer::Kind::closeMidReply:
        // A 10-byte body is announced as 10 and 5 bytes are sent. disconnectFromHost() closes once
        // pending data is written, so the client gets that half before the end.
        socket->write(head(answer) + answer.body.left(answer.body.size() / 2));
        socket->disconnectFromHost();
        return;
    case ScriptedAnswer::Kind::untilClose:
        socket->write(head(answer) + answer.body);
        socket->disconnectFromHost();
        return;
    }
}
