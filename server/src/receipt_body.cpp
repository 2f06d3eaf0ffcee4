#include "receipt_body.h"

#include "parts/receipt_fields_json.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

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
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

std::optional<QStringList> textList(const Json& value) {
    if (!value.is_array())
        return std::nullopt;
    QStringList items;
    for (const Json& item : value) {
        if (!item.is_string())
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

const QStringList& keys() {
    static const QStringList names = [] {
        QStringList list;
        for (const ReceiptField<qint64>& field : receiptFieldTable<qint64>)
            list.append(QString::fromLatin1(field.key));
        return list;
    }();
    return names;
}

ReceiptBodyReading read(const QByteArray& body) {
    const Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (json.is_discarded())
        return problem(QStringLiteral("invalid_json"));
    if (!json.is_object())
        return problem(QStringLiteral("invalid_body"));

    ReceiptFields fields;
    for (const ReceiptField<qint64>& field : receiptFieldTable<qint64>) {
        const QString key = QString::fromLatin1(field.key);
        const auto found = json.find(field.key);
        if (found == json.end())
            return problem(QStringLiteral("missing_field"), key);
        switch (field.kind) {
        case ReceiptFieldKind::text:
            if (!found->is_string())
                return problem(QStringLiteral("invalid_field"), key);
            fields.*field.text = text(*found);
            break;
        case ReceiptFieldKind::list: {
            std::optional<QStringList> items = textList(*found);
            if (!items)
                return problem(QStringLiteral("invalid_field"), key);
            fields.*field.list = std::move(*items);
            break;
        }
        case ReceiptFieldKind::weight: {
            const std::optional<qint64> weight = weightValue(*found);
            if (!weight)
                return problem(QStringLiteral("invalid_field"), key);
            fields.*field.weight = *weight;
            break;
        }
        }
    }
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!keys().contains(key))
            return problem(QStringLiteral("unknown_field"), key);
    }

    ReceiptBodyReading reading;
    reading.fields = std::move(fields);
    return reading;
}

Json write(const StoredReceipt& receipt) {
    Json json;
    json["_id"] = receipt.id.toStdString();
    ReceiptFieldsJson::write(json, receipt.fields);
    json["createdAt"] = receipt.createdAt.toStdString();
    json["updatedAt"] = receipt.updatedAt.toStdString();
    return json;
}

} // namespace ReceiptBody
