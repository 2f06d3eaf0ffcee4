#include "platform/software_identity.h"

#include "platform/app_info.h"

#include <QCoreApplication>
#include <QThread>

SoftwareIdentity::SoftwareIdentity(QObject* parent) : QObject(parent) {}

SoftwareIdentity::~SoftwareIdentity() {
    if (m_reader)
        m_reader->wait();
}

QString SoftwareIdentity::version() const {
    return AppInfo::version();
}

QString SoftwareIdentity::sourceRevision() const {
    return AppInfo::sourceRevision();
}

void SoftwareIdentity::requestSha256() {
    if (m_sha256 || m_reader)
        return;
    // Asked here, on the object's thread: the application object is not for other threads.
    const QString executable = QCoreApplication::applicationFilePath();
    m_reader.reset(QThread::create([this, executable] {
        QString hash = AppInfo::fileSha256(executable);
        if (hash.isEmpty())
            hash = QStringLiteral("unknown");
        // The destructor waits for this thread; the hand-over is dropped when the object is gone first.
        QMetaObject::invokeMethod(
            this,
            [this, hash] {
                m_sha256 = hash;
                Q_EMIT sha256Read(hash);
            },
            Qt::QueuedConnection);
    }));
    m_reader->start();
}
