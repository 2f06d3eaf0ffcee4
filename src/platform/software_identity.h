#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QThread;

// What identifies the running software on screen: its version and source revision (known at once) and the
// SHA-256 of its executable (AppInfo::executableSha256), read once, on a thread of its own, the first time it is
// asked for. The destructor waits for that thread.
class SoftwareIdentity final : public QObject {
    Q_OBJECT

public:
    explicit SoftwareIdentity(QObject* parent = nullptr);
    ~SoftwareIdentity() override;
    Q_DISABLE_COPY_MOVE(SoftwareIdentity)

    QString version() const;
    QString sourceRevision() const;
    // The executable's hash once it was read ("unknown" when it cannot be); none before.
    const std::optional<QString>& sha256() const { return m_sha256; }
    // Starts reading the hash unless it is read or being read; `sha256Read` follows.
    void requestSha256();

Q_SIGNALS:
    void sha256Read(const QString& sha256);

private:
    std::optional<QString> m_sha256;
    std::unique_ptr<QThread> m_reader;
};
