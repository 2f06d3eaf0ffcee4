#include "provider/user_provider.h"

#include "api/auth_api.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/token_protection.h"

#include <QPointer>
#include <QTimer>

UserProvider::UserProvider(PreferenceStore& preferences, TokenProtection tokens, AuthApi& auth, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_tokens(std::move(tokens)), m_auth(auth) {}

// The in-memory copy changes at once; the file is written on the next turn of the event loop, and a
// failure to write it is logged, since nobody waits for it.
void UserProvider::flushSoon() {
    QTimer::singleShot(0, this, [this] {
        try {
            m_preferences.flush();
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Preferences not saved: ") + QString::fromUtf8(error.what()));
        }
    });
}

void UserProvider::setSelectedPage(const QString& page) {
    m_selectedPage = page;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> UserProvider::getAccessToken() {
    const std::optional<QString> stored = m_preferences.value(PreferenceKey::accessToken);
    if (!stored)
        co_return std::nullopt;
    co_return m_tokens.unprotect(*stored);
}

QCoro::Task<> UserProvider::setAccessToken(QString token) {
    const QString stored = m_tokens.protect(token);
    m_preferences.setValue(PreferenceKey::accessToken, stored);
    flushSoon();
    co_return;
}

QCoro::Task<> UserProvider::removeAccessToken() {
    PreferenceStore& store = m_preferences;
    store.remove(PreferenceKey::accessToken);
    store.flush();
    co_return;
}

QCoro::Task<> UserProvider::logout() {
    // The server ends the session as well, so a copy of the token is worth nothing from now on. The call
    // takes the token as it starts; nobody waits for its answer, and its failure keeps nobody signed in.
    m_auth.logout().then([] {},
                         [](const std::exception& error) {
                             logLine(QStringLiteral("Logout: the server did not end the session: ") +
                                     QString::fromUtf8(error.what()));
                         });
    // The key leaves the in-memory copy here, before anything later can read it; only the write to disk
    // may fail, and that is logged, not passed on.
    try {
        PreferenceStore& store = m_preferences;
        store.remove(PreferenceKey::accessToken);
        flushSoon();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Logout could not remove the access token: ") + QString::fromUtf8(error.what()));
    }
    m_userName.clear();
    Q_EMIT signedOut();
    co_return;
}

QCoro::Task<> UserProvider::login(FormValues values) {
    const QString name = values.value(QStringLiteral("username")).value_or(QString());
    const QString token = co_await m_auth.login(std::move(values));
    m_userName = name;
    // Not awaited: the token is in the in-memory store once the call returns; only a failure to keep it
    // shows up later, and then in the log.
    setAccessToken(token).then([] {},
                               [](const std::exception& error) {
                                   logLine(QStringLiteral("The access token was not stored: ") +
                                           QString::fromUtf8(error.what()));
                               });
    const QPointer<UserProvider> self(this);
    Q_EMIT changed();
    if (self)
        Q_EMIT signedIn();
}

QCoro::Task<> UserProvider::me() {
    const User user = co_await m_auth.me();
    m_userName = user.username.value_or(m_userName);
    Q_EMIT changed();
}

QCoro::Task<> UserProvider::checkSession() {
    const User user = co_await m_auth.me(ErrorDialog::quiet);
    m_userName = user.username.value_or(m_userName);
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> UserProvider::getSelectedSerialPort() {
    co_return m_preferences.value(PreferenceKey::serialPort);
}

QCoro::Task<> UserProvider::setSelectedSerialPort(QString portName) {
    m_preferences.setValue(PreferenceKey::serialPort, portName);
    flushSoon();
    co_return;
}
