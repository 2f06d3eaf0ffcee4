#pragma once

#include <QHash>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A TCP relay on 127.0.0.1 in front of a server on another local port: what stands between a terminal and
// its server on a real network. It can lose replies: the request reaches the server, which answers, but
// the relay drops the answer and cuts the terminal's connection.
class TcpRelay final : public QObject {
    Q_OBJECT

public:
    explicit TcpRelay(quint16 targetPort, QObject* parent = nullptr);
    ~TcpRelay() override;
    Q_DISABLE_COPY_MOVE(TcpRelay)

    quint16 port() const { return m_server.serverPort(); }
    void setLosesReplies(bool loses) { m_losesReplies = loses; }
    int lostReplies() const { return m_lostReplies; }

private:
    void onNewConnection();

    quint16 m_targetPort;
    QTcpServer m_server;
    bool m_losesReplies = false;
    int m_lostReplies = 0;
};
