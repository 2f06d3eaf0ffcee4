/*
 * Turns an access token into text fit for storing and back again, using the system's data
 * protection on Windows and libsodium with a key file elsewhere. The stored text is a prefix
 * followed by Base64, and the prefix decides whether reading back decrypts at all. Protecting
 * makes a missing key file, reading back does not, and both replace a damaged one. Failures reach
 * the caller as exceptions when protecting, but as a log line and no token when reading back.
 */
#include "platform/token_protection.h"

#include "platform/log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
// dpapi.h needs the declarations of windows.h before it.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on
#else
#include <sodium.h>
#endif

namespace {

#ifdef Q_OS_WIN
const QString kPrefix = QStringLiteral("dpapi1:");
#else
const QString kPrefix = QStringLiteral("sbox1:");
#endif

#ifdef Q_OS_WIN

// Serves both directions, since the two system calls take the same blobs. The input is only read,
// the const_cast merely satisfies the blob's type. With UI forbidden, a call that would need a
// prompt fails instead.
QByteArray dpapi(const QByteArray& input, bool encrypt) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.constData()))};
    DATA_BLOB out{};
    const BOOL ok = encrypt
                        ? CryptProtectData(&in, L"korvel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        throw TokenProtectionError("the system's data protection refused the token");
    QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    // The system allocated the output, so it is released here, after the bytes were copied into
    // the result.
    LocalFree(out.pbData);
    return result;
}

#else

void ensureSodium() {
    // A repeated call returns 1, not an error, so this may run before each operation.
    if (sodium_init() < 0)
        throw TokenProtectionError("libsodium could not be initialised");
}

// The flag tells unprotect() that the old key is gone and decrypting is pointless; protect()
// ignores it, as a new key serves it equally well.
struct Key {
    QByteArray bytes; // empty: there is no key
    bool replaced = false;
};

// A new random key in place of whatever lies at `path`, written whole or not at all.
QByteArray writeNewKey(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw TokenProtectionError("cannot create the token key file: " + file.errorString().toStdString());
    // The mode is narrowed before the key's bytes go in, and commit() then moves this same file
    // into place.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(key);
    // The result of write() needs no check of its own: after a failed write commit() fails too and
    // leaves the earlier file as it was.
    if (!file.commit())
        throw TokenProtectionError("cannot write the token key file: " + file.errorString().toStdString());
    return key;
}

// Reads the key. A key file that cannot be read or has the wrong size is replaced by a new key: a token
// protected with the old one is lost, so the operator signs in again, and signing in works from then on.
// Without a key file, the key is made only when `create` is set.
Key loadKey(const QString& path, bool create) {
    if (path.isEmpty())
        throw TokenProtectionError("there is no folder for the token key");
    QFile file(path);
    if (!file.exists())
        return create ? Key{writeNewKey(path)} : Key{};
    if (file.open(QIODevice::ReadOnly)) {
        // Asks for one byte more than a key has, so that an overlong file is noticed: with 32-byte
        // keys it yields 33 bytes and fails the size test.
        QByteArray key = file.read(crypto_secretbox_KEYBYTES + 1);
        if (key.size() == crypto_secretbox_KEYBYTES)
            return {std::move(key)};
    }
    file.close();
    logLine(QStringLiteral("The token key file was damaged or unreadable and is replaced by a new key; the "
                           "operator signs in again: ") +
            path);
    return {writeNewKey(path), true};
}

#endif

} // namespace

TokenProtection::TokenProtection(QString keyFile) : m_keyFile(std::move(keyFile)) {}

QString TokenProtection::keyFileIn(const QString& folder) {
    // An empty folder stays an empty path, which loadKey() refuses, instead of becoming a file in
    // the root directory.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/token.key");
}

bool TokenProtection::isProtectedForm(const QString& stored) {
    return stored.startsWith(kPrefix);
}

QString TokenProtection::protect(const QString& token) const {
    const QByteArray plain = token.toUtf8();
#ifdef Q_OS_WIN
    return kPrefix + QString::fromLatin1(dpapi(plain, true).toBase64());
#else
    ensureSodium();
    const QByteArray key = loadKey(m_keyFile, true).bytes;
    // Laid out as nonce, authentication tag, ciphertext: 24 + 16 + the token's length, so a
    // 10-byte token makes 50 bytes, or 68 Base64 characters after the prefix.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // Each call needs a fresh nonce, because reusing one under the same key breaks the encryption.
    // It is not secret and travels in front of the box for unprotect().
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(
        nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), nonce, reinterpret_cast<const unsigned char*>(key.constData()));
    return kPrefix + QString::fromLatin1(box.toBase64());
#endif
}

std::optional<QString> TokenProtection::unprotect(const QString& stored) const {
    // Text without the prefix is taken as a token stored in plain form.
    if (!isProtectedForm(stored))
        return stored;
    const QByteArray box = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    try {
#ifdef Q_OS_WIN
        return QString::fromUtf8(dpapi(box, false));
#else
        ensureSodium();
        const Key loaded = loadKey(m_keyFile, false);
        if (loaded.replaced)
            return std::nullopt; // its line is logged
        const QByteArray& key = loaded.bytes;
        const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        // Anything under 40 bytes would give the buffer below a negative size; exactly 40 passes,
        // being an empty token.
        if (key.isEmpty() || box.size() < overhead)
            throw TokenProtectionError("the stored token cannot be decrypted");
        QByteArray plain(box.size() - overhead, Qt::Uninitialized);
        const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
        // The tag is checked first, so a wrong key or altered box gives an error, not garbled
        // text.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       nonce + crypto_secretbox_NONCEBYTES,
                                       static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
                                       reinterpret_cast<const unsigned char*>(key.constData())) != 0)
            throw TokenProtectionError("the stored token cannot be decrypted");
        return QString::fromUtf8(plain);
#endif
    } catch (const TokenProtectionError& error) {
        logLine(QStringLiteral("Stored access token ignored: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}
