#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

class CredentialsError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Password hashes and session tokens. The server keeps no secret in the clear: a password only as its
// Argon2id hash, an access token only as its SHA-256 digest.
namespace Credentials {

// Must run once before any other call; throws CredentialsError when libsodium cannot start.
void initialise();

// An Argon2id hash in libsodium's self-describing text form ("$argon2id$v=19$m=...").
QByteArray hashPassword(const QByteArray& password);
bool verifyPassword(const QByteArray& storedHash, const QByteArray& password);

// Takes as long as a real verification, so a missing user cannot be told from a wrong password by time.
void spendVerificationTime(const QByteArray& password);

// 256 random bits, base64url without padding (43 characters).
QString newAccessToken();
// What the server stores and looks up instead of the token itself.
QByteArray tokenDigest(const QString& token);

// 128 random bits as 32 hexadecimal digits; names a session in the session cookie, grants nothing.
QString newSessionId();
// 96 random bits as 24 hexadecimal digits: the "_id" of a stored receipt.
QString newReceiptId();

} // namespace Credentials
