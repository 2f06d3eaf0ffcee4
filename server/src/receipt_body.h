#pragma once

#include "stored_receipt.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

// What the server makes of a request body that should hold a receipt: the fields, or the first problem.
struct ReceiptBodyReading {
    std::optional<ReceiptFields> fields;
    // Set when `fields` is not: a short machine-readable code and the JSON key at fault (empty when the
    // body as a whole is at fault).
    QString problemCode;
    QString problemField;

    bool ok() const { return fields.has_value(); }
};

// The JSON form of receipts on the wire, both ways.
namespace ReceiptBody {

inline constexpr qint64 maxWeightKg = 200000;
inline constexpr qsizetype maxTextLength = 200;

// The eighteen keys of a receipt body, in the order the terminal writes them.
const QStringList& keys();

// A request body as JSON; none when it is not JSON, or when an object in it names a key twice (the key
// in `duplicateKey`): a parser would keep one of the two without a word.
std::optional<nlohmann::ordered_json> parseBody(const QByteArray& body, QString& duplicateKey);

// Reads the raw request body strictly: a JSON object holding exactly the eighteen keys once each, texts
// where texts belong (at most maxTextLength characters, no control or bidirectional-override characters),
// the plate and receipt number not blank, the three weights as texts of ASCII digits from 0 to
// maxWeightKg with full minus unladed equal to net, the two lists as arrays of such texts. The first
// problem in key order is reported.
ReceiptBodyReading read(const QByteArray& body);

// The stored receipt as the terminal reads it: "_id", the eighteen fields (weights as JSON integers),
// "createdAt", "updatedAt".
nlohmann::ordered_json write(const StoredReceipt& receipt);

} // namespace ReceiptBody
