#pragma once

#include "indicator/indicator_decoder.h"
#include "indicator/indicator_settings.h"
#include "indicator/line_quality.h"
#include "indicator/weight_reading.h"
#include "indicator/weight_stability.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class QTimer;
class SerialReader;

// A failure to find or configure the scale indicator's port; `what()` says which port and why.
class IndicatorError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one connection of the process to the scale indicator: it owns the open port, its serial reader
// and the frame assembly, checks every frame and hands each checked reading to the weighing page on screen.
// A frame that fails its check is counted and dropped: it is never shown.
//
// A port is never opened twice: a page that asks for the port already being read shares it, and asking
// for another port stops the old reader (which closes its port) before the new one opens. Frames go to
// one subscriber, the page that attached last; a page that is destroyed receives nothing.
//
// The frames are cut by the decoder of the protocol the settings name; an indicator that answers only when
// asked is polled by the reader, which keeps the port its own.
//
// It also keeps whether the weight can be trusted: its state (live, faulty, stale, lost) and whether it is
// stable. Where the protocol carries a motion flag the indicator's flag says whether the weight is stable;
// elsewhere a second of readings does. A reading over or under range is never stable. A reading that is the
// indicator's report of a fault of its own (`noWeight`: a zero or tare error, a command not taken) passed its
// checks: it is delivered like any other, so the page can show the fault, counts as a good frame of the line,
// and is never stable (so never taken); its digits go into no stability window. Where the decoder finds out
// from the line whether it sends check bytes, the connection logs what it found, once. A line where more
// than one frame in ten failed its check over the last five seconds is faulty. When the reader ends on an error (a
// cable pulled), or the port asked for cannot be found or opened, the weight is lost and the port is tried again every
// two seconds until it answers. Everything here runs on the UI thread and never waits on the line, except `shutdown`.
class IndicatorConnection final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds retryInterval{2000};

    enum class OpenResult {
        opened, // found, opened and configured; a new reader runs
        reused, // the port is the one already being read
        refused // the port exists but could not be opened; nothing runs
    };
    using ReadingHandler = std::function<void(const WeightReading& reading)>;

    // The log's line for a reader that ended on an error: "COM5: line lost (Not ready)", the system's message
    // without its closing full stop.
    static QString lineLostText(const QString& portName, const QString& message);

    explicit IndicatorConnection(QObject* parent = nullptr);
    // Stops the reader and waits for it, so the port is closed when the connection is gone.
    ~IndicatorConnection() override;
    Q_DISABLE_COPY_MOVE(IndicatorConnection)

    // Makes `portName` the port being read: looks it up, opens it for reading and writing, sets the line's
    // speed, data bits, parity and stop bits as the settings say (9600 8N1 by default; nothing else) and starts
    // a reader with an empty frame buffer. Throws IndicatorError when the lookup or a configuration step fails. Unless
    // it opened or reused the port, the weight is lost and the port is tried again every retryInterval, quietly.
    OpenResult open(const QString& portName);

    // `subscriber` receives the newest reading of every chunk of the line from now on through `onReading`,
    // instead of the page before it.
    void attach(QObject* subscriber, ReadingHandler onReading);
    // Stops deliveries to `subscriber` if it is the one attached.
    void detach(const QObject* subscriber);

    // Asks the reader to stop without waiting; it closes the port within one wait.
    void close();
    // Stops the reader and waits for it (at most one wait): the port is closed when this returns. Nothing
    // is tried again afterwards.
    void shutdown();

    // How long the line may stay silent before the weight is stale, the largest spread of a second's
    // readings that still counts as stable and the indicator's unit; the weighing page reads them from the
    // preferences. They apply from the next frame on; a new protocol or line framing opens the port being read
    // again, and a new check-bytes setting starts the frames afresh.
    void setSettings(const IndicatorSettings& settings);

    WeightState state() const { return m_state; }
    // Stable only while live.
    bool isStable() const { return m_state == WeightState::live && m_stable; }
    // The newest reading that passed its check on the line being read; none before the first one.
    const std::optional<WeightReading>& lastReading() const { return m_lastReading; }
    // The unit the newest reading names, else the one the settings say.
    WeightUnit unit() const { return m_lastReading && m_lastReading->namedUnit ? *m_lastReading->namedUnit : m_unit; }
    IndicatorProtocol protocol() const { return m_protocol; }
    const LineSettings& line() const { return m_line; }
    CheckBytes checkBytes() const { return m_checkBytes; }
    // What the decoder found out about check bytes on a "detect" line; none before it has decided.
    std::optional<bool> sendsCheckBytes() const { return m_frames->sendsCheckBytes(); }

    // Gives the port up to another reader of it (the line detection): stops the reader, tries nothing while
    // lent, and calls `whenFree` once no reader of the connection holds the port any more (at once when none
    // does). The weight is lost meanwhile. `giveBack` opens the port asked for last again, with the settings
    // then in force.
    void lendPort(QObject* context, std::function<void()> whenFree);
    void giveBack();
    bool isLent() const { return m_lent; }
    // Frames that failed their check since the connection was made.
    qint64 rejectedFrames() const { return m_rejectedFrames; }

    // The port being read, or empty.
    QString portName() const;
    bool isReading() const;
    // How many idle line checks the current reader made.
    int idleLineChecks() const;
    // How many polls the current reader wrote.
    int pollsWritten() const;

    // See SerialReader::setIdleLineCheck; on by default where unplugging goes unreported. Applies to
    // readers started afterwards.
    void setIdleLineCheck(std::optional<std::chrono::milliseconds> after) { m_idleLineCheck = after; }

Q_SIGNALS:
    // Every frame taken from the line that passed its check, whether or not a page is attached.
    void readingTaken(const WeightReading& reading);
    // A frame failed its check and was dropped.
    void frameRejected();
    // The indicator's PRINT key was pressed: the first frame of a press that says so (`reading`). Comes after
    // the state and the newest reading of its chunk are taken and handed on.
    void printKeyPressed(const WeightReading& reading);
    // The reader of `portName` ended and its port is closed (an error, a pulled line, or a stop).
    void readerEnded(const QString& portName);
    // state() or isStable() changed.
    void weightStateChanged();

private:
    OpenResult openPort(const QString& portName);
    void onChunk(quint64 readerId, const QByteArray& chunk);
    void onReaderEnded(quint64 readerId);
    bool isAtRest(const WeightReading& newest) const;
    void retry();
    void loseLine(const QString& why);
    void setWeightState(WeightState state, bool stable, const QString& why = {});
    // A new line: nothing read, nothing counted.
    void forgetReadings();
    // A new decoder for the protocol and check-bytes setting.
    void makeDecoder();
    // The reader runs with the settings of an earlier open: the port is opened again with today's.
    void reopen();
    void logCheckBytesDecision();

    std::unique_ptr<SerialReader> m_reader;
    quint64 m_readerId = 0;
    QString m_portName;
    IndicatorProtocol m_protocol = IndicatorProtocol::frame;
    LineSettings m_line;
    CheckBytes m_checkBytes = CheckBytes::detect;
    std::unique_ptr<IndicatorDecoder> m_frames;
    // What the log last said the line does about check bytes.
    std::optional<bool> m_loggedCheckBytes;
    bool m_lent = false;
    struct StoppingReader {
        std::unique_ptr<SerialReader> reader;
        QString portName;
    };
    // Readers asked to stop, kept until they have closed their ports.
    std::map<quint64, StoppingReader> m_stopping;
    QPointer<QObject> m_subscriber;
    ReadingHandler m_onReading;
    std::optional<std::chrono::milliseconds> m_idleLineCheck;

    // The port asked for by the last open, kept while it is tried again.
    QString m_wantedPort;
    // The port named in the last line about the weight's state.
    QString m_loggedPort;
    WeightState m_state = WeightState::lost;
    bool m_stable = false;
    std::chrono::milliseconds m_staleAfter = IndicatorSettings::defaultStaleAfter;
    WeightStability m_stability{IndicatorSettings::defaultScaleIntervalKg};
    WeightUnit m_unit = WeightUnit::kilogram;
    LineQuality m_quality;
    qint64 m_rejectedFrames = 0;
    std::optional<WeightReading> m_lastReading;
    // The newest frame said the PRINT key is pressed: a press is one rising edge, however many frames say so.
    bool m_printHeld = false;
    QElapsedTimer m_clock;
    std::chrono::milliseconds m_lastFrameAt{0};
    QTimer* m_staleTimer;
    QTimer* m_retryTimer;
};
