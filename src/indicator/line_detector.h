#pragma once

#include "indicator/indicator_decoder.h"
#include "indicator/line_settings.h"
#include "indicator/weight_reading.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

// A line setting and protocol whose frames passed their checks, with what they read.
struct LineFound {
    IndicatorProtocol protocol = IndicatorProtocol::frame;
    LineSettings line;
    // Whether the line sends check bytes, where the protocol has them and the frames said.
    std::optional<bool> sendsCheckBytes;
    // The newest reading that carried a weight.
    WeightReading reading;
    int frames = 0;
};
Q_DECLARE_METATYPE(LineFound)

// Finds how an indicator's line is set ("Шугам таних"): listens a while at each plausible setting (9600 baud
// first, then 19200, 4800, 2400 and 1200, each at 8N1, 7E1 and 7O1), asking for the weight as an SMA indicator
// is asked (LF "W" CR) throughout, and names the first setting and protocol whose frames pass their checks.
//
// A 7-bit character with its parity bit is, on the wire, an 8-bit character: heard at 8N1, a 7E1 or 7O1
// indicator's bytes carry their parity in the eighth bit. Where only the seven data bits make frames, the
// eighth bits say which parity the line has when every byte agrees; at a 7-bit setting the parity is taken as
// set unless the bytes still carry an eighth bit that disagrees (a pseudo-terminal passes it on; a UART drops
// it). An indicator that answers only when asked answers only at its own parity, so the 7-bit settings are
// listened at too.
//
// It never saves anything: what it found is handed over, and the settings drawer asks the installer. The port
// must be free (the indicator connection lends it). Everything on the line happens on a thread of its own;
// the signals come queued to the object's thread.
class LineDetector final : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds listenTime{2000};
        std::vector<int> baudRates{9600, 19200, 4800, 2400, 1200};
    };
    static constexpr std::chrono::milliseconds pollPeriod{200};
    // Frames that must pass, and the share that may fail (as a faulty line has it: more than one in ten).
    static constexpr int leastFrames = 3;
    static constexpr int failedShareDivisor = 10;
    static constexpr qsizetype mostHeard = 64 * 1024;
    static inline const QByteArray pollRequest = QByteArrayLiteral("\nW\r");

    // Every setting listened at, in order: each baud rate at 8N1, 7E1 and 7O1.
    static std::vector<LineSettings> plan(const std::vector<int>& baudRates);
    // What `heard` (the bytes as read from a port set to `line`) is: the protocol whose frames pass, with the
    // line's true setting, or none. Pure.
    static std::optional<LineFound> judge(const QByteArray& heard, const LineSettings& line);

    explicit LineDetector(QString portName, Options options, QObject* parent = nullptr);
    explicit LineDetector(QString portName, QObject* parent = nullptr);
    // Stops the thread (within one short read) and waits for it.
    ~LineDetector() override;
    Q_DISABLE_COPY_MOVE(LineDetector)

    void start();
    void cancel();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

Q_SIGNALS:
    // Listening at `line`, the `step`-th of `steps` (from 1).
    void trying(const LineSettings& line, int step, int steps);
    void found(const LineFound& found);
    // Every setting was listened at and none made frames.
    void nothingFound();
    // The port cannot be found, opened or set; `why` in English, for the log.
    void failed(const QString& why);

private:
    void run();
    // The bytes heard at `line` in one listening; none when the port could not be used (`why` says).
    std::optional<QByteArray> listen(const LineSettings& line, QString& why);

    QString m_portName;
    Options m_options;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
};
