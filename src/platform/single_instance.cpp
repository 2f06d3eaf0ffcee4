#include "platform/single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int kAnswerMs = 1000;
const QByteArray kComeForward = QByteArrayLiteral("come-forward\n");

} // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent)
    , m_socketName(socketName(dataFolder))
    , m_lock(std::make_unique<QLockFile>(QDir(dataFolder).filePath(lockFileName))) {
    // The lock lives as long as the terminal, however long that is.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketName(const QString& dataFolder) {
    const QByteArray folder = QDir::cleanPath(QDir(dataFolder).absolutePath()).toUtf8();
    return QStringLiteral("korvel-terminal-") +
           QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
}

bool SingleInstance::claim() {
    if (!m_lock->tryLock(0))
        return false;
    m_server = new QLocalServer(this);
#ifndef Q_OS_WIN
    // Only this user may ask: the socket file's mode. A Windows pipe's default access list already lets no other
    // user write to it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
#endif
    // A socket file left by a terminal that was killed would refuse the listen on Unix.
    QLocalServer::removeServer(m_socketName);
    // Without the socket the terminal runs all the same; a later start then finds the lock and ends quietly.
    if (m_server->listen(m_socketName)) {
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* asker = m_server->nextPendingConnection()) {
                connect(asker, &QLocalSocket::disconnected, asker, &QObject::deleteLater);
                connect(asker, &QLocalSocket::readyRead, this, [this, asker] {
                    if (asker->readAll().contains(kComeForward.trimmed()))
                        Q_EMIT comeForwardAsked();
                    asker->disconnectFromServer();
                });
            }
        });
    }
    return true;
}

bool SingleInstance::askFirstToComeForward() {
#ifdef Q_OS_WIN
    // Windows gives the foreground only to the process the user last worked with: this one lends it to the first.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(kAnswerMs)) {
        logLine(QStringLiteral("The running terminal was not reached: ") + socket.errorString());
        return false;
    }
    socket.write(kComeForward);
    // A pipe's write may be done before it is reported; what counts is that nothing is left to write.
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(kAnswerMs)) {
        logLine(QStringLiteral("The running terminal was not asked: ") + socket.errorString());
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kAnswerMs);
    return true;
}
