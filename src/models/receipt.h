#pragma once

#include "models/receipt_fields.h"
#include "parts/json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One weighing receipt as the server stores it. The field names are also its JSON keys and the weighing
// form's field keys. The JSON mapping lives in parts/receipt.cpp.
struct Receipt : ReceiptFields {
    // The server's identifier of the stored receipt ("_id"); read, never written.
    QString id;
    // Set by the server when it stores the receipt (ISO 8601); read, never written.
    QString createdAt;
    // A receipt may carry a page of receipts in the shape of a Result.
    std::optional<std::vector<Receipt>> rows;
    std::optional<qint64> count;

    // Strict: every key must be present with its kind ("updatedAt" too, though it is not kept), weights
    // JSON integers in 64 signed bits. Throws TypeFailure naming the key.
    static Receipt fromJson(const Json& json);
    // Keys in field order, then "rows" and "count" (null when none); never "_id", "createdAt", "updatedAt".
    Json toJson() const;

    bool operator==(const Receipt&) const = default;
};
