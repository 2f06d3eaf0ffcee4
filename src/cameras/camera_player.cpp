/*
 * Runs libmpv for one camera: a handle gets its options, a software render context is attached,
 * and libmpv's two callbacks queue event reading and drawing back to the object's own thread. A
 * drawn frame is cut to the card's shape and put in the shared mailbox under its mutex, and the
 * receiver is called only when no hand-over is already announced. m_loaded and m_hasFrame decide
 * which frames count and when playing is reported. A stream that ends is reported lost and loaded
 * again by a single-shot timer, while a failed set-up is reported without a retry.
 */
#include "cameras/camera_player.h"

#include "platform/log.h"
#include "platform/media_layer.h"
#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

// libmpv writes the fourth byte of each pixel as it likes; Qt's 32-bit RGB format needs it opaque.
void makeOpaque(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* pixel = reinterpret_cast<quint32*>(image.scanLine(y));
        // OR-ing sets just the top byte: 0x00123456 becomes 0xff123456, with the colour unchanged.
        for (const quint32* end = pixel + image.width(); pixel != end; ++pixel)
            *pixel |= 0xff000000u;
    }
}

// The 32-bit layout whose bytes match Format_RGB32 on this machine.
constexpr const char* kPixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "bgr0" : "0rgb";

// The user's scripts and the on-screen controller off (the built-in scripts are MediaLayer's).
constexpr std::array<std::pair<const char*, const char*>, 2> kScriptsOff{{{"load-scripts", "no"}, {"osc", "no"}}};

// Whether the option turns off libmpv's scripts or its on-screen controller. A libmpv built without Lua (the
// Windows package's) has neither and does not know these options: there is nothing to turn off.
bool turnsOffScripts(const char* name) {
    // The names are C strings, so their contents are compared; equal literals need not share an
    // address.
    const auto named = [name](const auto& option) { return std::strcmp(name, option.first) == 0; };
    return std::any_of(kScriptsOff.begin(), kScriptsOff.end(), named) ||
           std::any_of(MediaLayer::withoutBuiltInScripts.begin(), MediaLayer::withoutBuiltInScripts.end(), named);
}

} // namespace

const std::vector<std::pair<const char*, const char*>>& CameraPlayer::options() {
    static const std::vector<std::pair<const char*, const char*>> all = [] {
        std::vector<std::pair<const char*, const char*>> options{
            {"config", "no"},
            {"terminal", "no"},
            {"msg-level", "all=no"},
            {"input-default-bindings", "no"},
            {"input-vo-keyboard", "no"},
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
        };
        options.insert(options.end(), kScriptsOff.begin(), kScriptsOff.end());
        options.insert(options.end(), MediaLayer::withoutBuiltInScripts.begin(),
                       MediaLayer::withoutBuiltInScripts.end());
        return options;
    }();
    return all;
}

// Makes no libmpv call, so the object can still be moved to its thread before open(). The api is
// kept by address and must outlive the player.
CameraPlayer::CameraPlayer(const MpvApi& api, QString address, std::chrono::milliseconds retryInterval,
                           std::shared_ptr<CameraMailbox> mailbox,
                           std::function<void(CameraStream::State, QString)> report, std::function<void()> announce)
    : m_api(&api)
    , m_address(std::move(address))
    , m_mailbox(std::move(mailbox))
    , m_report(std::move(report))
    , m_announce(std::move(announce)) {
    m_retry.setParent(this); // moves to the player's thread with it
    // One expiry gives one load(); the next try is armed by the next end of the stream in
    // readEvents().
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryInterval);
    connect(&m_retry, &QTimer::timeout, this, &CameraPlayer::load);
}

CameraPlayer::~CameraPlayer() {
    close();
}

// The order is libmpv's: options before initialize, the render context after it. Both callbacks
// are in place before the first load, so its events and frames are noticed.
void CameraPlayer::open() {
    m_handle = m_api->create();
    if (!m_handle) {
        // There is no handle to close yet, so this reports directly instead of going through
        // fail().
        m_report(CameraStream::State::lost, QStringLiteral("mpv_create failed"));
        return;
    }
    for (const auto& [name, value] : options()) {
        const int status = m_api->setOptionString(m_handle, name, value);
        // An option that is not taken is logged and the player goes on without it.
        if (status < 0 && !(status == MPV_ERROR_OPTION_NOT_FOUND && turnsOffScripts(name)))
            logLine(QStringLiteral("Camera player: option %1=%2 not taken: %3")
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
        // Keeps close() from freeing a context that was not created.
        m_render = nullptr;
        fail(QStringLiteral("no software renderer: ") + QString::fromUtf8(m_api->errorString(status)));
        return;
    }
    m_api->setWakeupCallback(m_handle, &CameraPlayer::eventsWaiting, this);
    m_api->renderContextSetUpdateCallback(m_render, &CameraPlayer::frameWaiting, this);
    load();
}

// The render context has to be freed before its handle is destroyed. Clearing the callbacks stops
// new notes; one already queued finds a null pointer and returns. The pointers are reset, so a
// second call, such as the destructor's, does nothing.
void CameraPlayer::close() {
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

// Counts from the next drawn frame, without a lock, so it belongs on the player's thread. An empty
// size stops the drawing.
void CameraPlayer::setShape(const QSize& size, qreal radius) {
    m_size = size;
    m_radius = radius;
}

// Asks libmpv for the video at its own size, because the card's picture is scaled, cropped and has
// its corners cut.
bool CameraPlayer::snapshot(const QString& path) {
    if (!m_handle || !m_hasFrame)
        return false;
    const char* command[] = {"screenshot-raw", "video", nullptr};
    mpv_node result{};
    if (m_api->commandRet(m_handle, command, &result) < 0)
        return false;
    QImage frame = frameFrom(result);
    // frameFrom() has copied the pixels, so the node can go now, before the early return that
    // would otherwise leak it.
    m_api->freeNodeContents(&result);
    if (frame.isNull())
        return false;
    makeOpaque(frame);

    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path); // an older picture of the same name, or a link planted in its place
    QFile file(path);
    // NewOnly makes the open fail if something has appeared under this name since the removal, and
    // the permissions apply from the file's creation.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerOnlyFile::permissions))
        return false;
    QImageWriter writer(&file, "jpg");
    writer.setQuality(85);
    if (writer.write(frame))
        return true;
    // A partly written JPEG must not stay behind as if it were a picture.
    file.remove();
    return false;
}

// Entries are matched by name and type, in whatever order they come. A missing one keeps its zero
// or null and is refused by the check below.
QImage CameraPlayer::frameFrom(const mpv_node& result) {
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
    // The stride may exceed the row's pixels, but not fall short: 1920 x 1080 needs a stride of at
    // least 7680 and, at that stride, 8294400 bytes.
    if (format != kPixelFormat || width <= 0 || height <= 0 || width > 16384 || height > 16384 || stride < width * 4 ||
        !bytes || static_cast<qint64>(bytes->size) < stride * height)
        return {};
    QImage frame(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    // Rows are copied one at a time because the source's stride can differ from the image's.
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(frame.scanLine(y), static_cast<const char*>(bytes->data) + y * stride,
                    static_cast<size_t>(width) * 4);
    return frame;
}

void CameraPlayer::eventsWaiting(void* self) {
    auto* player = static_cast<CameraPlayer*>(self);
    // Only the call that turns the flag from false to true queues a read, so ten wakeups before
    // readEvents() runs queue one.
    if (!player->m_eventsAnnounced.exchange(true))
        QMetaObject::invokeMethod(player, &CameraPlayer::readEvents, Qt::QueuedConnection);
}

void CameraPlayer::frameWaiting(void* self) {
    auto* player = static_cast<CameraPlayer*>(self);
    if (!player->m_frameAnnounced.exchange(true))
        QMetaObject::invokeMethod(player, &CameraPlayer::draw, Qt::QueuedConnection);
}

void CameraPlayer::fail(const QString& reason) {
    // Closing also stops the retry timer, so a failed set-up stays lost until open() is called
    // again.
    close();
    m_report(CameraStream::State::lost, reason);
}

void CameraPlayer::load() {
    if (!m_handle)
        return;
    // Resetting both flags ignores leftover frames and lets the new stream's first frame report
    // playing again.
    m_hasFrame = false;
    m_loaded = false;
    // A named array keeps the bytes alive until the command has been given.
    const QByteArray address = m_address.toUtf8();
    const char* command[] = {"loadfile", address.constData(), nullptr};
    m_api->command(m_handle, command);
}

void CameraPlayer::readEvents() {
    // Cleared before the queue is read: a wakeup that arrives meanwhile then queues another read
    // instead of being lost.
    m_eventsAnnounced = false;
    while (m_handle) {
        // With a timeout of 0 this does not wait; the loop empties the queue, since one wakeup can
        // stand for several events.
        const mpv_event* event = m_api->waitEvent(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            return;
        if (event->event_id == MPV_EVENT_FILE_LOADED)
            m_loaded = true;
        if (event->event_id != MPV_EVENT_END_FILE)
            continue;
        const auto* end = static_cast<const mpv_event_end_file*>(event->data);
        // A stop or a redirect is not a loss of the camera, so neither is reported or retried.
        if (end->reason == MPV_END_FILE_REASON_STOP || end->reason == MPV_END_FILE_REASON_REDIRECT)
            continue;
        m_hasFrame = false;
        m_loaded = false;
        m_report(CameraStream::State::lost, end->reason == MPV_END_FILE_REASON_ERROR
                                                ? QString::fromUtf8(m_api->errorString(end->error))
                                                : QStringLiteral("the stream ended"));
        // Starting a running timer restarts it, so several ends in a row still lead to one load.
        m_retry.start();
    }
}

void CameraPlayer::draw() {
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
    // The parameters point at locals and at the frame's own pixels, which must stay alive until
    // the render call returns.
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
    // A new QImage holds undefined pixels, and those outside the rounded corners are not painted
    // below.
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // With the frame as the brush, the rounded rectangle's edge is antialiased along with the
        // fill.
        painter.setBrush(QBrush(frame));
        painter.drawRoundedRect(QRectF(picture.rect()), m_radius, m_radius);
    }
    // Reported once per load, at the first frame that was really drawn.
    if (!m_hasFrame) {
        m_hasFrame = true;
        m_report(CameraStream::State::playing, {});
    }
    // If three frames arrive while announced stays true, the third replaces the others and no
    // further call is made. m_announce runs with the mutex held, so it must not lock the mailbox
    // itself.
    const QMutexLocker lock(&m_mailbox->mutex);
    m_mailbox->picture = std::move(picture);
    if (!std::exchange(m_mailbox->announced, true))
        m_announce();
}
