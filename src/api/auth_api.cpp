/*
 * Turns the three session requests into coroutines that await the request layer and read the reply
 * as a JSON object; logout discards its reply, and login hands the token back without storing it.
 */
#include "api/auth_api.h"

#include "utils/http_request.h"

#include <nlohmann/json.hpp>

QCoro::Task<QString> AuthApi::login(FormValues values) {
    const Json reply = co_await m_http.post(QStringLiteral("/auth/login"), User::toAuthJson(values));
    co_return User::fromAuthJson(JsonRead::object(reply, "reply"));
}

QCoro::Task<> AuthApi::logout() {
    co_await m_http.post(QStringLiteral("/auth/logout"), Json::object(), ErrorDialog::quiet, {});
}

QCoro::Task<User> AuthApi::me(ErrorDialog dialog) {
    const Json reply = co_await m_http.get(QStringLiteral("/auth/me"), std::nullopt, dialog);
    co_return User::fromJson(JsonRead::object(reply, "reply"));
}
