/*
 * Holds the master end of a POSIX pseudo-terminal in m_master, which close() sets to -1 and the
 * other operations rely on. Construction creates the pair, records the port's path, makes the line
 * raw and opens the port side once so that hang-up polling works later. Bytes then pass through
 * write() and readAvailable() until close() or the destructor gives up the master. reopen() gets a
 * certain path back by making new pairs until one has that name.
 */
#include "pseudo_terminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char* step) {
    throw PseudoTerminalError(std::string("pseudo-terminal: ") + step + ": " + std::strerror(errno));
}

constexpr int kReopenAttempts = 64;

} // namespace

PseudoTerminal::PseudoTerminal() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        ::close(m_master);
        fail("unlockpt");
    }
    char name[64];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        ::close(m_master);
        fail("ptsname");
    }
    m_portName = QString::fromLocal8Bit(name);

    // Settings made through the master apply to the port side: raw from the first byte on.
    termios settings{};
    if (tcgetattr(m_master, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(m_master, TCSANOW, &settings);
    }
    // Opening and closing the port side once makes the master report a hang-up for as long as nobody holds
    // the port, which is how portIsOpen() tells.
    const int port = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port >= 0)
        ::close(port);
}

QString PseudoTerminal::unavailableBecause() {
    return {};
}

bool PseudoTerminal::isOpen() const {
    return m_master >= 0;
}

PseudoTerminal::~PseudoTerminal() {
    close();
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::reopen(const QString& portName) {
    std::vector<std::unique_ptr<PseudoTerminal>> others;
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        auto candidate = std::make_unique<PseudoTerminal>();
        if (candidate->portName() == portName)
            return candidate;
        // Rejected candidates stay open until the function returns: a closed one would free its
        // number, and the next attempt could be handed the same one again.
        others.push_back(std::move(candidate));
    }
    return nullptr;
}

void PseudoTerminal::write(const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result =
            ::write(m_master, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (result < 0) {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        // The kernel may take only part of the buffer, so the next round continues after the bytes
        // already accepted.
        written += result;
    }
}

QByteArray PseudoTerminal::readAvailable() {
    QByteArray heard;
    if (m_master < 0)
        return heard;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    char bytes[256];
    ssize_t got = 0;
    // The loop ends at end of file or on any error, so an empty result does not tell a quiet line
    // from a hung-up one.
    while ((got = ::read(m_master, bytes, sizeof bytes)) > 0)
        heard.append(bytes, got);
    return heard;
}

bool PseudoTerminal::portIsOpen() const {
    if (m_master < 0)
        return false;
    pollfd watch{m_master, POLLOUT, 0};
    if (poll(&watch, 1, 0) < 0)
        return false;
    // poll() reports POLLHUP even though only POLLOUT was requested, and the zero timeout makes
    // this a snapshot.
    return (watch.revents & POLLHUP) == 0;
}

void PseudoTerminal::close() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}
