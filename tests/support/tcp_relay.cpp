#include "support/tcp_relay.h"

#include <QPointer>
#include <QTcpSocket>

TcpRelay::TcpRelay(quint16 targetPort, QObject* parent) : QObject(parent), m_targetPort(targetPort) {
    connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("relay: cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

TcpRelay::~TcpRelay() {
    m_server.close();
}

void TcpRelay::onNewConnection() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        client->setParent(this);
        auto* upstream = new QTcpSocket(this);
        const QPointer<QTcpSocket> clientSide(client);
        const QPointer<QTcpSocket> serverSide(upstream);
        connect(client, &QTcpSocket::readyRead, this, [clientSide, serverSide] {
            if (clientSide && serverSide)
                serverSide->write(clientSide->readAll());
        });
        connect(upstream, &QTcpSocket::connected, this, [clientSide, serverSide] {
            if (clientSide && serverSide)
                serverSide->write(clientSide->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, clientSide, serverSide] {
            if (!serverSide)
                return;
            const QByteArray answer = serverSide->readAll();
            if (!clientSide)
                return;
            if (m_losesReplies) {
                ++m_lostReplies;
                clientSide->abort();
                return;
            }
            clientSide->write(answer);
        });
        const auto closeBoth = [clientSide, serverSide] {
            if (clientSide) {
                clientSide->disconnectFromHost();
                clientSide->deleteLater();
            }
            if (serverSide) {
                serverSide->disconnectFromHost();
                serverSide->deleteLater();
            }
        };
        connect(client, &QTcpSocket::disconnected, this, closeBoth);
        connect(upstream, &QTcpSocket::disconnected, this, closeBoth);
        connect(upstream, &QTcpSocket::errorOccurred, this, closeBoth);
        upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}
