#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class CameraPlayer;
struct CameraMailbox;

// One camera's live picture. A libmpv player on a thread of its own reads and decodes the stream (any
// address libmpv plays: rtsp://, http://, a file, av://lavfi:...) and draws each new frame into an image of
// the card's size, scaled to fill it and with its corners rounded, so that the user-interface thread only
// copies it to the screen. No sound, no on-screen controls, no cache. A stream that ends or cannot be
// reached is lost; it is tried again every retry interval, quietly, with one log line per change of state.
class CameraStream final : public QObject {
    Q_OBJECT

public:
    enum class State { stopped, connecting, playing, lost };

    // `number` counts from 0 and names the camera in the log; the player's thread runs at `priority`.
    CameraStream(int number, const QString& address, QThread::Priority priority = QThread::IdlePriority,
                 QObject* parent = nullptr);
    ~CameraStream() override;
    Q_DISABLE_COPY_MOVE(CameraStream)

    static constexpr std::chrono::milliseconds defaultRetryInterval{5000};

    // Plays the stream (connecting until its first frame). Throws MediaLayerError when libmpv cannot be used.
    void start();
    // Stops playing and lets the stream go; the last picture is dropped.
    void stop();
    // The pictures' size in device pixels and the corners' radius in the same pixels.
    void setPictureShape(const QSize& size, qreal radius);
    // Before start(); tests shorten it.
    void setRetryInterval(std::chrono::milliseconds interval);

    int number() const { return m_number; }
    QString address() const { return m_address; }
    State state() const { return m_state; }
    // The newest picture; null until the first frame.
    QImage picture() const { return m_picture; }

    // Saves the frame on screen, at the stream's own size, as a JPEG at `path` (readable by its owner only),
    // off this thread. `done` (if given) runs on the user-interface thread with the outcome, even when this
    // stream is gone by then, as long as `context` is not.
    void saveSnapshot(const QString& path, QObject* context = nullptr, std::function<void(bool saved)> done = {});

Q_SIGNALS:
    void pictureChanged();
    void stateChanged(CameraStream::State state);

private:
    void takePicture();
    void enter(State state, const QString& reason);

    const int m_number;
    const QString m_address;
    const QThread::Priority m_priority;
    State m_state = State::stopped;
    QImage m_picture;
    std::chrono::milliseconds m_retryInterval = defaultRetryInterval;
    std::pair<QSize, qreal> m_shape;
    std::shared_ptr<CameraMailbox> m_mailbox;
    QThread* m_thread = nullptr;
    CameraPlayer* m_player = nullptr;
    // Players told to close whose threads have not ended yet.
    QList<CameraPlayer*> m_closing;
};
