#include "platform/token_protection.h"

#include "platform/log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <dpapi.h>
#include <windows.h>
#else
#include <sodium.h>
#endif

namespace {

#ifdef Q_OS_WIN
const QString kPrefix = QStringLiteral("dpapi1:");
#else
const QString kPrefix = QStringLiteral("sbox1:");
#endif

QString& keyFileOverride() {
    static QString path;
    return path;
}

#ifdef Q_OS_WIN

QByteArray dpapi(const QByteArray& input, bool encrypt) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.constData()))};
    DATA_BLOB out{};
    const BOOL ok = encrypt
                        ? CryptProtectData(&in, L"korvel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        throw TokenProtectionError("the system's data protection refused the token");
    QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return result;
}

#else

void ensureSodium() {
    if (sodium_init() < 0)
        throw TokenProtectionError("libsodium could not be initialised");
}

// Reads the key, making it (readable by the owner only) the first time.
QByteArray loadKey(bool create) {
    const QString path = TokenProtection::keyFilePath();
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw TokenProtectionError("cannot read the token key file: " + file.errorString().toStdString());
        QByteArray key = file.readAll();
        if (key.size() != crypto_secretbox_KEYBYTES)
            throw TokenProtectionError("the token key file is damaged");
        return key;
    }
    if (!create)
        return {};
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw TokenProtectionError("cannot create the token key file: " + file.errorString().toStdString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(key) != key.size() || !file.flush())
        throw TokenProtectionError("cannot write the token key file");
    return key;
}

#endif

} // namespace

namespace TokenProtection {

bool isProtectedForm(const QString& stored) {
    return stored.startsWith(kPrefix);
}

void useKeyFile(const QString& path) {
    keyFileOverride() = path;
}

QString keyFilePath() {
    if (!keyFileOverride().isEmpty())
        return keyFileOverride();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/token.key");
}

QString protect(const QString& token) {
    const QByteArray plain = token.toUtf8();
#ifdef Q_OS_WIN
    return kPrefix + QString::fromLatin1(dpapi(plain, true).toBase64());
#else
    ensureSodium();
    const QByteArray key = loadKey(true);
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(
        nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), nonce, reinterpret_cast<const unsigned char*>(key.constData()));
    return kPrefix + QString::fromLatin1(box.toBase64());
#endif
}

std::optional<QString> unprotect(const QString& stored) {
    if (!isProtectedForm(stored))
        return stored;
    const QByteArray box = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    try {
#ifdef Q_OS_WIN
        return QString::fromUtf8(dpapi(box, false));
#else
        ensureSodium();
        const QByteArray key = loadKey(false);
        const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        if (key.isEmpty() || box.size() < overhead)
            throw TokenProtectionError("the stored token cannot be decrypted");
        QByteArray plain(box.size() - overhead, Qt::Uninitialized);
        const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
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

} // namespace TokenProtection
