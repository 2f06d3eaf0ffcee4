// Feeds arbitrary server replies to every JSON reader of the terminal and to the reply interpreter.
// A reader may only end in a value or a TypeFailure; anything else escapes and is reported as a crash.
#include "models/receipt.h"
#include "models/result.h"
#include "models/user.h"
#include "parts/json.h"
#include "platform/log.h"
#include "utils/http_handler.h"
#include "utils/http_reply.h"

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::array kStatuses = {200, 201, 204, 299, 304, 302, 400, 401, 404, 500, 503, 100};
constexpr std::array<const char*, 4> kContentTypes = {"application/json; charset=utf-8", "text/plain",
                                                      "application/problem+json", "text/html"};

template <typename Read> void expectOnlyTypeFailures(Read read) {
    try {
        read();
    } catch (const TypeFailure&) {
    }
}

// A receipt that was read, written and given back the server's fields must read as the same receipt.
void checkRoundTrip(const Receipt& receipt) {
    if (receipt.rows)
        return; // nested receipts are written without the server's fields, as the terminal never sends them
    Json written = receipt.toJson();
    written["_id"] = receipt.id.toStdString();
    written["createdAt"] = receipt.createdAt.toStdString();
    written["updatedAt"] = "updated";
    if (!(Receipt::fromJson(written) == receipt))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LogCapture log; // the handler's trace goes nowhere
    log.clear();
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The reply interpreter, with a status and a declared type chosen by the input's length.
    const int status = kStatuses[size % kStatuses.size()];
    const QByteArray contentType = kContentTypes[(size / kStatuses.size()) % kContentTypes.size()];
    expectOnlyTypeFailures([&] { HttpHandler(status).handle(HttpReply::decode(status, contentType, body)); });

    // The readers, on whatever JSON the body holds.
    const std::optional<Json> json = JsonText::parse(body);
    if (!json)
        return 0;
    JsonText::dump(*json);
    expectOnlyTypeFailures([&] { checkRoundTrip(Receipt::fromJson(*json)); });
    expectOnlyTypeFailures([&] { Result::fromJson(*json, &Receipt::fromJson).toJson(); });
    expectOnlyTypeFailures([&] { User::fromJson(*json).toJson(); });
    expectOnlyTypeFailures([&] { User::fromAuthJson(*json); });
    return 0;
}
