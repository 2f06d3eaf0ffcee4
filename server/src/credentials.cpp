/*
 * Hashes passwords, draws random tokens and ids and digests tokens, all through libsodium.
 * initialise() has to come first, because the other functions use the library without checking
 * that it started. A password passes once through hashPassword, and verifyPassword later compares
 * attempts with the stored text. Tokens and ids start as random bytes and leave as text.
 */
#include "credentials.h"

#include <array>
#include <sodium.h>

namespace {

constexpr size_t kAccessTokenBytes = 32;
constexpr size_t kSessionIdBytes = 16;
constexpr size_t kReceiptIdBytes = 12;

template <size_t N> std::array<unsigned char, N> randomBytes() {
    std::array<unsigned char, N> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

template <size_t N> QString hexText(const std::array<unsigned char, N>& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

} // namespace

namespace Credentials {

void initialise() {
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        throw CredentialsError("libsodium could not be initialised");
}

QByteArray hashPassword(const QByteArray& password) {
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str_alg(hash.data(), password.constData(), static_cast<unsigned long long>(password.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw CredentialsError("password hashing ran out of memory");
    }
    // The rest of the buffer is zeros; building from the bare pointer stops at the first one, so
    // the stored text carries no padding.
    return QByteArray(hash.data());
}

bool verifyPassword(const QByteArray& storedHash, const QByteArray& password) {
    // crypto_pwhash_str_verify reads a NUL-terminated text; QByteArray always carries the terminator.
    if (storedHash.isEmpty() || storedHash.size() >= static_cast<qsizetype>(crypto_pwhash_STRBYTES))
        return false;
    // Salt and cost are read from the stored text, so a later change of the limits in hashPassword
    // leaves existing hashes valid.
    return crypto_pwhash_str_verify(storedHash.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

void spendVerificationTime(const QByteArray& password) {
    // Comes from hashPassword, so checking against it uses the same cost settings as a stored
    // hash.
    static const QByteArray standIn = hashPassword(newAccessToken().toLatin1());
    (void)verifyPassword(standIn, password);
}

QString newAccessToken() {
    const auto bytes = randomBytes<kAccessTokenBytes>();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Unsalted on purpose of lookup: the same token must give the same 32 bytes each time.
QByteArray tokenDigest(const QString& token) {
    const QByteArray text = token.toUtf8();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.constData()),
                       static_cast<unsigned long long>(text.size()));
    return QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()));
}

QString newSessionId() {
    return hexText(randomBytes<kSessionIdBytes>());
}

QString newReceiptId() {
    return hexText(randomBytes<kReceiptIdBytes>());
}

} // namespace Credentials
