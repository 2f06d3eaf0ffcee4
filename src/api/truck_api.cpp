/*
 * Both sends post to the same path with the same key header and differ in what they accept as an
 * answer: scale reads a whole receipt, resend insists only on a non-empty id.
 */
#include "api/truck_api.h"

#include "utils/http_request.h"

#include <nlohmann/json.hpp>

namespace {

const QString kScalePath = QStringLiteral("/truck/scale");

// The draft standard's form of the key: a quoted string.
ExtraHeaders keyHeader(const QString& idempotencyKey) {
    if (idempotencyKey.isEmpty())
        return {};
    // The quotes are part of the value: the key abc goes out as "abc". An empty key sends no
    // header at all.
    return {{QByteArrayLiteral("Idempotency-Key"), '"' + idempotencyKey.toLatin1() + '"'}};
}

} // namespace

// Body and key are taken by value, so the coroutine owns them while it is suspended.
QCoro::Task<Receipt> TruckApi::scale(Json body, QString idempotencyKey, ErrorDialog dialog) {
    const Json reply = co_await m_http.post(kScalePath, std::move(body), dialog, keyHeader(idempotencyKey));
    co_return Receipt::fromJson(JsonRead::object(reply, "reply"));
}

QCoro::Task<QString> TruckApi::resend(Json body, QString idempotencyKey) {
    const Json reply = co_await m_http.post(kScalePath, std::move(body), ErrorDialog::quiet, keyHeader(idempotencyKey));
    const QString id = JsonRead::text(JsonRead::object(reply, "reply"), "_id");
    if (id.isEmpty())
        throw TypeFailure("_id", "a receipt's id", "an empty text");
    co_return id;
}

QCoro::Task<Result> TruckApi::scaleList(ResultArguments arguments) {
    const Json reply = co_await m_http.get(QStringLiteral("/truck/receipt"), arguments.toJson());
    co_return Result::fromJson(reply, &Receipt::fromJson);
}
