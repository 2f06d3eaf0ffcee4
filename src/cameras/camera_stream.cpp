#include "cameras/camera_stream.h"

#include "platform/log.h"
#include "platform/media_layer.h"
#include "platform/preference_store.h"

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

// The newest picture, handed from the player's thread to the stream's: only the newest is kept, and one
// hand-over at a time is announced, so a busy screen never queues frames.
struct CameraMailbox {
    QMutex mutex;
    QImage picture;
    bool announced = false;
};

namespace {

// libmpv's own options for a camera: a picture only (no sound, no on-screen display, no key bindings, no
// configuration files or scripts of the user's), as fresh as the stream gives it, drawn in software.
constexpr const char* kOptions[][2] = {
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"terminal", "no"},
    {"msg-level", "all=no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"osc", "no"},
    {"osd-level", "0"},
    {"vo", "libmpv"},
    {"hwdec", "no"},
    {"audio", "no"},
    {"cache", "no"},
    {"profile", "low-latency"},
    {"network-timeout", "5"},
    {"idle", "yes"},
    // Scaled to fill the card, cropping what does not fit rather than leaving bars.
    {"panscan", "1.0"},
    // libmpv's built-in scripts (statistics overlay, console, conditional profiles) each start an interpreter
    // on a thread of its own and reach nothing a camera card does.
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
};

// What the log shows of an address: without a user name or password it may carry.
QString shownAddress(const QString& address) {
    const QUrl url(address);
    if (url.isValid() && !url.userInfo().isEmpty())
        return url.toDisplayString(QUrl::RemoveUserInfo);
    return address;
}

// libmpv writes the fourth byte of each pixel as it likes; Qt's 32-bit RGB format needs it opaque.
void makeOpaque(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* pixel = reinterpret_cast<quint32*>(image.scanLine(y));
        for (const quint32* end = pixel + image.width(); pixel != end; ++pixel)
            *pixel |= 0xff000000u;
    }
}

// The 32-bit layout whose bytes match Format_RGB32 on this machine.
constexpr const char* kPixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "bgr0" : "0rgb";

} // namespace

// Owns one mpv player; lives on the stream's thread and does all its work there.
class CameraPlayer final : public QObject {
public:
    CameraPlayer(const MpvApi& api, QString address, std::chrono::milliseconds retryInterval,
                 std::shared_ptr<CameraMailbox> mailbox, std::function<void(CameraStream::State, QString)> report,
                 std::function<void()> announce)
        : m_api(&api)
        , m_address(std::move(address))
        , m_mailbox(std::move(mailbox))
        , m_report(std::move(report))
        , m_announce(std::move(announce)) {
        m_retry.setParent(this); // moves to the player's thread with it
        m_retry.setSingleShot(true);
        m_retry.setInterval(retryInterval);
        connect(&m_retry, &QTimer::timeout, this, &CameraPlayer::load);
    }
    ~CameraPlayer() override { close(); }
    Q_DISABLE_COPY_MOVE(CameraPlayer)

    void open() {
        m_handle = m_api->create();
        if (!m_handle) {
            m_report(CameraStream::State::lost, QStringLiteral("mpv_create failed"));
            return;
        }
        for (const auto& [name, value] : kOptions) {
            if (const int status = m_api->setOptionString(m_handle, name, value); status < 0)
                logLine(
                    QStringLiteral("Camera player: option %1=%2 not taken: %3")
                        .arg(QLatin1String(name), QLatin1String(value), QString::fromUtf8(m_api->errorString(status))));
        }
        mpv_render_param renderParams[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (const int status = m_api->initialize(m_handle); status < 0) {
            fail(QStringLiteral("mpv_initialize: ") + QString::fromUtf8(m_api->errorString(status)));
            return;
        }
        if (const int status = m_api->renderContextCreate(&m_render, m_handle, renderParams); status < 0) {
            m_render = nullptr;
            fail(QStringLiteral("no software renderer: ") + QString::fromUtf8(m_api->errorString(status)));
            return;
        }
        m_api->setWakeupCallback(m_handle, &CameraPlayer::eventsWaiting, this);
        m_api->renderContextSetUpdateCallback(m_render, &CameraPlayer::frameWaiting, this);
        load();
    }

    void close() {
        m_retry.stop();
        if (m_render) {
            m_api->renderContextSetUpdateCallback(m_render, nullptr, nullptr);
            m_api->renderContextFree(m_render);
            m_render = nullptr;
        }
        if (m_handle) {
            m_api->setWakeupCallback(m_handle, nullptr, nullptr);
            m_api->terminateDestroy(m_handle);
            m_handle = nullptr;
        }
    }

    void setShape(const QSize& size, qreal radius) {
        m_size = size;
        m_radius = radius;
    }

    bool snapshot(const QString& path) {
        if (!m_handle || !m_hasFrame)
            return false;
        const char* command[] = {"screenshot-raw", "video", nullptr};
        mpv_node result{};
        if (m_api->commandRet(m_handle, command, &result) < 0)
            return false;
        QImage frame = frameFrom(result);
        m_api->freeNodeContents(&result);
        if (frame.isNull())
            return false;
        makeOpaque(frame);

        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path); // an older picture of the same name, or a link planted in its place
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
        QImageWriter writer(&file, "jpg");
        writer.setQuality(85);
        if (writer.write(frame))
            return true;
        file.remove();
        return false;
    }

private:
    // A frame from "screenshot-raw": its width, height, stride, format and bytes; null when it is not the
    // expected 32-bit layout.
    static QImage frameFrom(const mpv_node& result) {
        if (result.format != MPV_FORMAT_NODE_MAP)
            return {};
        qint64 width = 0;
        qint64 height = 0;
        qint64 stride = 0;
        QByteArray format;
        const mpv_byte_array* bytes = nullptr;
        const mpv_node_list* map = result.u.list;
        for (int i = 0; i < map->num; ++i) {
            const char* key = map->keys[i];
            const mpv_node& value = map->values[i];
            if (value.format == MPV_FORMAT_INT64 && std::strcmp(key, "w") == 0)
                width = value.u.int64;
            else if (value.format == MPV_FORMAT_INT64 && std::strcmp(key, "h") == 0)
                height = value.u.int64;
            else if (value.format == MPV_FORMAT_INT64 && std::strcmp(key, "stride") == 0)
                stride = value.u.int64;
            else if (value.format == MPV_FORMAT_STRING && std::strcmp(key, "format") == 0)
                format = value.u.string;
            else if (value.format == MPV_FORMAT_BYTE_ARRAY && std::strcmp(key, "data") == 0)
                bytes = value.u.ba;
        }
        if (format != kPixelFormat || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
            stride < width * 4 || !bytes || static_cast<qint64>(bytes->size) < stride * height)
            return {};
        QImage frame(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        for (int y = 0; y < frame.height(); ++y)
            std::memcpy(frame.scanLine(y), static_cast<const char*>(bytes->data) + y * stride,
                        static_cast<size_t>(width) * 4);
        return frame;
    }

    // Called by libmpv on threads of its own: only a note to this player's thread.
    static void eventsWaiting(void* self) {
        auto* player = static_cast<CameraPlayer*>(self);
        if (!player->m_eventsAnnounced.exchange(true))
            QMetaObject::invokeMethod(player, &CameraPlayer::readEvents, Qt::QueuedConnection);
    }
    static void frameWaiting(void* self) {
        auto* player = static_cast<CameraPlayer*>(self);
        if (!player->m_frameAnnounced.exchange(true))
            QMetaObject::invokeMethod(player, &CameraPlayer::draw, Qt::QueuedConnection);
    }

    void fail(const QString& reason) {
        close();
        m_report(CameraStream::State::lost, reason);
    }

    void load() {
        if (!m_handle)
            return;
        m_hasFrame = false;
        m_loaded = false;
        const QByteArray address = m_address.toUtf8();
        const char* command[] = {"loadfile", address.constData(), nullptr};
        m_api->command(m_handle, command);
    }

    void readEvents() {
        m_eventsAnnounced = false;
        while (m_handle) {
            const mpv_event* event = m_api->waitEvent(m_handle, 0);
            if (event->event_id == MPV_EVENT_NONE)
                return;
            if (event->event_id == MPV_EVENT_FILE_LOADED)
                m_loaded = true;
            if (event->event_id != MPV_EVENT_END_FILE)
                continue;
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            if (end->reason == MPV_END_FILE_REASON_STOP || end->reason == MPV_END_FILE_REASON_REDIRECT)
                continue;
            m_hasFrame = false;
            m_loaded = false;
            m_report(CameraStream::State::lost, end->reason == MPV_END_FILE_REASON_ERROR
                                                    ? QString::fromUtf8(m_api->errorString(end->error))
                                                    : QStringLiteral("the stream ended"));
            m_retry.start();
        }
    }

    void draw() {
        m_frameAnnounced = false;
        if (!m_render)
            return;
        const uint64_t flags = m_api->renderContextUpdate(m_render);
        // Between streams libmpv may still offer a frame (the last one again): only a loaded stream's count.
        if (!(flags & MPV_RENDER_UPDATE_FRAME) || m_size.isEmpty() || !m_loaded)
            return;

        QImage frame(m_size, QImage::Format_RGB32);
        int size[2] = {frame.width(), frame.height()};
        size_t stride = static_cast<size_t>(frame.bytesPerLine());
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SW_SIZE, size},      {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(kPixelFormat)},
            {MPV_RENDER_PARAM_SW_STRIDE, &stride}, {MPV_RENDER_PARAM_SW_POINTER, frame.bits()},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (m_api->renderContextRender(m_render, params) < 0)
            return;
        makeOpaque(frame);

        // The card's shape is cut here, so that the screen only copies the picture.
        QImage picture(m_size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QBrush(frame));
            painter.drawRoundedRect(QRectF(picture.rect()), m_radius, m_radius);
        }
        if (!m_hasFrame) {
            m_hasFrame = true;
            m_report(CameraStream::State::playing, {});
        }
        const QMutexLocker lock(&m_mailbox->mutex);
        m_mailbox->picture = std::move(picture);
        if (!std::exchange(m_mailbox->announced, true))
            m_announce();
    }

    const MpvApi* const m_api;
    const QString m_address;
    const std::shared_ptr<CameraMailbox> m_mailbox;
    const std::function<void(CameraStream::State, QString)> m_report;
    const std::function<void()> m_announce;
    mpv_handle* m_handle = nullptr;
    mpv_render_context* m_render = nullptr;
    QTimer m_retry;
    QSize m_size;
    qreal m_radius = 0;
    bool m_loaded = false; // the stream is open (its frames are the camera's)
    bool m_hasFrame = false;
    std::atomic_bool m_eventsAnnounced{false};
    std::atomic_bool m_frameAnnounced{false};
};

CameraStream::CameraStream(int number, const QString& address, QObject* parent)
    : QObject(parent), m_number(number), m_address(address) {}

CameraStream::~CameraStream() {
    const QSignalBlocker quiet(this);
    stop();
    // Players that are closing finish here: libmpv must be done with them before they go.
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        thread->wait();
    qDeleteAll(m_closing);
}

namespace {
bool demoPictures = false;
// The lowest priority there is (Linux: SCHED_IDLE, which the threads libmpv starts from the player's inherit): a
// camera takes what the weight, the form and the send leave over, never the other way round.
QThread::Priority playerPriority = QThread::IdlePriority;
} // namespace

QString CameraStream::configuredAddress(int number) {
    QString address;
    try {
        address = PreferenceStore::instance()
                      .value(QStringLiteral("%1%2").arg(QLatin1String(PreferenceKey::cameraUrl)).arg(number))
                      .value_or(QString())
                      .trimmed();
    } catch (const PreferenceError& error) {
        logLine(QString::fromUtf8(error.what()));
    }
    return address.isEmpty() && demoPictures ? demoPicture(number) : address;
}

void CameraStream::useDemoPictures(bool on) {
    demoPictures = on;
}

void CameraStream::setPlayerPriority(QThread::Priority priority) {
    playerPriority = priority;
}

QString CameraStream::demoPicture(int number) {
    // libavfilter's sources: moving test patterns, a game of life and still colour bars, in four sizes.
    static const QString pictures[] = {
        QStringLiteral("av://lavfi:testsrc2=size=640x360:rate=10"),
        QStringLiteral("av://lavfi:testsrc=size=480x270:rate=10"),
        QStringLiteral("av://lavfi:life=size=320x180:rate=10:mold=10:life_color=#c8a050:death_color=#303030"),
        QStringLiteral("av://lavfi:smptehdbars=size=1280x720:rate=10"),
    };
    return pictures[number % 4];
}

void CameraStream::setRetryInterval(std::chrono::milliseconds interval) {
    m_retryInterval = interval;
}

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
    m_player->moveToThread(m_thread);
    m_thread->start(playerPriority);
    enter(State::connecting, {});
    QMetaObject::invokeMethod(m_player, &CameraPlayer::open, Qt::QueuedConnection);
    if (!m_shape.first.isEmpty())
        setPictureShape(m_shape.first, m_shape.second);
}

void CameraStream::stop() {
    if (!m_player)
        return;
    CameraPlayer* player = std::exchange(m_player, nullptr);
    QThread* thread = std::exchange(m_thread, nullptr);
    m_mailbox.reset();
    m_picture = QImage();
    // The player closes on its own thread, after whatever it was asked before, and its thread ends there; the
    // screen does not wait.
    QMetaObject::invokeMethod(
        player,
        [player, thread] {
            player->close();
            thread->quit();
        },
        Qt::QueuedConnection);
    m_closing.append(player);
    connect(thread, &QThread::finished, this, [this, thread, player] {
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
        tell(false);
        return;
    }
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
