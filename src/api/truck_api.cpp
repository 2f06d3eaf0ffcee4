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

QCoro::Task<Receipt> TruckApi::scale(Json body, QString idempotencyKey, ErrorDialog dialog) {
    Json reply;
    try {
        reply = co_await m_http.post(kScalePath, std::move(body), dialog, keyHeader(idempotencyKey));
    } catch (const TypeFailure& failure) {
        // The request layer's word for a 2xx without a JSON body; any other status is its own failure.
        if (failure.key() == "reply")
            throw NotAStoredReceipt(failure.what());
        throw;
    }
    Receipt receipt;
    try {
        receipt = Receipt::fromJson(JsonRead::object(reply, "reply"));
    } catch (const TypeFailure& failure) {
        throw NotAStoredReceipt(failure.what());
    }
    if (receipt.id.isEmpty())
        throw NotAStoredReceipt("the reply's _id is an empty text");
    co_return receipt;
}

QCoro::Task<Receipt> TruckApi::resend(Json body, QString idempotencyKey) {
    co_return co_await scale(std::move(body), std::move(idempotencyKey), ErrorDialog::quiet);
}

QCoro::Task<Result> TruckApi::scaleList(ResultArguments arguments) {
    const Json reply = co_await m_http.get(QStringLiteral("/truck/receipt"), arguments.toJson());
    co_return Result::fromJson(reply, &Receipt::fromJson);
}
