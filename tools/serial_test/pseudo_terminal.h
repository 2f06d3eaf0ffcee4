#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

class QTcpSocket;

class PseudoTerminalError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pseudo-terminal standing in for the serial line of the scale indicator: the indicator's side writes
// to the master, and the terminal opens `portName()` (/dev/pts/N) as its serial port. The line is raw from
// the start (no echo, no line editing), so bytes pass unchanged. Closing the master is pulling the cable.
//
// On Windows (the tests under Wine) the port is a COM port that Wine maps to a pseudo-terminal held by the
// bridge of scripts/lib/wine_com_bridge.py; this side talks to the bridge on 127.0.0.1, at the TCP port in
// the variable KORVEL_TEST_COM_BRIDGE, and `portName()` is "COMn". Hanging up is pulling the cable.
class PseudoTerminal final {
public:
    // Throws PseudoTerminalError when no pseudo-terminal can be made.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Tries to get the pseudo-terminal named `portName` again (after it was closed); the system hands out
    // the lowest free number, so this usually succeeds at once. Null when another process holds it.
    static std::unique_ptr<PseudoTerminal> reopen(const QString& portName);

    // Why this system has no such lines for the tests (the bridge's variable is not set), or empty.
    static QString unavailableBecause();

    QString portName() const { return m_portName; }
#ifndef Q_OS_WIN
    int masterDescriptor() const {
        return m_master;
    }
#endif
    bool isOpen() const;

    // Writes every byte to the line; throws PseudoTerminalError when the line is gone.
    void write(const QByteArray& bytes);
    // What the port's side wrote since the last call, without waiting.
    QByteArray readAvailable();
    // True while some process holds the port open.
    bool portIsOpen() const;
    // Pulls the cable: closes the master; a reader of the port then gets an error.
    void close();

private:
#ifdef Q_OS_WIN
    explicit PseudoTerminal(const QString* wanted);
    std::unique_ptr<QTcpSocket> m_bridge;
#else
    int m_master = -1;
#endif
    QString m_portName;
};
