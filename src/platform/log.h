#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The debug log is the console: one English line per call. Passwords and access tokens never reach it.
void logLine(const QString& line);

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
