#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

struct sp_event_set;
struct sp_port;
struct sp_port_config;

// A line configuration of libserialport's, freed with it.
struct SerialConfigDeleter {
    void operator()(sp_port_config* config) const;
};
using SerialConfig = std::unique_ptr<sp_port_config, SerialConfigDeleter>;

// libserialport's last error on the calling thread: its code and its message (the system's words).
struct SerialError {
    int code = 0;
    QString message;

    static SerialError last();
};

// Reads an open serial port on a thread of its own and hands what it reads to the UI thread.
//
// The thread waits on the port for received data or a port error, at most `waitTime` at a time, asks how
// many bytes are waiting (where a port error shows first) and reads what is there without blocking, as many
// as are said to wait and at least `readChunk`: some drivers report a count that lags behind the bytes that
// came (Wine's COM ports on pseudo-terminals among them), and no read ever blocks. Every read
// becomes one `chunkReceived`, in the order read; receivers on another thread get them queued, in order.
// When libserialport reports an error for the bytes waiting, the reader emits `failed` with its error code
// and message and ends; when a read itself fails it ends without a word. A stop request is seen within one
// wait. Either way the reader frees its event set, closes and frees the port, and then emits `ended`.
//
// A wait may end early with nothing to read: some drivers end it at once, every time (Wine's COM ports on
// pseudo-terminals: their WaitCommEvent ends at once, aborted). The thread then looks again `quietSlice`
// later, until the wait's time is up, rather than spinning a core. On Windows it reads only when bytes are
// said to wait: a read that never blocks may come back unfinished when nothing waits (Wine's does, as
// "Overlapped I/O incomplete"), which libserialport reports as a failed read.
//
// An indicator that answers only when asked is polled by the reader itself: with a poll set, the thread
// writes the request without blocking whenever its period has passed, and waits no longer than until the
// next one. A write that fails is a port error like a failed read.
//
// From `start` on only the reader's thread touches the port: the port belongs to the reader.
class SerialReader final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds waitTime{500};
    static constexpr int readChunk = 256;
    static constexpr std::chrono::milliseconds quietSlice{10};

    // Takes over `port`, which is open and configured.
    explicit SerialReader(sp_port* port, QObject* parent = nullptr);
    // Stops the thread (within one wait) and waits for it; a reader never started closes the port here.
    ~SerialReader() override;
    Q_DISABLE_COPY_MOVE(SerialReader)

    // Some drivers (Windows COM ports among them) never report that a device was unplugged; with this set,
    // when no byte has come for `after`, the reader reads the port's configuration back and treats a
    // failure as a port error. Set before `start`.
    void setIdleLineCheck(std::optional<std::chrono::milliseconds> after) { m_idleLineCheck = after; }

    // On a 7-bit line every byte read keeps its seven data bits only: a UART drops the parity bit, a
    // pseudo-terminal (and a driver that passes the eighth bit on) does not. Set before `start`.
    void setSevenBitLine(bool sevenBits) { m_sevenBits = sevenBits; }

    // Writes `request` every `period` from `start` on (the first at once). Set before `start`.
    void setPoll(QByteArray request, std::chrono::milliseconds period) {
        m_pollRequest = std::move(request);
        m_pollPeriod = period;
    }
    // How many polls the thread wrote whole.
    int pollsWritten() const { return m_pollsWritten.load(std::memory_order_relaxed); }

    void start();
    // Asks the thread to end; it sees the request after its current wait at the latest.
    void requestStop();
    // Blocks until the thread has ended (at most one wait once a stop was requested).
    void waitUntilEnded();

    // True once the thread has closed the port; safe from any thread.
    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }
    // How many idle line checks the thread made (what a test can wait for).
    int idleLineChecks() const { return m_idleLineChecks.load(std::memory_order_relaxed); }

Q_SIGNALS:
    void chunkReceived(const QByteArray& chunk);
    void failed(int code, const QString& message);
    void ended();

private:
    void run();
    // Ends a wait libserialport left pending on the port, so that closing the port cannot leave it to end later.
    void endPendingWait(sp_event_set* events);
    void reportLastError();
    void releasePort();

    sp_port* m_port;
    std::optional<std::chrono::milliseconds> m_idleLineCheck;
    bool m_sevenBits = false;
    QByteArray m_pollRequest;
    std::chrono::milliseconds m_pollPeriod{0};
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_idleLineChecks{0};
    std::atomic<int> m_pollsWritten{0};
};
