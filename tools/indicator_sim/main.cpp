// korvel-indicator-sim: streams the frames of a truck-scale weight indicator, either into a pseudo-terminal
// that the terminal opens as its serial port, or out of a real serial port through libserialport.
//
//   korvel-indicator-sim --scenario truck                 prints the pseudo-terminal's name, then streams
//   korvel-indicator-sim --port /dev/ttyUSB0 --fps 80     streams out of a real port at 9600 baud, 8N1
//   korvel-indicator-sim --scenario truck -- build/korvel starts the terminal on the pseudo-terminal
//
// With a command, the pseudo-terminal's name is handed to the command as `--serial-port NAME` and the serial
// test library is preloaded into it, so the real libserialport accepts the pseudo-terminal.
//
// Faults of a real line, for tests and the demo: the stream starts in the middle of a frame, a byte goes
// missing now and then, line noise changes a digit (the frame keeps its old check digits), the indicator
// falls silent, the cable is pulled (and plugged back), the weight never settles. `--negative` sends every
// weight with a minus sign (a load lifted off a scale zeroed under it).
//
// `--protocol NAME` speaks one of the terminal's protocols: frame (the default), status-bytes, text or poll.
// Where the protocol has flags, motion is set while a truck drives on or off and settles (and always with
// --noisy), zero while the scale is empty, and over range with --over-range. With poll the simulator sends
// nothing unasked: it answers every LF "W" CR it reads with the weight of that moment. --corrupt changes
// digits of the frame protocol only.
//
// The indicator's own settings, as its manual names them: `--swa-code` (status bytes: 0 and 1 dummy zeros,
// 2 a whole number, 3 to 7 one to five decimals), `--no-check-bytes`, `--no-tare`, `--unit kg|t|g`,
// `--not-zeroed` (SWB's power-up bit), `--expanded` (SWC's expanded display), `--print-at S,...` (the PRINT
// key pressed at those seconds: SWC bit 3 on the frames of the next printSeconds), and `--parity even|odd`
// (a 7E1 or 7O1 line: the simulator sets bit 7 of each byte for the parity, as a UART would; a real port is
// set to 7 data bits with that parity instead). Text and poll: `--decimals N`, `--text-style ad|dini`,
// `--unit-width 3` (A&D's " kg"), `--decimal-comma`, `--cr-only`, and `--poll-error E|I|T|?|!` (every SMA
// answer an error status with dashes, or the short '?' or '!' reply).

#include "indicator_frame.h"
#include "protocol_frame.h"
#include "weight_scenario.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <libserialport.h>
#include <memory>
#include <random>
#include <thread>

#ifdef Q_OS_UNIX
#include "pseudo_terminal.h"

#include <poll.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaudRate = 9600;
constexpr int kDefaultFps = 10;
// At 9600 baud with 10 bits a byte, 12-byte frames fill the line at 80 per second.
constexpr int kLineFullFps = 80;
constexpr int kLongestGarbage = 11;
constexpr std::chrono::microseconds kPauseBetweenPieces{1500};
constexpr unsigned int kWriteTimeoutMs = 1000;
const char* const kInterposerFileName = "libkorvel-serial-interposer.so";

// Where the frames go. Returns false when the line is gone for good.
using LineWriter = std::function<bool(const QByteArray& bytes)>;
// What the terminal wrote, waiting at most the given milliseconds for it; empty when nothing came.
using LineReader = std::function<QByteArray(int timeoutMs)>;
constexpr int kPollListenMs = 50;
// How long a press of the PRINT key shows in the frames.
constexpr double kPrintSeconds = 0.3;

// Pulling the cable and plugging it back, where the line allows it.
struct LineCable {
    std::function<void()> unplug;
    // True when the line is back.
    std::function<bool()> plugBack;
};

struct StreamSettings {
    WeightScenario::Kind scenario = WeightScenario::Kind::truck;
    int load = WeightScenario::defaultLoad;
    double rampSeconds = WeightScenario::defaultRampSeconds;
    int fps = kDefaultFps;
    bool split = false;
    double garbage = 0.0;
    qint64 frames = 0;
    unsigned int seed = 0;
    // Faults (0: none).
    bool startMidFrame = false;
    double dropByte = 0.0;
    double silentAfter = 0.0;
    double unplugAfter = 0.0;
    double plugBackAfter = 0.0;
    int noise = 0;
    double corrupt = 0.0;
    bool negative = false;
    ProtocolFrame::Protocol protocol = ProtocolFrame::Protocol::frame;
    bool overRange = false;
    ProtocolFrame::Options options;
    ProtocolFrame::Parity parity = ProtocolFrame::Parity::none;
    // When the PRINT key is pressed, in seconds after the start.
    QList<double> printAt;
};

class FrameStreamer final {
public:
    FrameStreamer(StreamSettings settings, LineWriter write, LineReader read, std::function<bool()> lineListening,
                  LineCable cable)
        : m_settings(settings)
        , m_write(std::move(write))
        , m_read(std::move(read))
        , m_lineListening(std::move(lineListening))
        , m_cable(std::move(cable))
        , m_scenario(settings.scenario, settings.load, settings.seed)
        , m_random(settings.seed + 1) {}

    ~FrameStreamer() { stop(); }

    void start(std::function<void()> onDone) {
        m_thread = std::thread([this, onDone = std::move(onDone)] {
            run();
            onDone();
        });
    }

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // The frame of the scenario's weight `seconds` after the start, in the chosen protocol.
    QByteArray frameAt(double seconds) {
        const int noisy = noise();
        const int weight = m_scenario.weightAt(seconds) + noisy;
        ProtocolFrame::Reading reading;
        reading.weight = m_settings.negative ? -weight : weight;
        reading.motion = m_settings.noise > 0 || m_scenario.movingAt(seconds);
        reading.zero = weight == 0;
        reading.overRange = m_settings.overRange;
        reading.printRequest =
            std::any_of(m_settings.printAt.cbegin(), m_settings.printAt.cend(),
                        [seconds](double at) { return seconds >= at && seconds < at + kPrintSeconds; });
        QByteArray frame = ProtocolFrame::encode(m_settings.protocol, reading, m_settings.options);
        if (m_settings.protocol == ProtocolFrame::Protocol::frame)
            corruptDigit(frame);
        return frame;
    }

    // The poll protocol: nothing unasked. Every SMA command read (LF, the command, CR) is answered: LF "W" CR
    // with the weight of that moment, any other with LF '?' CR. Bytes before an LF are no command.
    void answerPolls() {
        const Clock::time_point start = Clock::now();
        QByteArray heard;
        qint64 sent = 0;
        while (!m_stop && (m_settings.frames == 0 || sent < m_settings.frames)) {
            heard += m_read(kPollListenMs);
            for (;;) {
                const qsizetype begin = heard.indexOf('\n');
                if (begin < 0) {
                    heard.clear();
                    break;
                }
                const qsizetype end = heard.indexOf('\r', begin);
                if (end < 0) {
                    heard.remove(0, begin);
                    break;
                }
                const QByteArray command = heard.mid(begin, end + 1 - begin);
                heard.remove(0, end + 1);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                if (passed(m_settings.silentAfter, seconds))
                    continue;
                const QByteArray answer =
                    command == ProtocolFrame::pollRequest ? frameAt(seconds) : QByteArray(ProtocolFrame::notRecognised);
                if (!writePieces(answer))
                    return;
                ++sent;
            }
        }
    }

    void run() {
        if (m_settings.protocol == ProtocolFrame::Protocol::poll) {
            answerPolls();
            return;
        }
        const auto period = std::chrono::microseconds(1000000 / std::max(1, m_settings.fps));
        const Clock::time_point start = Clock::now();
        Clock::time_point next = start;
        qint64 sent = 0;
        bool unplugged = false;
        while (!m_stop && (m_settings.frames == 0 || sent < m_settings.frames)) {
            std::this_thread::sleep_until(next);
            next += period;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (passed(m_settings.unplugAfter, seconds) && !unplugged && m_cable.unplug) {
                m_cable.unplug();
                unplugged = true;
                std::fprintf(stderr, "korvel-indicator-sim: line unplugged\n");
            }
            if (unplugged) {
                if (!passed(m_settings.plugBackAfter, seconds) || !m_cable.plugBack || !m_cable.plugBack())
                    continue;
                unplugged = false;
                m_settings.unplugAfter = 0.0;
                std::fprintf(stderr, "korvel-indicator-sim: line plugged back\n");
            }
            // A silent indicator keeps the line but sends nothing.
            if (passed(m_settings.silentAfter, seconds))
                continue;
            QByteArray frame = frameAt(seconds);
            // A pseudo-terminal that nobody holds open is a cable with nothing at its other end.
            if (!m_lineListening())
                continue;
            if (m_settings.startMidFrame && sent == 0)
                frame = frame.mid(randomIndex(frame.size() - 1) + 1);
            dropByte(frame);
            QByteArray bytes = garbage() + frame;
            if (!writePieces(bytes))
                return;
            ++sent;
        }
    }

    static bool passed(double after, double seconds) { return after > 0.0 && seconds >= after; }

    qsizetype randomIndex(qsizetype size) {
        std::uniform_int_distribution<qsizetype> index(0, std::max<qsizetype>(size - 1, 0));
        return index(m_random);
    }

    // A reading that wanders by up to `noise` kg either way, in steps of one division.
    int noise() {
        if (m_settings.noise <= 0)
            return 0;
        std::uniform_int_distribution<int> steps(-m_settings.noise / WeightScenario::division,
                                                 m_settings.noise / WeightScenario::division);
        return steps(m_random) * WeightScenario::division;
    }

    // Line noise: one weight digit changes, the check digits stay those of the frame as sent.
    void corruptDigit(QByteArray& frame) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (m_settings.corrupt <= 0.0 || chance(m_random) >= m_settings.corrupt)
            return;
        std::uniform_int_distribution<int> position(0, IndicatorFrame::digitCount - 1);
        std::uniform_int_distribution<int> change(1, 9);
        frame = IndicatorFrame::withChangedDigit(frame, position(m_random), change(m_random));
    }

    void dropByte(QByteArray& frame) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (m_settings.dropByte > 0.0 && chance(m_random) < m_settings.dropByte)
            frame.remove(randomIndex(frame.size()), 1);
    }

    QByteArray garbage() {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (m_settings.garbage <= 0.0 || chance(m_random) >= m_settings.garbage)
            return {};
        std::uniform_int_distribution<int> length(1, kLongestGarbage);
        std::uniform_int_distribution<int> byte(0, 255);
        QByteArray bytes;
        for (int i = length(m_random); i > 0; --i)
            bytes.append(static_cast<char>(byte(m_random)));
        return bytes;
    }

    // Writes the bytes whole, or in two to four pieces with a pause between them so that the reader sees
    // them as separate chunks.
    bool writePieces(const QByteArray& bytes) {
        if (!m_settings.split || bytes.size() < 2)
            return m_write(bytes);
        std::uniform_int_distribution<int> pieces(2, std::min<int>(4, static_cast<int>(bytes.size())));
        int remainingPieces = pieces(m_random);
        qsizetype offset = 0;
        while (remainingPieces > 1) {
            const qsizetype left = bytes.size() - offset;
            std::uniform_int_distribution<qsizetype> cut(1, left - (remainingPieces - 1));
            const qsizetype length = cut(m_random);
            if (!m_write(bytes.mid(offset, length)))
                return false;
            offset += length;
            --remainingPieces;
            std::this_thread::sleep_for(kPauseBetweenPieces);
        }
        return m_write(bytes.mid(offset));
    }

    StreamSettings m_settings;
    LineWriter m_write;
    LineReader m_read;
    std::function<bool()> m_lineListening;
    LineCable m_cable;
    WeightScenario m_scenario;
    std::mt19937 m_random;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct PortDeleter {
    void operator()(sp_port* port) const {
        sp_close(port);
        sp_free_port(port);
    }
};

// A real port's UART makes the parity bit: the line is set to 7 data bits with it, or to 8N1.
std::unique_ptr<sp_port, PortDeleter> openRealPort(const QString& name, ProtocolFrame::Parity parity, QString& error) {
    sp_port* port = nullptr;
    if (sp_get_port_by_name(name.toLocal8Bit().constData(), &port) != SP_OK) {
        error = QStringLiteral("no serial port named %1").arg(name);
        return nullptr;
    }
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        sp_free_port(port);
        error = QStringLiteral("cannot open %1").arg(name);
        return nullptr;
    }
    std::unique_ptr<sp_port, PortDeleter> opened(port);
    const bool sevenBits = parity != ProtocolFrame::Parity::none;
    const sp_parity lineParity = parity == ProtocolFrame::Parity::even  ? SP_PARITY_EVEN
                                 : parity == ProtocolFrame::Parity::odd ? SP_PARITY_ODD
                                                                        : SP_PARITY_NONE;
    if (sp_set_baudrate(port, kBaudRate) != SP_OK || sp_set_bits(port, sevenBits ? 7 : 8) != SP_OK ||
        sp_set_parity(port, lineParity) != SP_OK || sp_set_stopbits(port, 1) != SP_OK ||
        sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) != SP_OK) {
        error = QStringLiteral("cannot set the line of %1").arg(name);
        return nullptr;
    }
    return opened;
}

QString interposerBesideThisProgram() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kInterposerFileName));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvel-indicator-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Streams the frames of a truck-scale weight indicator."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("scenario"), QStringLiteral("empty, truck, still or off (default truck)."),
         QStringLiteral("NAME"), QStringLiteral("truck")},
        {QStringLiteral("load"), QStringLiteral("The loaded truck's weight in kg (default 45320)."),
         QStringLiteral("KG"), QString::number(WeightScenario::defaultLoad)},
        {QStringLiteral("ramp"), QStringLiteral("Seconds a truck takes to drive on or off (default 6)."),
         QStringLiteral("S"), QString::number(WeightScenario::defaultRampSeconds)},
        {QStringLiteral("fps"), QStringLiteral("Frames per second (default 10; 80 fills a 9600-baud line)."),
         QStringLiteral("N"), QString::number(kDefaultFps)},
        {QStringLiteral("split"), QStringLiteral("Write every frame in two to four pieces, cut at random.")},
        {QStringLiteral("garbage"), QStringLiteral("Chance per frame of 1 to 11 random bytes before it (0 to 1)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("frames"), QStringLiteral("Stop streaming after N frames (default: never)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the jitter, splits and garbage."), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("port"), QStringLiteral("Write to this real serial port instead of a pseudo-terminal."),
         QStringLiteral("NAME")},
        {QStringLiteral("preload"), QStringLiteral("The serial test library preloaded into the command."),
         QStringLiteral("PATH")},
        {QStringLiteral("start-mid-frame"), QStringLiteral("Start the stream in the middle of a frame.")},
        {QStringLiteral("drop-byte"), QStringLiteral("Chance per frame that one of its bytes goes missing (0 to 1)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("silent-after"), QStringLiteral("Stop sending after S seconds; the line stays open."),
         QStringLiteral("S"), QStringLiteral("0")},
        {QStringLiteral("unplug-after"), QStringLiteral("Close the line after S seconds, as a pulled cable."),
         QStringLiteral("S"), QStringLiteral("0")},
        {QStringLiteral("plug-back-after"),
         QStringLiteral("After an unplug, open the same line again S seconds after the start (pseudo-terminal)."),
         QStringLiteral("S"), QStringLiteral("0")},
        {QStringLiteral("noisy"), QStringLiteral("Let every reading wander by up to KG either way (never stable)."),
         QStringLiteral("KG"), QStringLiteral("0")},
        {QStringLiteral("corrupt"),
         QStringLiteral("Chance per frame that line noise changes a digit under the old check digits (0 to 1)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("negative"), QStringLiteral("Send every weight with a minus sign.")},
        {QStringLiteral("protocol"), QStringLiteral("frame, status-bytes, text or poll (default frame)."),
         QStringLiteral("NAME"), QStringLiteral("frame")},
        {QStringLiteral("over-range"), QStringLiteral("Flag every reading as over the indicator's range.")},
        {QStringLiteral("swa-code"),
         QStringLiteral("Status bytes: SWA bits 2-1-0, 0 to 7 (0, 1 dummy zeros; 2 whole number; 3-7 one to five "
                        "decimals; default 2)."),
         QStringLiteral("N"), QStringLiteral("2")},
        {QStringLiteral("no-check-bytes"), QStringLiteral("Status bytes: send no check byte after CR.")},
        {QStringLiteral("no-tare"), QStringLiteral("Status bytes: the short frame, without the tare digits.")},
        {QStringLiteral("unit"), QStringLiteral("The unit the frames name: kg, t or g (default kg)."),
         QStringLiteral("UNIT"), QStringLiteral("kg")},
        {QStringLiteral("not-zeroed"), QStringLiteral("Status bytes: flag not zeroed since power-up (SWB bit 6).")},
        {QStringLiteral("expanded"), QStringLiteral("Status bytes: flag the expanded display (SWC bit 4).")},
        {QStringLiteral("print-at"),
         QStringLiteral("Press the PRINT key at these seconds after the start (status bytes: SWC bit 3)."),
         QStringLiteral("S,..."), QString()},
        {QStringLiteral("decimals"), QStringLiteral("Text and poll: digits behind the point, 0 to 5 (default 0)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("text-style"),
         QStringLiteral("Text: ad (signed, zero-padded, unit after the weight) or dini (blank-padded, a comma "
                        "before the unit); default ad."),
         QStringLiteral("NAME"), QStringLiteral("ad")},
        {QStringLiteral("unit-width"), QStringLiteral("Text, A&D style: the unit in 2 or 3 characters (default 2)."),
         QStringLiteral("N"), QStringLiteral("2")},
        {QStringLiteral("decimal-comma"), QStringLiteral("Text: a decimal comma instead of the point.")},
        {QStringLiteral("cr-only"), QStringLiteral("Text: end lines with CR alone instead of CR LF.")},
        {QStringLiteral("poll-error"),
         QStringLiteral("Poll: answer with E, I or T (error status, dashes for the weight), ? or !; none for the "
                        "weight (default)."),
         QStringLiteral("STATE"), QStringLiteral("none")},
        {QStringLiteral("parity"),
         QStringLiteral("none, even or odd: a 7-bit line with that parity in bit 7 (default none, 8N1)."),
         QStringLiteral("NAME"), QStringLiteral("none")},
    });
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("After --: a command to start on the pseudo-terminal."),
                                 QStringLiteral("[-- command...]"));
    parser.process(application);

    QTextStream err(stderr);
    StreamSettings settings;
    const std::optional<WeightScenario::Kind> scenario = WeightScenario::kindFromName(parser.value("scenario"));
    bool loadOk = false, rampOk = false, fpsOk = false, garbageOk = false, framesOk = false, seedOk = false;
    bool dropOk = false, silentOk = false, unplugOk = false, plugBackOk = false, noiseOk = false, corruptOk = false;
    settings.startMidFrame = parser.isSet("start-mid-frame");
    settings.dropByte = parser.value("drop-byte").toDouble(&dropOk);
    settings.silentAfter = parser.value("silent-after").toDouble(&silentOk);
    settings.unplugAfter = parser.value("unplug-after").toDouble(&unplugOk);
    settings.plugBackAfter = parser.value("plug-back-after").toDouble(&plugBackOk);
    settings.noise = parser.value("noisy").toInt(&noiseOk);
    settings.corrupt = parser.value("corrupt").toDouble(&corruptOk);
    settings.negative = parser.isSet("negative");
    settings.overRange = parser.isSet("over-range");
    const std::optional<ProtocolFrame::Protocol> protocol = ProtocolFrame::fromName(parser.value("protocol"));
    bool swaOk = false;
    settings.options.swaCode = parser.value("swa-code").toInt(&swaOk);
    swaOk = swaOk && settings.options.swaCode >= 0 && settings.options.swaCode <= 7;
    settings.options.checkBytes = !parser.isSet("no-check-bytes");
    settings.options.tare = !parser.isSet("no-tare");
    settings.options.notZeroed = parser.isSet("not-zeroed");
    settings.options.expanded = parser.isSet("expanded");
    const std::optional<ProtocolFrame::Unit> unit = ProtocolFrame::unitFromName(parser.value("unit"));
    const std::optional<ProtocolFrame::Parity> parity = ProtocolFrame::parityFromName(parser.value("parity"));
    bool printOk = true;
    for (const QString& at : parser.value("print-at").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        settings.printAt.append(at.toDouble(&ok));
        printOk = printOk && ok && settings.printAt.back() >= 0;
    }
    bool decimalsOk = false, widthOk = false;
    settings.options.decimals = parser.value("decimals").toInt(&decimalsOk);
    decimalsOk = decimalsOk && settings.options.decimals >= 0 && settings.options.decimals <= 5;
    settings.options.unitWidth = parser.value("unit-width").toInt(&widthOk);
    widthOk = widthOk && (settings.options.unitWidth == 2 || settings.options.unitWidth == 3);
    settings.options.decimalComma = parser.isSet("decimal-comma");
    settings.options.carriageReturnOnly = parser.isSet("cr-only");
    const std::optional<ProtocolFrame::TextStyle> textStyle =
        ProtocolFrame::textStyleFromName(parser.value("text-style"));
    const std::optional<ProtocolFrame::PollState> pollState =
        ProtocolFrame::pollStateFromName(parser.value("poll-error"));
    const bool optionsOk = swaOk && unit && parity && printOk && decimalsOk && widthOk && textStyle && pollState;
    const bool faultsOk = dropOk && settings.dropByte >= 0 && settings.dropByte <= 1 && silentOk &&
                          settings.silentAfter >= 0 && unplugOk && settings.unplugAfter >= 0 && plugBackOk &&
                          (settings.plugBackAfter == 0 || settings.plugBackAfter > settings.unplugAfter) && noiseOk &&
                          settings.noise >= 0 && corruptOk && settings.corrupt >= 0 && settings.corrupt <= 1;
    settings.load = parser.value("load").toInt(&loadOk);
    settings.rampSeconds = parser.value("ramp").toDouble(&rampOk);
    settings.fps = parser.value("fps").toInt(&fpsOk);
    settings.garbage = parser.value("garbage").toDouble(&garbageOk);
    settings.frames = parser.value("frames").toLongLong(&framesOk);
    settings.seed = parser.value("seed").toUInt(&seedOk);
    settings.split = parser.isSet("split");
    if (!scenario || !loadOk || !rampOk || settings.rampSeconds <= 0 || !fpsOk || settings.fps < 1 || !garbageOk ||
        settings.garbage < 0 || settings.garbage > 1 || !framesOk || settings.frames < 0 || !seedOk || !faultsOk ||
        !protocol || !optionsOk) {
        err << "korvel-indicator-sim: bad option; see --help\n";
        return 2;
    }
    settings.scenario = *scenario;
    settings.protocol = *protocol;
    settings.options.unit = *unit;
    settings.parity = *parity;
    settings.options.textStyle = *textStyle;
    settings.options.pollState = *pollState;
    if (settings.fps > kLineFullFps)
        err << "korvel-indicator-sim: note: more than " << kLineFullFps << " frames per second do not fit a "
            << kBaudRate << "-baud line\n";
    const QStringList command = parser.positionalArguments();

    LineWriter write;
    LineReader read = [](int) { return QByteArray(); };
    LineCable cable;
    std::function<bool()> listening = [] { return true; };
    std::unique_ptr<sp_port, PortDeleter> realPort;
    QString portName;
#ifdef Q_OS_UNIX
    std::unique_ptr<PseudoTerminal> pty;
#endif
    if (parser.isSet("port")) {
        QString error;
        realPort = openRealPort(parser.value("port"), settings.parity, error);
        if (!realPort) {
            err << "korvel-indicator-sim: " << error << '\n';
            return 1;
        }
        portName = parser.value("port");
        write = [port = realPort.get()](const QByteArray& bytes) {
            return sp_blocking_write(port, bytes.constData(), static_cast<size_t>(bytes.size()), kWriteTimeoutMs) ==
                   static_cast<int>(bytes.size());
        };
        read = [port = realPort.get()](int timeoutMs) {
            QByteArray bytes(64, Qt::Uninitialized);
            const int got = sp_blocking_read_next(port, bytes.data(), static_cast<size_t>(bytes.size()),
                                                  static_cast<unsigned int>(timeoutMs));
            bytes.truncate(std::max(got, 0));
            return bytes;
        };
        if (settings.unplugAfter > 0) {
            err << "korvel-indicator-sim: --unplug-after needs a pseudo-terminal; pull the real cable instead\n";
            return 2;
        }
    } else {
#ifdef Q_OS_UNIX
        try {
            pty = std::make_unique<PseudoTerminal>();
        } catch (const std::exception& error) {
            err << "korvel-indicator-sim: " << error.what() << '\n';
            return 1;
        }
        portName = pty->portName();
        // The streamer's thread alone touches the line from here on; the cable swaps it for a new one.
        write = [&pty, parity = settings.parity](const QByteArray& bytes) {
            try {
                pty->write(ProtocolFrame::withParity(bytes, parity));
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        read = [&pty, sevenBits = settings.parity != ProtocolFrame::Parity::none](int timeoutMs) {
            QByteArray bytes;
            if (!pty->isOpen())
                return bytes;
            pollfd line{pty->masterDescriptor(), POLLIN, 0};
            if (::poll(&line, 1, timeoutMs) <= 0)
                return bytes;
            char chunk[64];
            const ssize_t got =
                (line.revents & POLLIN) != 0 ? ::read(pty->masterDescriptor(), chunk, sizeof chunk) : -1;
            if (got > 0)
                bytes.append(chunk, static_cast<qsizetype>(got));
            // What a terminal with a UART would send on a 7-bit line carries a parity bit; one on a
            // pseudo-terminal may not.
            if (sevenBits) {
                for (char& byte : bytes)
                    byte = static_cast<char>(byte & 0x7F);
            } else // nobody holds the port: the line reports a hang-up at once, every time
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return bytes;
        };
        listening = [&pty] { return pty->isOpen() && pty->portIsOpen(); };
        cable.unplug = [&pty] { pty->close(); };
        cable.plugBack = [&pty, portName] {
            std::unique_ptr<PseudoTerminal> again = PseudoTerminal::reopen(portName);
            if (!again)
                return false;
            pty = std::move(again);
            return true;
        };
#else
        err << "korvel-indicator-sim: pseudo-terminals need a Unix system; give --port\n";
        return 2;
#endif
    }
    std::printf("%s\n", qPrintable(portName));
    std::fflush(stdout);

    FrameStreamer streamer(settings, write, read, listening, cable);
    QProcess child;
    if (!command.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString interposer = parser.isSet("preload") ? parser.value("preload") : interposerBesideThisProgram();
        if (!parser.isSet("port")) {
            if (!QFileInfo::exists(interposer)) {
                err << "korvel-indicator-sim: serial test library not found: " << interposer << '\n';
                return 1;
            }
            const QString preloaded = environment.value("LD_PRELOAD");
            environment.insert("LD_PRELOAD", preloaded.isEmpty() ? interposer : interposer + ':' + preloaded);
            // A sanitizer build of the command refuses any library loaded before its runtime.
            const QString asan = environment.value("ASAN_OPTIONS");
            environment.insert("ASAN_OPTIONS",
                               (asan.isEmpty() ? QString() : asan + ':') + QStringLiteral("verify_asan_link_order=0"));
        }
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(&child, &QProcess::finished, &application,
                         [&application](int exitCode, QProcess::ExitStatus status) {
                             application.exit(status == QProcess::NormalExit ? exitCode : 1);
                         });
        QObject::connect(&child, &QProcess::errorOccurred, &application,
                         [&application, &err](QProcess::ProcessError e) {
                             if (e == QProcess::FailedToStart) {
                                 err << "korvel-indicator-sim: the command could not be started\n";
                                 err.flush();
                                 application.exit(1);
                             }
                         });
        child.start(command.first(), command.mid(1) + QStringList{QStringLiteral("--serial-port"), portName});
        streamer.start([] {});
    } else {
        streamer.start([&application] {
            QMetaObject::invokeMethod(
                &application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
    }
    const int status = application.exec();
    streamer.stop();
    if (child.state() != QProcess::NotRunning) {
        child.terminate();
        child.waitForFinished(3000);
    }
    return status;
}
