#pragma once

#include "parts/json.h"

#include <QString>
#include <QStringList>
#include <functional>

// The debug log: one English line per call, to the console and, once logToFile() was called, to the log
// file. Every line is made safe in one place: control characters are escaped (a reply cannot forge a line)
// and a line longer than maxLogLineBytes is cut, with a note of its full size. Passwords and access tokens
// never reach it: JSON is written through logJson(). It never throws, so no caller stops because its line
// could not be written.
void logLine(const QString& line) noexcept;

inline constexpr qsizetype maxLogLineBytes = 2048;

// The text of a JSON value as the log shows it: the entries "password", "accessToken", "token" and
// "refreshToken" are left out at any depth.
QString logJson(const Json& value);

// Every line from now on also goes to the file at `path`, after a local timestamp. The file is readable
// by its owner only. When a line would take it past `maxBytes`, it becomes "<path>.1" (older files move up
// to "<path>.<keptFiles>", the oldest is dropped) and a new file begins. When the file cannot be moved (another
// program holds it), lines go on into it and the move is tried again after another `maxBytes`. Throws
// std::runtime_error when the file cannot be opened; the console goes on alone then.
void logToFile(const QString& path, qint64 maxBytes = qint64(5) * 1024 * 1024, int keptFiles = 3);
// Closes the log file; lines go to the console only.
void stopLoggingToFile();
// The log file's path; empty when there is none.
QString logFilePath();

using LogSink = std::function<void(const QString& line)>;

// Redirects every line to `sink` while the capture lives (tests read what the program logged).
// Captures nest; the innermost one receives the lines.
class LogCapture final {
public:
    LogCapture();
    ~LogCapture();
    Q_DISABLE_COPY_MOVE(LogCapture)

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    QStringList m_lines;
    LogSink m_previous;
};
