#include "receipt_body.h"

#include "parts/receipt_fields_json.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// get throws when the value is not a string, so callers test is_string() first.
QString text(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// A text of ASCII digits only (no sign, blank or point) whose value fits a signed 64-bit integer.
std::optional<qint64> weightValue(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::string& digits = value.get_ref<const std::string&>();
    if (digits.empty())
        return std::nullopt;
    qint64 result = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. The largest value ends
        // in 7: with 922337203685477580 read so far, a further 7 still fits and an 8 is refused.
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

// A text a receipt may hold: short enough for any screen or ticket, and without characters that change
// how the text around it reads or that cannot be seen: control characters (Cc) and format characters (Cf:
// bidirectional overrides and isolates, zero-width joiners and spaces, the byte-order mark). "1234\u200dУБА"
// looks like the plate 1234УБА on every screen and ticket, and is another plate to every comparison.
bool isPlainText(const QString& value) {
    if (value.size() > ReceiptBody::maxTextLength)
        return false;
    const auto points = value.toUcs4();
    return std::none_of(points.cbegin(), points.cend(), [](auto point) {
        const QChar::Category category = QChar::category(point);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
}

// One bad item refuses the whole list; an empty array is a valid, empty list.
std::optional<QStringList> textList(const Json& value) {
    if (!value.is_array())
        return std::nullopt;
    QStringList items;
    for (const Json& item : value) {
        if (!item.is_string() || !isPlainText(text(item)))
            return std::nullopt;
        items.append(text(item));
    }
    return items;
}

ReceiptBodyReading problem(const QString& code, const QString& field = {}) {
    ReceiptBodyReading reading;
    reading.problemCode = code;
    reading.problemField = field;
    return reading;
}

} // namespace

namespace ReceiptBody {

// The names come from the same table that read() walks, so a field added there is required and
// known at once.
const QStringList& keys() {
    static const QStringList names = [] {
        QStringList list;
        for (const ReceiptField<qint64>& field : receiptFieldTable<qint64>)
            list.append(QString::fromLatin1(field.key));
        return list;
    }();
    return names;
}

// Parses the body and returns nothing if it is malformed or repeats a key. The JSON library would
// accept a repeated key silently, so the callback tracks keys itself and leaves the first repeated
// one in `duplicateKey`.
std::optional<Json> parseBody(const QByteArray& body, QString& duplicateKey) {
    duplicateKey.clear();
    std::vector<std::set<std::string>> seen; // the keys of each object being read, innermost last
    const Json::parser_callback_t watch = [&seen, &duplicateKey](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            // Each object gets its own set, so {"a":{"b":1},"b":2} passes, while {"a":1,"a":2}
            // reports "a".
            seen.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!seen.empty())
                seen.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && duplicateKey.isEmpty())
                duplicateKey = QString::fromStdString(parsed.get<std::string>());
            break;
        default:
            break;
        }
        // True keeps the value; the callback only watches and drops nothing from the result.
        return true;
    };
    // The last argument turns exceptions off: a syntax error yields a discarded value instead.
    Json json = Json::parse(body.constBegin(), body.constEnd(), watch, false);
    if (json.is_discarded() || !duplicateKey.isEmpty())
        return std::nullopt;
    return json;
}

ReceiptBodyReading read(const QByteArray& body) {
    QString duplicateKey;
    const std::optional<Json> parsed = parseBody(body, duplicateKey);
    // Asked before `parsed`, which is empty in this case too and would be reported as
    // invalid_json.
    if (!duplicateKey.isEmpty())
        return problem(QStringLiteral("duplicate_key"), duplicateKey);
    if (!parsed)
        return problem(QStringLiteral("invalid_json"));
    const Json& json = *parsed;
    if (!json.is_object())
        return problem(QStringLiteral("invalid_body"));

    ReceiptFields fields;
    for (const ReceiptField<qint64>& field : receiptFieldTable<qint64>) {
        const QString key = QString::fromLatin1(field.key);
        const auto found = json.find(field.key);
        // Fields are checked in table order, so with several missing the first in the table is
        // named.
        if (found == json.end())
            return problem(QStringLiteral("missing_field"), key);
        switch (field.kind) {
        case ReceiptFieldKind::text:
            if (!found->is_string() || !isPlainText(text(*found)))
                return problem(QStringLiteral("invalid_field"), key);
            // field.text is a pointer to a member, which lets one loop fill all text fields of
            // `fields`.
            fields.*field.text = text(*found);
            // A receipt is found by these two: they may not be blank.
            if ((key == QLatin1String("vehiclePlateNo") || key == QLatin1String("receiptNo")) &&
                (fields.*field.text).trimmed().isEmpty())
                return problem(QStringLiteral("invalid_field"), key);
            break;
        case ReceiptFieldKind::list: {
            std::optional<QStringList> items = textList(*found);
            if (!items)
                return problem(QStringLiteral("invalid_field"), key);
            fields.*field.list = std::move(*items);
            break;
        }
        case ReceiptFieldKind::weight: {
            // Weights travel as strings: "15200" is accepted, the JSON number 15200 is not. Values
            // end up between 0 and maxWeightKg, so subtracting them later cannot overflow.
            const std::optional<qint64> weight = weightValue(*found);
            if (!weight || *weight > ReceiptBody::maxWeightKg)
                return problem(QStringLiteral("invalid_field"), key);
            fields.*field.weight = *weight;
            break;
        }
        }
    }
    // All table keys are known to be present by now, so what this loop finds is surplus, such as a
    // misspelt extra key.
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!keys().contains(key))
            return problem(QStringLiteral("unknown_field"), key);
    }

    // The net weight is what the truck carried.
    if (fields.fullWeight - fields.unladedWeight != fields.totalWeight)
        return problem(QStringLiteral("invalid_field"), QStringLiteral("totalWeight"));

    ReceiptBodyReading reading;
    reading.fields = std::move(fields);
    return reading;
}

// ordered_json keeps the order of insertion, so "_id" is written first and the two time stamps
// follow the receipt's fields.
Json write(const StoredReceipt& receipt) {
    Json json;
    json["_id"] = receipt.id.toStdString();
    ReceiptFieldsJson::write(json, receipt.fields);
    json["createdAt"] = receipt.createdAt.toStdString();
    json["updatedAt"] = receipt.updatedAt.toStdString();
    return json;
}

} // namespace ReceiptBody
