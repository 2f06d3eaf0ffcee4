/*
 * Runs a player on its own thread and brings its pictures and states back to the stream's thread.
 * Calls to the player are queued to its thread, and its reports are queued back here, where they
 * count only while their mailbox is still the current one. A new picture moves from the mailbox to
 * m_picture before pictureChanged goes out. stop() lets go of the player at once and leaves the
 * closing to the player's thread.
 */
#include "cameras/camera_stream.h"

#include "cameras/camera_player.h"
#include "platform/log.h"
#include "platform/media_layer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QList>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstring>

namespace {

// What the log shows of an address: without a user name or password it may carry.
QString shownAddress(const QString& address) {
    const QUrl url(address);
    if (url.isValid() && !url.userInfo().isEmpty())
        return url.toDisplayString(QUrl::RemoveUserInfo);
    return address;
}

} // namespace

CameraStream::CameraStream(int number, const QString& address, QThread::Priority priority, QObject* parent)
    : QObject(parent), m_number(number), m_address(address), m_priority(priority) {}

CameraStream::~CameraStream() {
    // stop() would otherwise emit stateChanged from an object that is being destroyed.
    const QSignalBlocker quiet(this);
    stop();
    // Players that are closing finish here: libmpv must be done with them before they go.
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        thread->wait();
    // The finished handlers from stop() are queued to this blocked thread, so players still listed
    // are deleted here; their threads go as children of this object.
    qDeleteAll(m_closing);
}

void CameraStream::setRetryInterval(std::chrono::milliseconds interval) {
    m_retryInterval = interval;
}

// The layer is fetched before any member is set, so when that throws, the stream is still stopped
// and start() can be called again.
void CameraStream::start() {
    if (m_player || m_address.isEmpty())
        return;
    // Here, on this thread: the layer is loaded once, not by players racing each other.
    const MpvApi& api = MediaLayer::api();
    m_mailbox = std::make_shared<CameraMailbox>();
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("camera%1").arg(m_number));

    // What the player reports belongs to this start only: a player that is closing may still report.
    const std::shared_ptr<CameraMailbox> mailbox = m_mailbox;
    // The captured mailbox marks the run. After a quick stop() and start(), a late "lost" from the
    // old player carries the old mailbox and is ignored. Holding the pointer also keeps that
    // mailbox alive, so a new one cannot get the same address and pass for it.
    const auto report = [this, mailbox](State state, const QString& reason) {
        QMetaObject::invokeMethod(
            this,
            [this, mailbox, state, reason] {
                if (mailbox == m_mailbox)
                    enter(state, reason);
            },
            Qt::QueuedConnection);
    };
    const auto announce = [this, mailbox] {
        QMetaObject::invokeMethod(
            this,
            [this, mailbox] {
                if (mailbox == m_mailbox)
                    takePicture();
            },
            Qt::QueuedConnection);
    };
    m_player = new CameraPlayer(api, m_address, m_retryInterval, m_mailbox, report, announce);
    // From here on the player belongs to m_thread, so calls to it are queued and run in that
    // order: open first, then the shape.
    m_player->moveToThread(m_thread);
    m_thread->start(m_priority);
    enter(State::connecting, {});
    QMetaObject::invokeMethod(m_player, &CameraPlayer::open, Qt::QueuedConnection);
    if (!m_shape.first.isEmpty())
        setPictureShape(m_shape.first, m_shape.second);
}

void CameraStream::stop() {
    if (!m_player)
        return;
    // Clearing the members first lets start() make a new player while this one is still closing.
    CameraPlayer* player = std::exchange(m_player, nullptr);
    QThread* thread = std::exchange(m_thread, nullptr);
    m_mailbox.reset();
    m_picture = QImage();
    // The player closes on its own thread, after whatever it was asked before, and its thread ends there; the
    // screen does not wait.
    QMetaObject::invokeMethod(
        player,
        [player, thread] {
            // close() needs the player's thread, so it comes before quit(), which ends that
            // thread's event loop.
            player->close();
            thread->quit();
        },
        Qt::QueuedConnection);
    m_closing.append(player);
    connect(thread, &QThread::finished, this, [this, thread, player] {
        // finished is emitted by the thread while it is still ending; wait() makes sure it is over
        // before both objects are deleted.
        thread->wait();
        m_closing.removeOne(player);
        delete player;
        delete thread;
    });
    enter(State::stopped, {});
}

void CameraStream::setPictureShape(const QSize& size, qreal radius) {
    m_shape = {size, radius};
    if (m_player)
        QMetaObject::invokeMethod(
            m_player, [player = m_player, size, radius] { player->setShape(size, radius); }, Qt::QueuedConnection);
}

void CameraStream::saveSnapshot(const QString& path, QObject* context, std::function<void(bool)> done) {
    // Handed to the application object, which outlives every context; the context is looked at there.
    const auto tell = [context = QPointer<QObject>(context), done](bool saved) {
        if (done)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [context, done, saved] {
                    if (context)
                        done(saved);
                },
                Qt::QueuedConnection);
    };
    if (!m_player || m_state != State::playing) {
        // Even this early failure is queued, so `done` never runs inside the call to saveSnapshot.
        tell(false);
        return;
    }
    // The job uses copies and the player, not this stream. A stop() that follows queues its close
    // behind it, so the picture is still saved first.
    QMetaObject::invokeMethod(
        m_player,
        [player = m_player, path, tell, number = m_number] {
            const bool saved = player->snapshot(path);
            if (!saved)
                logLine(QStringLiteral("Camera %1: the picture could not be saved to %2").arg(number + 1).arg(path));
            tell(saved);
        },
        Qt::QueuedConnection);
}

void CameraStream::takePicture() {
    {
        const QMutexLocker lock(&m_mailbox->mutex);
        m_picture = std::move(m_mailbox->picture);
        m_mailbox->picture = QImage();
        // Cleared under the same lock that takes the picture, so the next frame can be announced
        // again.
        m_mailbox->announced = false;
    }
    if (m_state == State::playing)
        Q_EMIT pictureChanged();
}

void CameraStream::enter(State state, const QString& reason) {
    if (state == m_state)
        return;
    m_state = state;
    const QString camera = QStringLiteral("Camera %1").arg(m_number + 1);
    switch (state) {
    case State::connecting:
        logLine(camera + QStringLiteral(": connecting to ") + shownAddress(m_address));
        break;
    case State::playing:
        logLine(camera + QStringLiteral(": playing"));
        break;
    case State::lost:
        // Dropped before stateChanged, so a listener that asks for the picture gets a null one.
        m_picture = QImage();
        logLine(camera + QStringLiteral(": lost (") + reason + QStringLiteral("); trying again every ") +
                QString::number(m_retryInterval.count() / 1000.0) + QStringLiteral(" s"));
        break;
    case State::stopped:
        logLine(camera + QStringLiteral(": stopped"));
        break;
    }
    Q_EMIT stateChanged(state);
}
