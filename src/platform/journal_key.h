#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

class JournalKeyError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-installation key of the weighing journal's tags, kept as the token key is: on Windows the key file
// holds the key protected by the system's per-user data protection (DPAPI); elsewhere it holds the key itself
// and only its owner can read it (mode 0600). The key never reaches the log.
//
// A key file that cannot be read or has the wrong size is set aside beside itself ("journal.key.damaged")
// and a new key is made: the journal's rows tagged with the old key then no longer verify, which
// verification reports, and the new rows verify with the new key.
class JournalKey final {
public:
    static constexpr int size = 32;

    // The key file's place in a data folder: "journal.key".
    static QString fileIn(const QString& folder);

    // The key in `file`, made (and written, owner only) when there is none. Throws JournalKeyError when no key
    // can be read or written.
    static JournalKey loadOrCreate(const QString& file);
    // The key in `file`; none when there is no file or it does not hold a key. Writes nothing.
    static std::optional<JournalKey> load(const QString& file);

    JournalKey(const JournalKey&) = default;
    JournalKey& operator=(const JournalKey&) = default;
    ~JournalKey();

    const QByteArray& bytes() const { return m_bytes; }

private:
    explicit JournalKey(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    QByteArray m_bytes;
};
