/*
 * Builds the body of a weighing from form values and writes it as JSON. It walks the same field
 * table as receipts do, but with weights kept as texts, so no number is parsed here. Texts and
 * weights must be present, while the two lists are gathered from numbered form keys and may end up
 * empty.
 */
#include "models/scale_body.h"

#include "parts/receipt_fields_json.h"

#include <nlohmann/json.hpp>

namespace {

constexpr int kTrailerCount = 2;
constexpr int kContainerCount = 4;

QString required(const FormValues& values, const char* key) {
    const auto found = values.constFind(QString::fromLatin1(key));
    // A missing key and a key without a value fail alike; an empty text passes, since only
    // presence is tested.
    if (found == values.constEnd() || !found.value())
        throw TypeFailure(key, "a text", JsonRead::absent);
    return *found.value();
}

std::optional<QString> optional(const FormValues& values, const QString& key) {
    return values.value(key, std::nullopt);
}

} // namespace

QStringList ScaleBody::trailerPlateNumbersFrom(const FormValues& values) {
    QStringList plates;
    for (int i = 0; i < kTrailerCount; ++i) {
        // Absent plates leave no gap: with only trailerPlateNumber_1 present, the list holds that
        // one plate at index 0.
        if (const std::optional<QString> plate = optional(values, QStringLiteral("trailerPlateNumber_%1").arg(i)))
            plates.append(*plate);
    }
    return plates;
}

QStringList ScaleBody::containerNumbersFrom(const FormValues& values) {
    QStringList numbers;
    for (int i = 0; i < kContainerCount; ++i) {
        const std::optional<QString> first = optional(values, QStringLiteral("containerNumber_%1_4").arg(i));
        const std::optional<QString> second = optional(values, QStringLiteral("containerNumber_%1_7").arg(i));
        // Both parts are needed: "AB" and "12" give "AB12", while a container with one part is
        // left out without a failure.
        if (first && second)
            numbers.append(*first + *second);
    }
    return numbers;
}

ScaleBody ScaleBody::fromForm(const FormValues& values) {
    ScaleBody body;
    for (const ReceiptField<QString>& field : receiptFieldTable<QString>) {
        switch (field.kind) {
        case ReceiptFieldKind::text:
            body.*field.text = required(values, field.key);
            break;
        case ReceiptFieldKind::weight:
            body.*field.weight = required(values, field.key);
            break;
        // The kind does not tell the two lists apart, so the member pointer does. Another list in
        // the table would land in the container branch.
        case ReceiptFieldKind::list:
            // The lists gather the numbered fields of the trailer and container cards.
            body.*field.list = field.list == &ScaleBody::trailerPlateNumbers ? trailerPlateNumbersFrom(values)
                                                                             : containerNumbersFrom(values);
            break;
        }
    }
    return body;
}

Json ScaleBody::toJson() const {
    Json json = Json::object();
    ReceiptFieldsJson::write(json, *this);
    return json;
}
