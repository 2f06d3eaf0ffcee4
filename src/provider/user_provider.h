#pragma once

#include "forms/form_values.h"
#include "platform/token_protection.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class AuthApi;
class PreferenceStore;

// Page identifiers that the main page maps to its content.
namespace PageId {
inline const QString scalePage = QStringLiteral("ScalePage");
inline const QString scaleList = QStringLiteral("ScaleList");
inline const QString journal = QStringLiteral("Journal");
} // namespace PageId

// The session store: the page the main page shows (in memory) and the two persisted preferences, the
// access token (protected for the operating-system user with `tokens`) and the scale indicator's COM port.
// Signs in and out through `auth`.
// `changed` is the change notification; it is emitted synchronously on the UI thread.
class UserProvider final : public QObject {
    Q_OBJECT

public:
    UserProvider(PreferenceStore& preferences, TokenProtection tokens, AuthApi& auth, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(UserProvider)

    const QString& selectedPage() const { return m_selectedPage; }
    void setSelectedPage(const QString& page);

    // The request layer reads the token to send through getAccessToken.
    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<> setAccessToken(QString token);
    QCoro::Task<> removeAccessToken();
    // Starts the token's removal and completes without waiting for it to reach the disk; from then on
    // nobody is signed in (userName() is empty) and `signedOut` says so.
    QCoro::Task<> logout();

    // Signs in with the login form's values: the token is handed to the store without waiting, then
    // listeners are notified. A failure passes on untouched; nothing is stored and nobody is notified.
    QCoro::Task<> login(FormValues values);
    // Asks the server who the stored token belongs to, drops the answer and notifies listeners. A failure
    // passes on untouched and nobody is notified.
    QCoro::Task<> me();
    // me() as the start-up probe: the same call, but a failure of the server shows no error banner (nobody
    // asked for it; without a valid session the login screen follows).
    QCoro::Task<> checkSession();

    // The signed-in operator's user name as the last sign-in or session check gave it; empty before and
    // after a logout.
    const QString& userName() const { return m_userName; }

    QCoro::Task<std::optional<QString>> getSelectedSerialPort();
    QCoro::Task<> setSelectedSerialPort(QString portName);

Q_SIGNALS:
    void changed();
    // A sign-in succeeded and its token is stored (emitted after `changed`).
    void signedIn();
    // A logout removed the token: nobody is signed in.
    void signedOut();

private:
    void flushSoon();

    PreferenceStore& m_preferences;
    const TokenProtection m_tokens;
    AuthApi& m_auth;
    QString m_selectedPage = PageId::scalePage;
    QString m_userName;
};
