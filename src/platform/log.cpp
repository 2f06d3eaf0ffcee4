#include "platform/log.h"

#include "platform/owner_only_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

constexpr std::array<const char*, 4> kSecretKeys{"password", "accessToken", "token", "refreshToken"};
const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ");

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

// The serial reader thread may log too; lines never interleave, and the file is not switched under a
// line being written.
QMutex& logMutex() {
    static QMutex mutex;
    return mutex;
}

// The open log file and what rotating it needs. Nothing here throws once the file was first opened: a log
// that cannot rotate or reopen its file must never stop what is being logged.
struct LogFile {
    QString path;
    qint64 maxBytes = 0;
    int keptFiles = 0;
    QFile file;
    qint64 size = 0;
    // The size at which the file is rotated next; moved on by maxBytes when a rotation fails.
    qint64 rotateAt = 0;

    bool open() {
        file.setFileName(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append, OwnerOnlyFile::permissions))
            return false;
        // A file made by an older run, or before its folder was private, is the owner's alone from now on.
        file.setPermissions(OwnerOnlyFile::permissions);
        size = file.size();
        rotateAt = std::max(size, maxBytes);
        return true;
    }

    QString numbered(int n) const { return path + QLatin1Char('.') + QString::number(n); }

    void rotate() {
        QFile::remove(numbered(keptFiles));
        for (int n = keptFiles - 1; n >= 1; --n)
            QFile::rename(numbered(n), numbered(n + 1));
        // Closed first: where the system does not rename open files (Windows), the move would fail.
        file.close();
        const bool moved = keptFiles > 0 ? QFile::rename(path, numbered(1)) : QFile::remove(path);
        if (!open())
            return; // tried again with the next line
        if (!moved) {
            // Another program holds the file, or the name it moves to is taken: the lines go on into this
            // file, and the move is tried again when it has grown by another maxBytes.
            rotateAt = size + maxBytes;
        }
    }

    void write(const QByteArray& line) {
        if (!file.isOpen() && !open())
            return;
        if (size > 0 && size + line.size() > rotateAt)
            rotate();
        if (!file.isOpen())
            return;
        const qint64 written = file.write(line);
        file.flush();
        if (written > 0)
            size += written;
    }
};

std::unique_ptr<LogFile>& logFile() {
    static std::unique_ptr<LogFile> file;
    return file;
}

// Control characters as escapes: a line of the log stays one line, whatever a reply holds.
QString escapedControls(const QString& line) {
    const auto isControl = [](QChar c) { return c.category() == QChar::Other_Control; };
    if (std::none_of(line.cbegin(), line.cend(), isControl))
        return line;
    QString escaped;
    escaped.reserve(line.size() + 16);
    for (const QChar c : line) {
        if (!isControl(c)) {
            escaped.append(c);
            continue;
        }
        switch (c.unicode()) {
        case '\n':
            escaped.append(QLatin1String("\\n"));
            break;
        case '\r':
            escaped.append(QLatin1String("\\r"));
            break;
        case '\t':
            escaped.append(QLatin1String("\\t"));
            break;
        default:
            escaped.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
            break;
        }
    }
    return escaped;
}

// At most maxLogLineBytes of UTF-8, cut between two characters, and the line's full size after it.
QByteArray cutToLength(const QString& line) {
    QByteArray bytes = escapedControls(line).toUtf8();
    if (bytes.size() <= maxLogLineBytes)
        return bytes;
    const qsizetype fullSize = line.toUtf8().size();
    qsizetype end = maxLogLineBytes;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes + " ... (cut, " + QByteArray::number(fullSize) + " bytes in all)";
}

void leaveOutSecrets(Json& value) {
    if (value.is_object()) {
        for (const char* key : kSecretKeys)
            value.erase(key);
        for (auto& [key, member] : value.items())
            leaveOutSecrets(member);
    } else if (value.is_array()) {
        for (Json& element : value)
            leaveOutSecrets(element);
    }
}

bool holdsSecrets(const Json& value) {
    if (value.is_object()) {
        for (const char* key : kSecretKeys)
            if (value.contains(key))
                return true;
    }
    if (value.is_object() || value.is_array()) {
        for (const Json& member : value)
            if (holdsSecrets(member))
                return true;
    }
    return false;
}

} // namespace

void logLine(const QString& line) noexcept {
    // Logging is never a reason for the caller to fail: whatever goes wrong here (memory, a sink) is dropped.
    try {
        const QByteArray text = cutToLength(line);
        QMutexLocker locker(&logMutex());
        if (const LogSink& sink = currentSink()) {
            sink(QString::fromUtf8(text));
            return;
        }
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        if (const std::unique_ptr<LogFile>& file = logFile())
            file->write(QDateTime::currentDateTime().toString(kTimestampFormat).toUtf8() + text + '\n');
    } catch (...) {
    }
}

QString logJson(const Json& value) {
    // Most values hold no secret; those are not copied.
    if (!holdsSecrets(value))
        return JsonText::dump(value);
    Json shown = value;
    leaveOutSecrets(shown);
    return JsonText::dump(shown);
}

void logToFile(const QString& path, qint64 maxBytes, int keptFiles) {
    auto file = std::make_unique<LogFile>();
    file->path = path;
    file->maxBytes = maxBytes;
    file->keptFiles = keptFiles;
    if (!file->open())
        throw std::runtime_error("the log file cannot be opened: " + file->file.errorString().toStdString());
    QMutexLocker locker(&logMutex());
    logFile() = std::move(file);
}

void stopLoggingToFile() {
    QMutexLocker locker(&logMutex());
    logFile().reset();
}

QString logFilePath() {
    QMutexLocker locker(&logMutex());
    return logFile() ? logFile()->path : QString();
}

// The sink is swapped under the log's lock: other threads (the serial reader, camera players) may be logging.
LogCapture::LogCapture() {
    QMutexLocker locker(&logMutex());
    m_previous = currentSink();
    currentSink() = [this](const QString& line) { m_lines.append(line); };
}

LogCapture::~LogCapture() {
    QMutexLocker locker(&logMutex());
    currentSink() = m_previous;
}

// Read and cleared under the log's lock too: a thread of the terminal may be logging into it meanwhile.
QStringList LogCapture::lines() const {
    QMutexLocker locker(&logMutex());
    return m_lines;
}

bool LogCapture::contains(const QString& fragment) const {
    QMutexLocker locker(&logMutex());
    for (const QString& line : m_lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

void LogCapture::clear() {
    QMutexLocker locker(&logMutex());
    m_lines.clear();
}
