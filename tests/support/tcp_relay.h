#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QTcpServer>
#include <memory>
#include <utility>

class QTcpSocket;

// A TCP relay on 127.0.0.1 in front of a server on another local port: what stands between a terminal and
// its server on a real network. It can lose replies: the request reaches the server, which answers, but
// the relay drops the answer and cuts the terminal's connection; or hold them back, the connection left open.
// It can also answer requests itself, as a
// captive portal, a proxy or a wrong host in the way does: the server never sees those requests.
class TcpRelay final : public QObject {
    Q_OBJECT

public:
    explicit TcpRelay(quint16 targetPort, QObject* parent = nullptr);
    ~TcpRelay() override;
    Q_DISABLE_COPY_MOVE(TcpRelay)

    quint16 port() const { return m_server.serverPort(); }
    void setLosesReplies(bool loses) { m_losesReplies = loses; }
    int lostReplies() const { return m_lostReplies; }
    // Holds the server's replies back: the request reaches the server, which answers, and the terminal waits
    // for an answer that never comes until it gives up.
    void setHoldsReplies(bool holds) { m_holdsReplies = holds; }
    int heldReplies() const { return m_heldReplies; }

    // Passes every request on and answers it, once the server has, with `response` (a whole HTTP response) in
    // place of the server's reply, closing the connection: a proxy that delivers the request and gives its own
    // page back. An empty `response` passes the replies on again.
    void setReplacesReplies(QByteArray response) { m_replacement = std::move(response); }
    int replacedReplies() const { return m_replacedReplies; }
    // The next request (on any connection) is answered with `response`, a whole HTTP response, and its
    // connection closed; answers given this way are used one per request, in order.
    void answerNextRequest(QByteArray response);
    // Answers still waiting for a request.
    qsizetype answersLeft() const { return m_answers.size(); }
    void clearAnswers() { m_answers.clear(); }
    // A whole HTTP/1.1 response that closes its connection.
    static QByteArray response(int status, const QByteArray& contentType, const QByteArray& body,
                               const QList<std::pair<QByteArray, QByteArray>>& headers = {});

private:
    struct Link;

    void onNewConnection();
    // Passes on or answers every whole request that the terminal's side has sent so far.
    void relayRequests(const std::shared_ptr<Link>& link);
    // The relay's connection to the server, made when the link first passes a request on.
    void connectUpstream(const std::shared_ptr<Link>& link);

    quint16 m_targetPort;
    QTcpServer m_server;
    bool m_losesReplies = false;
    int m_lostReplies = 0;
    bool m_holdsReplies = false;
    int m_heldReplies = 0;
    QQueue<QByteArray> m_answers;
    QByteArray m_replacement;
    int m_replacedReplies = 0;
};
