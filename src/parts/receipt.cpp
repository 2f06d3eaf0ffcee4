/*
 * Converts receipts to and from JSON, recursing through the receipts nested under "rows". Reading
 * is strict and stops at the first failure, whose path grows by one prefix for each level it
 * leaves. toJson itself adds neither "_id" nor the two timestamps that fromJson demands.
 */
#include "models/receipt.h"

#include "parts/receipt_fields_json.h"

#include <nlohmann/json.hpp>

namespace {

std::vector<Receipt> readNestedRows(const Json& rows) {
    std::vector<Receipt> receipts;
    receipts.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string where = "rows[" + std::to_string(i) + "]";
        // Checked outside the try because its failure already carries the index; inside, "rows[1]"
        // would be prefixed twice.
        const Json& element = JsonRead::object(rows[i], where);
        try {
            receipts.push_back(Receipt::fromJson(element));
        } catch (const TypeFailure& failure) {
            throw failure.within(where);
        }
    }
    return receipts;
}

} // namespace

Receipt Receipt::fromJson(const Json& json) {
    using namespace JsonRead;
    const Json& o = object(json, "receipt");
    Receipt r;
    r.id = text(o, "_id");
    ReceiptFieldsJson::read(o, r);
    r.createdAt = text(o, "createdAt");
    // The value is discarded, but a receipt without a text here is refused.
    text(o, "updatedAt");
    // Absent and null both leave rows as none, which differs from an empty list.
    if (const auto it = o.find("rows"); it != o.end() && !it->is_null())
        r.rows = readNestedRows(list(o, "rows"));
    r.count = optionalInteger(o, "count");
    return r;
}

Json Receipt::toJson() const {
    Json json = Json::object();
    ReceiptFieldsJson::write(json, *this);
    if (rows) {
        Json nested = Json::array();
        for (const Receipt& receipt : *rows)
            nested.push_back(receipt.toJson());
        json["rows"] = std::move(nested);
    } else {
        json["rows"] = nullptr;
    }
    json["count"] = count ? Json(*count) : Json(nullptr);
    return json;
}
