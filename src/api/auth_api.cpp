#include "api/auth_api.h"

#include "platform/app_config.h"
#include "utils/http_request.h"

#include <QCoreApplication>
#include <QPointer>
#include <nlohmann/json.hpp>

HttpRequest& AuthApi::httpRequest() {
    // Lives as long as the application object, so its client goes before Qt's own teardown.
    static QPointer<HttpRequest> instance;
    if (!instance)
        instance = new HttpRequest(AppConfig::current().serverBaseAddress + QStringLiteral("/aut/app"),
                                   QCoreApplication::instance());
    return *instance;
}

QCoro::Task<QString> AuthApi::login(FormValues values) {
    const Json reply = co_await httpRequest().post(QStringLiteral("/auth/login"), User::toAuthJson(values));
    co_return User::fromAuthJson(JsonRead::object(reply, "reply"));
}

QCoro::Task<> AuthApi::logout() {
    co_await httpRequest().post(QStringLiteral("/auth/logout"), Json::object(), ErrorDialog::quiet, {});
}

QCoro::Task<User> AuthApi::me(ErrorDialog dialog) {
    const Json reply = co_await httpRequest().get(QStringLiteral("/auth/me"), std::nullopt, dialog);
    co_return User::fromJson(JsonRead::object(reply, "reply"));
}
