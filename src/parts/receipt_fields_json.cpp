/*
 * Moves receipt fields between structs and JSON by walking the field table. Each entry gives a
 * key, a kind and member pointers, and the kind decides which pointer is followed. One template
 * writes both weight types, and the overloads of value pick the JSON form.
 */
#include "parts/receipt_fields_json.h"

#include <nlohmann/json.hpp>

namespace {

Json value(const QString& text) {
    return text.toStdString();
}

Json value(qint64 number) {
    return number;
}

// Starting from an array makes an empty list come out as [] and not null.
Json value(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& text : texts)
        list.push_back(text.toStdString());
    return list;
}

template <typename Weight> void writeFields(Json& json, const ReceiptFieldsOf<Weight>& fields) {
    for (const ReceiptField<Weight>& field : receiptFieldTable<Weight>) {
        switch (field.kind) {
        case ReceiptFieldKind::text:
            json[field.key] = value(fields.*field.text);
            break;
        case ReceiptFieldKind::weight:
            // The overload follows Weight: a qint64 35000 is written as 35000, a QString as
            // "35000".
            json[field.key] = value(fields.*field.weight);
            break;
        case ReceiptFieldKind::list:
            json[field.key] = value(fields.*field.list);
            break;
        }
    }
}

} // namespace

namespace ReceiptFieldsJson {

void write(Json& json, const ReceiptFields& fields) {
    writeFields(json, fields);
}

void write(Json& json, const ReceiptFieldsOf<QString>& fields) {
    writeFields(json, fields);
}

// Fields are assigned as they are read, so a throw midway leaves the earlier ones already changed.
void read(const Json& object, ReceiptFields& fields) {
    for (const ReceiptField<qint64>& field : receiptFieldTable<qint64>) {
        switch (field.kind) {
        case ReceiptFieldKind::text:
            fields.*field.text = JsonRead::text(object, field.key);
            break;
        case ReceiptFieldKind::weight:
            fields.*field.weight = JsonRead::integer(object, field.key);
            break;
        case ReceiptFieldKind::list:
            fields.*field.list = JsonRead::textList(object, field.key);
            break;
        }
    }
}

} // namespace ReceiptFieldsJson
