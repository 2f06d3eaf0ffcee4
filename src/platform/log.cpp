#include "platform/log.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <cstdio>

namespace {
LogSink& currentSink() {
    static LogSink sink;
    return sink;
}
} // namespace

void logLine(const QString& line) {
    // The serial reader thread may log too; lines never interleave.
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    if (const LogSink& sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

LogCapture::LogCapture() : m_previous(currentSink()) {
    currentSink() = [this](const QString& line) { m_lines.append(line); };
}

LogCapture::~LogCapture() {
    currentSink() = m_previous;
}

QStringList LogCapture::lines() const {
    return m_lines;
}

bool LogCapture::contains(const QString& fragment) const {
    for (const QString& line : m_lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

void LogCapture::clear() {
    m_lines.clear();
}
