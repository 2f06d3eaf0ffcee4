#pragma once

#include "lane/lane_io_state.h"
#include "lane/lane_settings.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Drives the lane's I/O module over Modbus (libmodbus) on a thread of its own and hands what it reads to the
// UI thread.
//
// Every `pollPeriod`, and at once when the outputs asked for change, the thread writes the coils, reads them
// back and reads the beams. Each request waits at most `replyTimeout` for its reply; each reply is checked
// against its request (ModbusReply: unit id, function, counts, echoes). A poll that fails in any way (no
// link, no reply in time, a refusal, a reply that is not the answer or comes from another unit, coils not as
// written) leaves the lights unknown, is counted, and the thread writes every light red and the barrier down
// at the next write the module takes; only once that has been read back as written does it write what was
// asked. So no light turns green that was not written after a confirmed read-back, and the state says green
// only once the module read it back so. A broken TCP link, a reply too late, or one that is not the answer is
// followed by a new connection, so that a late reply is never read as the answer to the next request. Each
// change of fault is logged once.
//
// From `start` on only the thread touches the libmodbus context. The state is handed over by the queued
// signal `stateChanged`, emitted when it changes; `setOutputs` may be called from any thread.
class LaneIo final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollPeriod{100};
    static constexpr std::chrono::milliseconds replyTimeout{250};
    // How long the thread waits before it tries again a link it could not make.
    static constexpr std::chrono::milliseconds reconnectPause{500};

    explicit LaneIo(LaneSettings settings, QObject* parent = nullptr);
    // Stops the thread and waits for it: the thread looks at its stop request between polls, so this takes up to
    // one poll's requests at their reply time each (a second with the default map, whose poll is three
    // requests after a new connection).
    ~LaneIo() override;
    Q_DISABLE_COPY_MOVE(LaneIo)

    void start();
    // As the destructor; the thread can be started again.
    void stop();

    void setOutputs(const LaneOutputs& outputs);
    LaneOutputs outputs() const;
    // The newest state; safe from any thread.
    LaneIoState state() const;
    // How many polls the thread made (what a test or a benchmark can wait for).
    quint64 polls() const;

    const LaneSettings& settings() const { return m_settings; }

Q_SIGNALS:
    void stateChanged(const LaneIoState& state);

private:
    void run();
    void publish(const LaneIoState& state);

    const LaneSettings m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    LaneOutputs m_outputs;
    bool m_outputsChanged = false;
    bool m_stopRequested = false;
    LaneIoState m_state;
    quint64 m_polls = 0;
    std::thread m_thread;
};
