#include "models/scale_body.h"

#include "parts/receipt_fields_json.h"

namespace {

constexpr int kTrailerCount = 2;
constexpr int kContainerCount = 4;

QString required(const FormValues& values, const char* key) {
    const auto found = values.constFind(QString::fromLatin1(key));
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
        if (first && second)
            numbers.append(*first + *second);
    }
    return numbers;
}

ScaleBody ScaleBody::fromForm(const FormValues& values) {
    ScaleBody body;
    body.contractNo = required(values, "contractNo");
    body.receiptNo = required(values, "receiptNo");
    body.receiptDate = required(values, "receiptDate");
    body.supplierName = required(values, "supplierName");
    body.buyerName = required(values, "buyerName");
    body.productName = required(values, "productName");
    body.routeName = required(values, "routeName");
    body.transportName = required(values, "transportName");
    body.vehiclePlateNo = required(values, "vehiclePlateNo");
    body.trailerPlateNumbers = trailerPlateNumbersFrom(values);
    body.fullWeight = required(values, "fullWeight");
    body.unladedWeight = required(values, "unladedWeight");
    body.totalWeight = required(values, "totalWeight");
    body.containerNumbers = containerNumbersFrom(values);
    body.driverName = required(values, "driverName");
    body.driverPhone = required(values, "driverPhone");
    body.driverRegisterNo = required(values, "driverRegisterNo");
    body.driverPdlNumber = required(values, "driverPdlNumber");
    return body;
}

Json ScaleBody::toJson() const {
    Json json = Json::object();
    ReceiptFieldsJson::write(json, *this);
    return json;
}
