/*
 * Reaches each serial line through a TCP connection to a local bridge, and the line lasts as long
 * as that connection. A constructor sends a text request and keeps the answer as the port name;
 * from then on the same socket carries the line's raw bytes for write() and readAvailable().
 * portIsOpen() asks over a second, short-lived connection, so its question never mixes with line
 * data. close() disconnects and drops the socket, after which isOpen() is false.
 */
#include "pseudo_terminal.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

// The Windows side of the tests' serial lines: a connection to scripts/lib/wine_com_bridge.py, which holds a
// pseudo-terminal for every COM port that Wine maps to one.
namespace {

constexpr int kBridgeWaitMs = 5000;
// The bridge frees a line when it sees the hang-up, which may come after the next request.
constexpr int kReopenAttempts = 20;
constexpr unsigned long kReopenPauseMs = 50;

quint16 bridgePort() {
    bool ok = false;
    const uint port = qEnvironmentVariable("KORVEL_TEST_COM_BRIDGE").toUInt(&ok);
    // An unset variable fails the conversion. The upper bound matters because the cast below would
    // otherwise wrap: 70000 would become port 4464.
    if (!ok || port == 0 || port > 65535)
        throw PseudoTerminalError("no COM port bridge: KORVEL_TEST_COM_BRIDGE holds no TCP port");
    return static_cast<quint16>(port);
}

// Sends one request line to the bridge and returns its one-line answer.
QString ask(QTcpSocket& socket, const QString& request) {
    socket.connectToHost(QHostAddress::LocalHost, bridgePort());
    if (!socket.waitForConnected(kBridgeWaitMs))
        throw PseudoTerminalError("COM port bridge: " + socket.errorString().toStdString());
    socket.write((request + QLatin1Char('\n')).toLatin1());
    if (!socket.waitForBytesWritten(kBridgeWaitMs))
        throw PseudoTerminalError("COM port bridge: " + socket.errorString().toStdString());
    // One deadline covers the whole answer, so a line arriving in pieces cannot restart the five
    // seconds with each piece.
    const QDeadlineTimer deadline(kBridgeWaitMs);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            throw PseudoTerminalError("COM port bridge: no answer to " + request.toStdString());
    }
    // Takes only the first line; bytes that came after it stay buffered in the socket for
    // readAvailable().
    return QString::fromLatin1(socket.readLine()).trimmed();
}

} // namespace

QString PseudoTerminal::unavailableBecause() {
    if (qEnvironmentVariableIsEmpty("KORVEL_TEST_COM_BRIDGE"))
        return QStringLiteral("no COM port bridge (scripts/windows runs the tests with one)");
    return {};
}

PseudoTerminal::PseudoTerminal() : PseudoTerminal(nullptr) {}

// With a null `wanted` any port will do and a refusal throws. With a name, a refusal leaves
// m_bridge null, so isOpen() is false. Failing to connect or to get an answer throws in both
// cases, also out of reopen().
PseudoTerminal::PseudoTerminal(const QString* wanted) : m_bridge(std::make_unique<QTcpSocket>()) {
    const QString answer = ask(*m_bridge, wanted ? QStringLiteral("open ") + *wanted : QStringLiteral("open"));
    if (!answer.startsWith(QLatin1String("COM"))) {
        m_bridge.reset();
        if (wanted)
            return; // busy: reopen() tells
        throw PseudoTerminalError("COM port bridge: " + answer.toStdString());
    }
    m_portName = answer;
}

PseudoTerminal::~PseudoTerminal() {
    close();
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::reopen(const QString& portName) {
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        std::unique_ptr<PseudoTerminal> line(new PseudoTerminal(&portName));
        if (line->isOpen())
            return line;
        // Twenty attempts with 50 ms pauses give the bridge about one second to free the line,
        // besides the time the requests take.
        QThread::msleep(kReopenPauseMs);
    }
    return nullptr;
}

bool PseudoTerminal::isOpen() const {
    return m_bridge && m_bridge->state() == QAbstractSocket::ConnectedState;
}

void PseudoTerminal::write(const QByteArray& bytes) {
    if (!isOpen())
        throw PseudoTerminalError("COM port bridge: the line is closed");
    m_bridge->write(bytes);
    // QTcpSocket::write() only queues the bytes; waiting here sends them without an event loop.
    // The time limit applies to each wait, not to the whole buffer.
    while (m_bridge->bytesToWrite() > 0) {
        if (!m_bridge->waitForBytesWritten(kBridgeWaitMs))
            throw PseudoTerminalError("COM port bridge: " + m_bridge->errorString().toStdString());
    }
}

QByteArray PseudoTerminal::readAvailable() {
    if (!isOpen())
        return {};
    // The short wait lets the socket take in new data without an event loop. Its result is ignored
    // because bytes from earlier may already be buffered.
    m_bridge->waitForReadyRead(1);
    return m_bridge->readAll();
}

bool PseudoTerminal::portIsOpen() const {
    if (m_portName.isEmpty())
        return false;
    // The port name outlives close(), so this can still be asked after the cable is pulled. Any
    // answer but "yes" counts as not open, while a bridge that cannot be reached throws.
    QTcpSocket question;
    return ask(question, QStringLiteral("isopen ") + m_portName) == QLatin1String("yes");
}

void PseudoTerminal::close() {
    if (!m_bridge)
        return;
    m_bridge->disconnectFromHost();
    // The disconnect may already be complete here; waiting is only valid while the socket is still
    // connected or closing.
    if (m_bridge->state() != QAbstractSocket::UnconnectedState)
        m_bridge->waitForDisconnected(kBridgeWaitMs);
    m_bridge.reset();
}
