#pragma once

#include "models/receipt.h"
#include "parts/json.h"

#include <functional>
#include <optional>
#include <vector>

// One page of receipts as the list page receives it. The JSON mapping lives in parts/result.cpp.
struct Result {
    using ElementReader = std::function<Receipt(const Json&)>;

    std::vector<Receipt> rows;
    // What the terminal holds before anything was fetched: no rows, count 0.
    std::optional<qint64> count = 0;

    // A bare list (count = its length) or a map with a "rows" list and a "count" that is absent, null or
    // an integer. Every element must be a map, read with `reader`. Throws TypeFailure.
    static Result fromJson(const Json& json, const ElementReader& reader);
    // "rows", then "count" (null when none).
    Json toJson() const;

    bool operator==(const Result&) const = default;
};

// Selection criteria of a page query; none yet, so it contributes an empty map.
struct Filter {
    Json toJson() const;
    bool operator==(const Filter&) const = default;
};

// Which window of receipts to fetch. A value of 0 or less is left out of the query.
struct Offset {
    qint64 page = 0;
    qint64 limit = 0;
    bool operator==(const Offset&) const = default;
};

// The query of one page.
struct ResultArguments {
    Filter filter;
    Offset offset;

    // {"offset": {"page", "limit"}, "filter": {}} in this order; sent as offset[page]=P&offset[limit]=L.
    Json toJson() const;
    bool operator==(const ResultArguments&) const = default;
};
