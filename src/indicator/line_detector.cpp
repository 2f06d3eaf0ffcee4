#include "indicator/line_detector.h"

#include "indicator/serial_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <libserialport.h>
#include <memory>

namespace {

constexpr std::array kDetectedProtocols{IndicatorProtocol::statusBytes, IndicatorProtocol::text,
                                        IndicatorProtocol::poll, IndicatorProtocol::frame};
// How long the thread sleeps between looks at a quiet line: a cancel is seen within it.
constexpr std::chrono::milliseconds kQuietSlice{10};
constexpr int kReadChunk = 256;
// Of the bytes' eighth bits, this share must agree before they name a parity.
constexpr int kParityAgreementPercent = 98;

struct PortDeleter {
    void operator()(sp_port* port) const {
        sp_close(port);
        sp_free_port(port);
    }
};

struct Tally {
    int passed = 0;
    int failed = 0;
    std::optional<WeightReading> newest;
    std::optional<bool> sendsCheckBytes;
};

Tally tally(IndicatorProtocol protocol, const QByteArray& bytes) {
    const std::unique_ptr<IndicatorDecoder> decoder = IndicatorDecoder::make(protocol, CheckBytes::detect);
    decoder->append(bytes);
    Tally result;
    IndicatorDecoder::Frame frame;
    while (decoder->next(frame)) {
        if (!frame) {
            ++result.failed;
        } else if (!frame->noWeight) {
            // An indicator's own fault report passes its layout but says nothing of the weight.
            ++result.passed;
            result.newest = *frame;
        }
    }
    result.sendsCheckBytes = decoder->sendsCheckBytes();
    return result;
}

bool passes(const Tally& tally) {
    const int all = tally.passed + tally.failed;
    return tally.passed >= LineDetector::leastFrames && tally.failed * LineDetector::failedShareDivisor <= all;
}

// The protocol whose frames pass in `bytes`, the one with most frames when several do.
std::optional<LineFound> bestOf(const QByteArray& bytes, const LineSettings& line) {
    std::optional<LineFound> best;
    for (const IndicatorProtocol protocol : kDetectedProtocols) {
        const Tally result = tally(protocol, bytes);
        if (!passes(result) || (best && best->frames >= result.passed))
            continue;
        best = LineFound{.protocol = protocol,
                         .line = line,
                         .sendsCheckBytes = result.sendsCheckBytes,
                         .reading = *result.newest,
                         .frames = result.passed};
    }
    return best;
}

// The parity every byte's eighth bit agrees on, taking it as a parity bit over the seven below it; none when
// they disagree.
std::optional<LineParity> parityOfEighthBits(const QByteArray& heard) {
    if (heard.isEmpty())
        return std::nullopt;
    qsizetype even = 0;
    for (const char byte : heard)
        even += std::popcount(static_cast<unsigned char>(byte)) % 2 == 0 ? 1 : 0;
    const qsizetype odd = heard.size() - even;
    if (even * 100 >= heard.size() * kParityAgreementPercent)
        return LineParity::even;
    if (odd * 100 >= heard.size() * kParityAgreementPercent)
        return LineParity::odd;
    return std::nullopt;
}

bool anyEighthBit(const QByteArray& heard) {
    for (const char byte : heard) {
        if ((byte & 0x80) != 0)
            return true;
    }
    return false;
}

} // namespace

std::vector<LineSettings> LineDetector::plan(const std::vector<int>& baudRates) {
    std::vector<LineSettings> settings;
    for (const int baud : baudRates) {
        settings.push_back({baud, 8, LineParity::none, 1});
        settings.push_back({baud, 7, LineParity::even, 1});
        settings.push_back({baud, 7, LineParity::odd, 1});
    }
    return settings;
}

std::optional<LineFound> LineDetector::judge(const QByteArray& heard, const LineSettings& line) {
    if (line.dataBits == 8) {
        if (std::optional<LineFound> found = bestOf(heard, line))
            return found;
        // Frames of seven data bits, each byte's eighth bit its parity bit: a 7E1 or 7O1 line.
        const std::optional<LineParity> parity = parityOfEighthBits(heard);
        if (!parity)
            return std::nullopt;
        LineSettings sevenBits{line.baudRate, 7, *parity, 1};
        QByteArray data = heard;
        sevenBits.keepDataBits(data);
        return bestOf(data, sevenBits);
    }
    // Eighth bits that came through must agree with the parity set.
    if (anyEighthBit(heard) && parityOfEighthBits(heard) != line.parity)
        return std::nullopt;
    QByteArray data = heard;
    line.keepDataBits(data);
    return bestOf(data, line);
}

LineDetector::LineDetector(QString portName, Options options, QObject* parent)
    : QObject(parent), m_portName(std::move(portName)), m_options(std::move(options)) {
    qRegisterMetaType<LineSettings>();
    qRegisterMetaType<LineFound>();
}

LineDetector::LineDetector(QString portName, QObject* parent) : LineDetector(std::move(portName), Options{}, parent) {}

LineDetector::~LineDetector() {
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void LineDetector::start() {
    if (m_thread.joinable())
        return;
    m_running.store(true, std::memory_order_release);
    m_thread = std::thread([this] { run(); });
}

void LineDetector::cancel() {
    m_cancel.store(true, std::memory_order_release);
}

void LineDetector::run() {
    const std::vector<LineSettings> settings = plan(m_options.baudRates);
    const int steps = static_cast<int>(settings.size());
    std::optional<LineFound> result;
    QString why;
    bool usable = true;
    for (int step = 0; step < steps && !result && usable; ++step) {
        if (m_cancel.load(std::memory_order_acquire))
            break;
        Q_EMIT trying(settings[step], step + 1, steps);
        const std::optional<QByteArray> heard = listen(settings[step], why);
        if (!heard)
            usable = false;
        else
            result = judge(*heard, settings[step]);
    }
    const bool cancelled = m_cancel.load(std::memory_order_acquire);
    m_running.store(false, std::memory_order_release);
    if (cancelled)
        return;
    if (!usable)
        Q_EMIT failed(why);
    else if (result)
        Q_EMIT found(*result);
    else
        Q_EMIT nothingFound();
}

std::optional<QByteArray> LineDetector::listen(const LineSettings& line, QString& why) {
    sp_port* raw = nullptr;
    const QByteArray name = m_portName.toLocal8Bit();
    if (sp_get_port_by_name(name.constData(), &raw) != SP_OK) {
        why = QStringLiteral("serial port %1 not found: %2").arg(m_portName, SerialError::last().message);
        return std::nullopt;
    }
    if (sp_open(raw, SP_MODE_READ_WRITE) != SP_OK) {
        why = QStringLiteral("serial port %1 cannot be opened: %2").arg(m_portName, SerialError::last().message);
        sp_free_port(raw);
        return std::nullopt;
    }
    const std::unique_ptr<sp_port, PortDeleter> port(raw);
    const char* step = "configuring the line";
    if (SerialLine::configure(port.get(), line, &step) < 0) {
        why = QStringLiteral("serial port %1: %2 (%3) failed: %4")
                  .arg(m_portName, QLatin1String(step), line.text(), SerialError::last().message);
        return std::nullopt;
    }
    // What waited on the line before belongs to another setting.
    sp_flush(port.get(), SP_BUF_INPUT);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point ends = Clock::now() + m_options.listenTime;
    Clock::time_point nextPoll = Clock::now();
    QByteArray heard;
    char bytes[kReadChunk];
    while (Clock::now() < ends && !m_cancel.load(std::memory_order_acquire)) {
        if (Clock::now() >= nextPoll) {
            // A line that takes no writes says so in what it answers: nothing.
            sp_nonblocking_write(port.get(), pollRequest.constData(), static_cast<size_t>(pollRequest.size()));
            nextPoll += pollPeriod;
        }
        // Only what is said to wait is read, and the line is looked at again a slice later: a read that never
        // blocks may come back unfinished on Windows when nothing waits, and a blocking one on Wine's COM ports
        // does not keep its time.
        const int waiting = sp_input_waiting(port.get());
        const int got =
            waiting > 0 ? sp_nonblocking_read(port.get(), bytes, std::min<size_t>(sizeof bytes, waiting)) : 0;
        if (waiting < 0 || got < 0) {
            why = QStringLiteral("serial port %1: reading at %2 failed: %3")
                      .arg(m_portName, line.text(), SerialError::last().message);
            return std::nullopt;
        }
        if (got > 0 && heard.size() < mostHeard)
            heard.append(bytes, got);
        if (got < static_cast<int>(sizeof bytes))
            std::this_thread::sleep_for(kQuietSlice);
    }
    return heard;
}
