#include "api/truck_api.h"

#include "platform/app_config.h"
#include "utils/http_request.h"

#include <QCoreApplication>
#include <QPointer>
#include <nlohmann/json.hpp>

HttpRequest& TruckApi::httpRequest() {
    // Lives as long as the application object, so its client goes before Qt's own teardown.
    static QPointer<HttpRequest> instance;
    if (!instance)
        instance = new HttpRequest(AppConfig::current().serverBaseAddress + QStringLiteral("/sca/api"),
                                   QCoreApplication::instance());
    return *instance;
}

QCoro::Task<Receipt> TruckApi::scale(Json body) {
    const Json reply = co_await httpRequest().post(QStringLiteral("/truck/scale"), std::move(body));
    co_return Receipt::fromJson(JsonRead::object(reply, "reply"));
}

QCoro::Task<Result> TruckApi::scaleList(ResultArguments arguments) {
    const Json reply = co_await httpRequest().get(QStringLiteral("/truck/receipt"), arguments.toJson());
    co_return Result::fromJson(reply, &Receipt::fromJson);
}
