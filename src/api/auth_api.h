#pragma once

#include "forms/form_values.h"
#include "models/user.h"
#include "utils/error_dialog.h"

#include <QCoroTask>
#include <QString>

class HttpRequest;

// The authentication endpoints. Has no state: every instance shares one request object for the base
// address followed by "/aut/app", made on the first call and kept for the run. Every failure of the
// request layer or of reading the reply passes to the caller unchanged.
class AuthApi final {
public:
    // POST "/auth/login" with User::toAuthJson(values); gives the reply's access token.
    QCoro::Task<QString> login(FormValues values);
    // GET "/auth/me"; gives the signed-in user. A quiet call shows no error dialog for a failure.
    QCoro::Task<User> me(ErrorDialog dialog = ErrorDialog::shown);
    // POST "/auth/logout" with the stored token: the server ends that session. Quiet (no error dialog).
    QCoro::Task<> logout();

    // The shared request object of the authentication endpoints.
    static HttpRequest& httpRequest();
};
