#include "platform/journal_key.h"

#include "platform/log.h"
#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <sodium.h>

#ifdef Q_OS_WIN
// dpapi.h needs the declarations of windows.h before it.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on
#endif

namespace {

#ifdef Q_OS_WIN

// The key file's contents for the key, and back: the system's per-user data protection.
QByteArray journalKeyDpapi(const QByteArray& input, bool encrypt) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.constData()))};
    DATA_BLOB out{};
    const BOOL ok =
        encrypt ? CryptProtectData(&in, L"korvel journal", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        return {};
    QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

QByteArray journalKeyToFile(const QByteArray& key) {
    const QByteArray stored = journalKeyDpapi(key, true);
    if (stored.isEmpty())
        throw JournalKeyError("the system's data protection refused the journal key");
    return stored;
}

QByteArray journalKeyFromFile(const QByteArray& stored) {
    return journalKeyDpapi(stored, false);
}

#else

QByteArray journalKeyToFile(const QByteArray& key) {
    return key;
}

QByteArray journalKeyFromFile(const QByteArray& stored) {
    return stored;
}

#endif

void ensureJournalSodium() {
    if (sodium_init() < 0)
        throw JournalKeyError("libsodium could not be initialised");
}

// The key in the file at `path`; empty when the file cannot be read or holds no key.
QByteArray readJournalKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A protected key is a few hundred bytes; anything much longer is no key file of ours.
    constexpr qint64 kLongestFile = 4096;
    QByteArray key = journalKeyFromFile(file.read(kLongestFile + 1));
    if (key.size() != JournalKey::size) {
        sodium_memzero(key.data(), static_cast<size_t>(key.size()));
        return {};
    }
    return key;
}

// A new random key at `path`, written whole or not at all, readable by its owner only from its first byte.
QByteArray writeNewJournalKey(const QString& path) {
    if (const std::optional<QString> failure = OwnerOnlyFile::ensure(path))
        throw JournalKeyError("the journal key file: " + failure->toStdString());
    QByteArray key(JournalKey::size, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw JournalKeyError("cannot create the journal key file: " + file.errorString().toStdString());
    file.setPermissions(OwnerOnlyFile::permissions);
    file.write(journalKeyToFile(key));
    if (!file.commit())
        throw JournalKeyError("cannot write the journal key file: " + file.errorString().toStdString());
    return key;
}

} // namespace

QString JournalKey::fileIn(const QString& folder) {
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/journal.key");
}

JournalKey::~JournalKey() {
    if (!m_bytes.isEmpty())
        sodium_memzero(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
}

std::optional<JournalKey> JournalKey::load(const QString& file) {
    ensureJournalSodium();
    if (file.isEmpty())
        return std::nullopt;
    QByteArray key = readJournalKey(file);
    if (key.isEmpty())
        return std::nullopt;
    return JournalKey(std::move(key));
}

JournalKey JournalKey::loadOrCreate(const QString& file) {
    ensureJournalSodium();
    if (file.isEmpty())
        throw JournalKeyError("there is no folder for the journal key");
    if (QFileInfo::exists(file)) {
        QByteArray key = readJournalKey(file);
        if (!key.isEmpty())
            return JournalKey(std::move(key));
        // Kept for whoever looks into it; the rows it tagged are reported by the journal's verification.
        const QString aside = file + QStringLiteral(".damaged");
        QFile::remove(aside);
        if (!QFile::rename(file, aside))
            throw JournalKeyError("the journal key file is damaged and cannot be set aside");
        logLine(QStringLiteral("The journal key file was damaged or unreadable; it is kept as %1 and a new key is "
                               "made: the journal's earlier rows no longer verify")
                    .arg(aside));
    }
    return JournalKey(writeNewJournalKey(file));
}
