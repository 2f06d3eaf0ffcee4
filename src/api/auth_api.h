#pragma once

#include "forms/form_values.h"
#include "models/user.h"
#include "utils/error_dialog.h"

#include <QCoroTask>
#include <QString>

class HttpRequest;

// The authentication endpoints, through the request object for the server's address followed by
// "/aut/app" (pathOnServer). Every failure of the request layer or of reading the reply passes to the caller
// unchanged.
class AuthApi final {
public:
    static inline const QString pathOnServer = QStringLiteral("/aut/app");

    explicit AuthApi(HttpRequest& http) : m_http(http) {}

    // POST "/auth/login" with User::toAuthJson(values); gives the reply's access token.
    QCoro::Task<QString> login(FormValues values);
    // GET "/auth/me"; gives the signed-in user. A quiet call shows no error dialog for a failure.
    QCoro::Task<User> me(ErrorDialog dialog = ErrorDialog::shown);
    // POST "/auth/logout" with the stored token: the server ends that session. Quiet (no error dialog).
    QCoro::Task<> logout();

    HttpRequest& http() const { return m_http; }

private:
    HttpRequest& m_http;
};
