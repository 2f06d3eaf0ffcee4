/*
 * Reads a page of receipts from either a bare array or a map with "rows" and an optional "count",
 * and writes the map form. The caller's reader turns each element into a receipt, and failures
 * gain the element's index on the way out. The request arguments are built here too.
 */
#include "models/result.h"

#include <nlohmann/json.hpp>

namespace {

std::vector<Receipt> readElements(const Json& list, const Result::ElementReader& reader, const std::string& key) {
    std::vector<Receipt> rows;
    rows.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // An empty key gives paths such as "[2].fullWeight" for a bare array; with "rows" it is
        // "rows[2].fullWeight".
        const std::string where = key + "[" + std::to_string(i) + "]";
        const Json& element = JsonRead::object(list[i], where);
        try {
            rows.push_back(reader(element));
        } catch (const TypeFailure& failure) {
            throw failure.within(where);
        }
    }
    return rows;
}

} // namespace

Result Result::fromJson(const Json& json, const ElementReader& reader) {
    Result result;
    if (json.is_array()) {
        result.rows = readElements(json, reader, "");
        // A bare array carries no count of its own, so its length stands in.
        result.count = static_cast<qint64>(json.size());
        return result;
    }
    const Json& object = JsonRead::object(json, "page");
    result.rows = readElements(JsonRead::list(object, "rows"), reader, "rows");
    result.count = JsonRead::optionalInteger(object, "count");
    return result;
}

Json Result::toJson() const {
    Json list = Json::array();
    for (const Receipt& receipt : rows)
        list.push_back(receipt.toJson());
    Json json = Json::object();
    json["rows"] = std::move(list);
    json["count"] = count ? Json(*count) : Json(nullptr);
    return json;
}

Json ResultArguments::toJson() const {
    Json json = Json::object();
    // Set before "filter" to fix the key order. It stays an empty map when neither page nor limit
    // is above zero.
    json["offset"] = Json::object();
    json["filter"] = filter.toJson();
    if (offset.page > 0)
        json["offset"]["page"] = offset.page;
    if (offset.limit > 0)
        json["offset"]["limit"] = offset.limit;
    return json;
}

Json Filter::toJson() const {
    return Json::object();
}
