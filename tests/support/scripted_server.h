#pragma once

#include "parts/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// What the scripted server does with a request.
struct ScriptedAnswer {
    enum class Kind {
        reply,         // status line, headers and the whole body
        noAnswer,      // reads the request and never answers; the connection stays open
        closeMidReply, // status line, headers (with the whole body's length), half the body, then closes
        untilClose     // status line and headers without a length, the body, then closes
    };

    Kind kind = Kind::reply;
    int status = 200;
    HeaderList headers;
    QByteArray body;
    int delayMs = 0;

    static ScriptedAnswer json(int status, QByteArray body);
    static ScriptedAnswer json(int status, const Json& body);
    static ScriptedAnswer text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static ScriptedAnswer noAnswer();
    static ScriptedAnswer closeMidReply(int status, QByteArray body);
    static ScriptedAnswer untilClose(int status, QByteArray body);

    ScriptedAnswer withHeader(QByteArray name, QByteArray value) const;
    ScriptedAnswer delayedBy(int milliseconds) const;
};

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QString path;                             // percent-decoded, without the query
    QList<std::pair<QString, QString>> query; // names and values percent-decoded, in order
    HeaderList headers;                       // names exactly as sent, in order
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> cookies; // every name=value of every Cookie header, in order

    // The first value of a header, the name compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
    int cookieCount(const QByteArray& name) const;
};

// A real HTTP/1.1 server on 127.0.0.1 (port chosen by the system) whose answers the test sets and which
// records every request it receives. Requests on one connection are answered in order.
class ScriptedServer final : public QObject {
    Q_OBJECT

public:
    explicit ScriptedServer(QObject* parent = nullptr);
    // The same over TLS with the certificate and key of `tls`; the address starts with "https://".
    explicit ScriptedServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~ScriptedServer() override;
    Q_DISABLE_COPY_MOVE(ScriptedServer)

    quint16 port() const { return m_server->serverPort(); }
    // "http://127.0.0.1:<port>" (or https)
    QString baseAddress() const;
    // An address on which nothing listens (a port the system gave out and that was closed again).
    static QString refusingAddress();

    // The answer to every request whose path has no answer of its own (initially 200 with "{}").
    void setAnswer(ScriptedAnswer answer);
    // The answer to requests for exactly `path` (the whole path, without the query).
    void setAnswer(const QString& path, ScriptedAnswer answer);
    void clearAnswers();

    const QList<RecordedRequest>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int connectionCount() const { return m_connectionCount; }

Q_SIGNALS:
    void requestRecorded();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const ScriptedAnswer& answer);

    void listen();

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    ScriptedAnswer m_defaultAnswer;
    QHash<QString, ScriptedAnswer> m_answers;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_connectionCount = 0;
};
