#pragma once

#include "cameras/camera_stream.h"
#include "platform/mpv_api.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The newest picture, handed from the player's thread to the stream's: only the newest is kept, and one
// hand-over at a time is announced, so a busy screen never queues frames.
struct CameraMailbox {
    QMutex mutex;
    QImage picture;
    bool announced = false;
};

// Owns one mpv player for a camera stream; lives on the stream's thread and does all its work there. It
// loads the stream, draws each new frame in software at the card's size with the card's corners cut, hands
// the newest picture to the mailbox, reports playing or lost (with the reason), and loads the stream again
// after the retry interval when it ends.
class CameraPlayer final : public QObject {
public:
    // libmpv's options for a camera: a picture only (no sound, no on-screen display, no key bindings, no
    // configuration files or scripts of the user's), as fresh as the stream gives it, drawn in software, and
    // without libmpv's built-in scripts (MediaLayer::withoutBuiltInScripts).
    static const std::vector<std::pair<const char*, const char*>>& options();

    CameraPlayer(const MpvApi& api, QString address, std::chrono::milliseconds retryInterval,
                 std::shared_ptr<CameraMailbox> mailbox, std::function<void(CameraStream::State, QString)> report,
                 std::function<void()> announce);
    ~CameraPlayer() override;
    Q_DISABLE_COPY_MOVE(CameraPlayer)

    void open();
    void close();
    void setShape(const QSize& size, qreal radius);
    bool snapshot(const QString& path);

private:
    // A frame from "screenshot-raw": its width, height, stride, format and bytes; null when it is not the
    // expected 32-bit layout.
    static QImage frameFrom(const mpv_node& result);
    // Called by libmpv on threads of its own: only a note to this player's thread.
    static void eventsWaiting(void* self);
    static void frameWaiting(void* self);
    void fail(const QString& reason);
    void load();
    void readEvents();
    void draw();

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
