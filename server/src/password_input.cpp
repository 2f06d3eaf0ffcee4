/*
 * Reads a password as one line from a pipe, or twice from a terminal with echo switched off, and
 * gives it back only when both entries match. Prompts and messages go to standard error, which
 * keeps standard output free for results.
 */
#include "password_input.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

bool isTerminal(std::FILE* input) {
#ifdef Q_OS_WIN
    return _isatty(_fileno(input)) != 0;
#else
    return isatty(fileno(input)) != 0;
#endif
}

// Turns echo off for as long as it lives.
class EchoOff final {
public:
    explicit EchoOff(std::FILE* input) {
#ifdef Q_OS_WIN
        Q_UNUSED(input);
        m_handle = GetStdHandle(STD_INPUT_HANDLE);
        // Active only if the old mode was read and the new one set; otherwise the destructor has
        // nothing to restore.
        m_active = GetConsoleMode(m_handle, &m_saved) != 0 &&
                   SetConsoleMode(m_handle, m_saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
#else
        m_fd = fileno(input);
        if (tcgetattr(m_fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also throws away what was typed before the prompt, so it does not become
            // part of the password.
            m_active = tcsetattr(m_fd, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~EchoOff() {
        if (!m_active)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(m_handle, m_saved);
#else
        tcsetattr(m_fd, TCSAFLUSH, &m_saved);
#endif
        // The user's Enter was not echoed, so the line break is written here.
        std::fputc('\n', stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_active = false;
#ifdef Q_OS_WIN
    HANDLE m_handle = nullptr;
    DWORD m_saved = 0;
#else
    int m_fd = -1;
    termios m_saved{};
#endif
};

std::optional<QByteArray> ask(std::FILE* input, const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    // Needs a name: an unnamed temporary would restore the echo before the line is read.
    const EchoOff echoOff(input);
    return PasswordInput::readLine(input);
}

} // namespace

namespace PasswordInput {

std::optional<QByteArray> readLine(std::FILE* input) {
    QByteArray line;
    int c = 0;
    while ((c = std::fgetc(input)) != EOF && c != '\n')
        line.append(static_cast<char>(c));
    // An empty line gives an empty array, not none; a last line without a line ending still
    // counts.
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

std::optional<QByteArray> read(std::FILE* input) {
    if (!isTerminal(input))
        return readLine(input);
    const std::optional<QByteArray> first = ask(input, "Password: ");
    if (!first)
        return std::nullopt;
    const std::optional<QByteArray> second = ask(input, "Repeat the password: ");
    if (!second || *second != *first) {
        std::fputs("The two passwords differ.\n", stderr);
        return std::nullopt;
    }
    return first;
}

} // namespace PasswordInput
