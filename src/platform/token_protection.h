#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

class TokenProtectionError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encrypts the access token for the current operating-system user before it is stored. On Windows this
// is the system's per-user data protection (DPAPI); elsewhere a secret box whose key lies in a file that
// only the user can read.
class TokenProtection final {
public:
    // `keyFile`: where the key lies (not used on Windows); keyFileIn() gives its place in a data folder.
    explicit TokenProtection(QString keyFile);

    static QString keyFileIn(const QString& folder);
    const QString& keyFile() const { return m_keyFile; }

    // Throws TokenProtectionError when the protection is not available.
    QString protect(const QString& token) const;

    // A value in protected form is decrypted; any other value is taken as the plain token. A protected value
    // that cannot be decrypted (the key is gone, the text was damaged) gives none.
    std::optional<QString> unprotect(const QString& stored) const;

    static bool isProtectedForm(const QString& stored);

private:
    QString m_keyFile;
};
