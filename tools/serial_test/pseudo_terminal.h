#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

class PseudoTerminalError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pseudo-terminal standing in for the serial line of the scale indicator: the indicator's side writes
// to the master, and the terminal opens `portName()` (/dev/pts/N) as its serial port. The line is raw from
// the start (no echo, no line editing), so bytes pass unchanged. Closing the master is pulling the cable.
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

    QString portName() const { return m_portName; }
    int masterDescriptor() const { return m_master; }
    bool isOpen() const { return m_master >= 0; }

    // Writes every byte to the line; throws PseudoTerminalError when the line is gone.
    void write(const QByteArray& bytes);
    // True while some process holds the port open.
    bool portIsOpen() const;
    // Pulls the cable: closes the master; a reader of the port then gets an error.
    void close();

private:
    int m_master = -1;
    QString m_portName;
};
