#include "indicator/indicator_connection.h"

#include "indicator/serial_reader.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <libserialport.h>

namespace {

#ifdef Q_OS_WIN
// Windows does not report an unplugged COM port; the indicator streams without pause, so a line that has
// been silent this long is asked whether it is still there.
constexpr std::optional<std::chrono::milliseconds> kDefaultIdleLineCheck = std::chrono::milliseconds(2000);

// libserialport's Windows code names any port without asking the system (sp_get_port_by_name never fails
// there): a name that is no serial port shows when it is opened, by the system's error. These say that there
// is no such device or that it takes no line settings (NUL); any other failure (a port another program holds)
// is a refusal, tried again.
bool isNoSerialPort(int systemError) {
    constexpr int kInvalidFunction = 1; // ERROR_INVALID_FUNCTION
    constexpr int kFileNotFound = 2;    // ERROR_FILE_NOT_FOUND
    constexpr int kPathNotFound = 3;    // ERROR_PATH_NOT_FOUND
    constexpr int kInvalidHandle = 6;   // ERROR_INVALID_HANDLE: the line calls on a device that is no port
    constexpr int kNotSupported = 50;   // ERROR_NOT_SUPPORTED
    constexpr int kInvalidName = 123;   // ERROR_INVALID_NAME
    constexpr int kBadPathName = 161;   // ERROR_BAD_PATHNAME
    for (const int code :
         {kInvalidFunction, kFileNotFound, kPathNotFound, kInvalidHandle, kNotSupported, kInvalidName, kBadPathName}) {
        if (systemError == code)
            return true;
    }
    return false;
}
#else
constexpr std::optional<std::chrono::milliseconds> kDefaultIdleLineCheck = std::nullopt;
#endif

QString describe(sp_return result) {
    switch (result) {
    case SP_OK:
        return QStringLiteral("no error");
    case SP_ERR_ARG:
        return QStringLiteral("invalid argument");
    case SP_ERR_MEM:
        return QStringLiteral("out of memory");
    case SP_ERR_SUPP:
        return QStringLiteral("not supported");
    case SP_ERR_FAIL:
        break;
    }
    const SerialError error = SerialError::last();
    return QStringLiteral("%1 (code %2)").arg(error.message).arg(error.code);
}

void check(sp_return result, const QString& portName, const char* step) {
    if (result < 0) {
        throw IndicatorError(QStringLiteral("serial port %1: %2 failed: %3")
                                 .arg(portName, QLatin1String(step), describe(result))
                                 .toStdString());
    }
}

// The line's speed, data bits, parity and stop bits are set as the settings say; a configuration made by
// sp_new_config leaves every other value (flow control, the modem lines) as the system has it.
void configureLine(sp_port* port, const LineSettings& line, const QString& portName) {
    const char* step = "configuring the line";
    check(static_cast<sp_return>(SerialLine::configure(port, line, &step)), portName, step);
}

QString stateName(WeightState state) {
    switch (state) {
    case WeightState::live:
        return QStringLiteral("live");
    case WeightState::faulty:
        return QStringLiteral("faulty (more than one frame in ten failed its check)");
    case WeightState::stale:
        return QStringLiteral("stale");
    case WeightState::lost:
        break;
    }
    return QStringLiteral("lost");
}

} // namespace

IndicatorConnection::IndicatorConnection(QObject* parent)
    : QObject(parent)
    , m_frames(IndicatorDecoder::make(IndicatorProtocol::frame, CheckBytes::detect))
    , m_idleLineCheck(kDefaultIdleLineCheck)
    , m_staleTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this)) {
    m_clock.start();
    m_staleTimer->setSingleShot(true);
    // The timer is not restarted by every frame (up to 80 a second): when it fires, it looks at the time
    // of the last frame and waits again for the rest.
    connect(m_staleTimer, &QTimer::timeout, this, [this] {
        const auto silent = std::chrono::milliseconds(m_clock.elapsed()) - m_lastFrameAt;
        if (silent < m_staleAfter) {
            m_staleTimer->start(m_staleAfter - silent);
            return;
        }
        m_stability.clear();
        m_lastReading.reset();
        setWeightState(WeightState::stale, false, QStringLiteral("no frame for %1 ms").arg(m_staleAfter.count()));
    });
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(retryInterval);
    connect(m_retryTimer, &QTimer::timeout, this, &IndicatorConnection::retry);
}

IndicatorConnection::~IndicatorConnection() {
    shutdown();
}

IndicatorConnection::OpenResult IndicatorConnection::open(const QString& portName) {
    m_wantedPort = portName;
    m_retryTimer->stop();
    // The line detection has the port: it is opened when given back.
    if (m_lent)
        return OpenResult::refused;
    try {
        const OpenResult result = openPort(portName);
        if (result == OpenResult::refused)
            loseLine(QStringLiteral("the port cannot be opened"));
        return result;
    } catch (const IndicatorError& error) {
        loseLine(QString::fromUtf8(error.what()));
        throw;
    }
}

void IndicatorConnection::retry() {
    if (m_wantedPort.isEmpty() || m_lent)
        return;
    try {
        if (openPort(m_wantedPort) != OpenResult::refused)
            return;
    } catch (const IndicatorError&) {
        // Said once when the line was lost; the tries that follow are quiet.
    }
    m_retryTimer->start();
}

void IndicatorConnection::loseLine(const QString& why) {
    m_staleTimer->stop();
    forgetReadings();
    setWeightState(WeightState::lost, false, why);
    if (!m_wantedPort.isEmpty() && !m_lent)
        m_retryTimer->start();
}

void IndicatorConnection::setWeightState(WeightState state, bool stable, const QString& why) {
    const bool newPort = m_wantedPort != m_loggedPort;
    if (state == m_state && stable == m_stable && !newPort)
        return;
    // One line per change, and for a new port.
    if (state != m_state || newPort) {
        m_loggedPort = m_wantedPort;
        logLine(QStringLiteral("Scale indicator %1: %2%3")
                    .arg(m_wantedPort.isEmpty() ? QStringLiteral("(no port)") : m_wantedPort, stateName(state),
                         why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
    }
    m_state = state;
    m_stable = stable;
    Q_EMIT weightStateChanged();
}

void IndicatorConnection::setSettings(const IndicatorSettings& settings) {
    m_staleAfter = std::max(settings.staleAfter, std::chrono::milliseconds(1));
    if (settings.scaleIntervalKg != m_stability.scaleIntervalKg())
        m_stability = WeightStability(settings.scaleIntervalKg);
    if (settings.unit != m_unit) {
        // Readings kept in the old unit would compare wrongly with the new ones.
        m_unit = settings.unit;
        m_stability.clear();
    }
    const bool newProtocol = settings.protocol != m_protocol;
    const bool newLine = settings.line != m_line;
    if (newProtocol || settings.checkBytes != m_checkBytes) {
        m_protocol = settings.protocol;
        m_checkBytes = settings.checkBytes;
        makeDecoder();
        forgetReadings();
    }
    m_line = settings.line;
    // The reader polls or not by the protocol, and its port is framed as the line was: a running one is replaced.
    if (newProtocol || newLine)
        reopen();
}

void IndicatorConnection::makeDecoder() {
    m_frames = IndicatorDecoder::make(m_protocol, m_checkBytes);
    m_loggedCheckBytes.reset();
}

void IndicatorConnection::reopen() {
    if (!m_reader || m_reader->hasEnded())
        return;
    const QString port = m_portName;
    close();
    try {
        if (openPort(port) == OpenResult::refused)
            loseLine(QStringLiteral("the port cannot be opened"));
    } catch (const IndicatorError& error) {
        loseLine(QString::fromUtf8(error.what()));
    }
}

void IndicatorConnection::lendPort(QObject* context, std::function<void()> whenFree) {
    m_lent = true;
    m_retryTimer->stop();
    const QString port = m_portName.isEmpty() ? m_wantedPort : m_portName;
    close();
    loseLine(QStringLiteral("the port is lent to the line detection"));
    const auto holdsPort = [this, port] {
        return std::any_of(m_stopping.begin(), m_stopping.end(),
                           [&port](const auto& stopping) { return stopping.second.portName == port; });
    };
    if (!holdsPort()) {
        whenFree();
        return;
    }
    // Each stopping reader says so when it has closed its port; the last one of this port frees it.
    auto pending = std::make_shared<QMetaObject::Connection>();
    *pending = connect(this, &IndicatorConnection::readerEnded, context,
                       [pending, holdsPort, whenFree = std::move(whenFree)](const QString&) {
                           if (holdsPort())
                               return;
                           QObject::disconnect(*pending);
                           whenFree();
                       });
}

void IndicatorConnection::giveBack() {
    if (!m_lent)
        return;
    m_lent = false;
    retry();
}

void IndicatorConnection::logCheckBytesDecision() {
    const std::optional<bool> decided = m_frames->sendsCheckBytes();
    if (m_checkBytes != CheckBytes::detect || !decided || decided == m_loggedCheckBytes)
        return;
    m_loggedCheckBytes = decided;
    logLine(
        QStringLiteral("Scale indicator %1: the line %2 (found from its first frames)")
            .arg(m_portName, *decided ? QStringLiteral("sends check bytes") : QStringLiteral("sends no check bytes")));
}

void IndicatorConnection::forgetReadings() {
    m_frames->clear();
    m_stability.clear();
    m_quality.clear();
    m_lastReading.reset();
    m_printHeld = false;
}

IndicatorConnection::OpenResult IndicatorConnection::openPort(const QString& portName) {
    if (m_reader && m_portName == portName && !m_reader->hasEnded())
        return OpenResult::reused;
    close();
    // A reader of this very port may still be stopping (the port was left and chosen again at once); it
    // lets go of the port within one wait. Where ports are exclusive (Windows) opening it before then
    // would fail.
    for (auto it = m_stopping.begin(); it != m_stopping.end();) {
        if (it->second.portName == portName) {
            it->second.reader->waitUntilEnded();
            it = m_stopping.erase(it);
            Q_EMIT readerEnded(portName);
        } else {
            ++it;
        }
    }

    sp_port* port = nullptr;
    const QByteArray name = portName.toLocal8Bit();
    const sp_return found = sp_get_port_by_name(name.constData(), &port);
    if (found < 0)
        throw IndicatorError(
            QStringLiteral("serial port %1 not found: %2").arg(portName, describe(found)).toStdString());
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
#ifdef Q_OS_WIN
        const SerialError error = SerialError::last();
        sp_free_port(port);
        if (isNoSerialPort(error.code))
            throw IndicatorError(QStringLiteral("serial port %1 not found: %2 (code %3)")
                                     .arg(portName, error.message)
                                     .arg(error.code)
                                     .toStdString());
#else
        sp_free_port(port);
#endif
        return OpenResult::refused;
    }
    try {
        configureLine(port, m_line, portName);
    } catch (...) {
        sp_close(port);
        sp_free_port(port);
        throw;
    }

    const quint64 id = ++m_readerId;
    m_reader = std::make_unique<SerialReader>(port);
    m_reader->setIdleLineCheck(m_idleLineCheck);
    m_reader->setSevenBitLine(m_line.dataBits == 7);
    if (const QByteArray request = m_frames->pollRequest(); !request.isEmpty())
        m_reader->setPoll(request, m_frames->pollPeriod());
    m_portName = portName;
    forgetReadings();
    connect(m_reader.get(), &SerialReader::chunkReceived, this,
            [this, id](const QByteArray& chunk) { onChunk(id, chunk); });
    connect(m_reader.get(), &SerialReader::failed, this, [portName](int, const QString& message) {
        // A pulled cable or a switched-off indicator is an ordinary event at a weighbridge: one plain line, and the
        // weight panel says the line is lost.
        logLine(lineLostText(portName, message));
    });
    connect(m_reader.get(), &SerialReader::ended, this, [this, id] { onReaderEnded(id); });
    m_reader->start();
    // Open, but nothing has come yet: the weight shown is not the scale's until the first frame.
    setWeightState(WeightState::stale, false, QStringLiteral("opened, waiting for the first frame"));
    m_staleTimer->stop();
    return OpenResult::opened;
}

QString IndicatorConnection::lineLostText(const QString& portName, const QString& message) {
    QString reason = message.trimmed();
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return QStringLiteral("%1: line lost (%2)").arg(portName, reason);
}

void IndicatorConnection::attach(QObject* subscriber, ReadingHandler onReading) {
    m_subscriber = subscriber;
    m_onReading = std::move(onReading);
}

void IndicatorConnection::detach(const QObject* subscriber) {
    if (m_subscriber == subscriber) {
        m_subscriber = nullptr;
        m_onReading = nullptr;
    }
}

void IndicatorConnection::close() {
    if (!m_reader)
        return;
    m_reader->requestStop();
    m_stopping.emplace(m_readerId, StoppingReader{std::move(m_reader), m_portName});
    m_portName.clear();
    m_frames->clear();
}

void IndicatorConnection::shutdown() {
    m_wantedPort.clear();
    m_retryTimer->stop();
    m_staleTimer->stop();
    close();
    // Every reader sees its stop request within one wait, so they end together.
    for (auto& [id, stopping] : m_stopping)
        stopping.reader->waitUntilEnded();
    m_stopping.clear();
    forgetReadings();
    m_subscriber = nullptr;
    m_onReading = nullptr;
}

QString IndicatorConnection::portName() const {
    return m_portName;
}

bool IndicatorConnection::isReading() const {
    return m_reader && !m_reader->hasEnded();
}

int IndicatorConnection::idleLineChecks() const {
    return m_reader ? m_reader->idleLineChecks() : 0;
}

int IndicatorConnection::pollsWritten() const {
    return m_reader ? m_reader->pollsWritten() : 0;
}

void IndicatorConnection::onChunk(quint64 readerId, const QByteArray& chunk) {
    // Chunks still queued from a reader that was stopped belong to a port no longer read.
    if (readerId != m_readerId || !m_reader)
        return;
    m_frames->append(chunk);
    const auto now = std::chrono::milliseconds(m_clock.elapsed());
    std::optional<WeightReading> newest;
    std::optional<WeightReading> printPressed;
    bool anyFrame = false;
    IndicatorDecoder::Frame frame;
    while (m_frames->next(frame)) {
        anyFrame = true;
        m_quality.add(now, frame.has_value());
        if (!frame) {
            ++m_rejectedFrames;
            Q_EMIT frameRejected();
            continue;
        }
        newest = *frame;
        if (frame->printRequest && !m_printHeld && !printPressed)
            printPressed = *frame;
        m_printHeld = frame->printRequest;
        // A fault the indicator reports has no weight to settle.
        if (!frame->noWeight)
            m_stability.add(now, frame->milligrams(frame->namedUnit.value_or(m_unit)));
        Q_EMIT readingTaken(*frame);
    }
    logCheckBytesDecision();
    // Bytes that hold no frame (noise, a line without STX) do not keep the weight from going stale.
    if (!anyFrame)
        return;
    m_lastFrameAt = now;
    if (!m_staleTimer->isActive())
        m_staleTimer->start(m_staleAfter);
    if (newest)
        m_lastReading = newest;
    if (m_quality.isFaulty(now))
        setWeightState(WeightState::faulty, false);
    else if (m_lastReading)
        setWeightState(WeightState::live, isAtRest(*m_lastReading));
    if (newest && m_subscriber && m_onReading)
        m_onReading(*newest);
    if (printPressed)
        Q_EMIT printKeyPressed(*printPressed);
}

bool IndicatorConnection::isAtRest(const WeightReading& newest) const {
    if (newest.outOfRange || newest.noWeight)
        return false;
    // The instrument's own flag is the authority where it sends one.
    if (newest.motion)
        return !*newest.motion;
    return m_stability.isStable();
}

void IndicatorConnection::onReaderEnded(quint64 readerId) {
    // The reader ended on its own (an error, a pulled cable): its port is closed and tried again.
    if (readerId == m_readerId && m_reader) {
        close();
        loseLine(QStringLiteral("the line ended"));
    }
    const auto it = m_stopping.find(readerId);
    if (it == m_stopping.end())
        return; // already waited for by shutdown
    const QString portName = it->second.portName;
    // The thread has closed the port and is finishing: joining it is immediate.
    it->second.reader->waitUntilEnded();
    m_stopping.erase(it);
    Q_EMIT readerEnded(portName);
}
