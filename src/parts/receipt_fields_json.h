#pragma once

#include "parts/json.h"

#include <QString>
#include <QStringList>

// The eighteen fields that a weighing sent to the server and a receipt stored there have in common, written
// to JSON in the order the server's exchange uses. Shared by the records' writers in parts/.
namespace ReceiptFieldsJson {

inline Json value(const QString& text) {
    return text.toStdString();
}

inline Json value(qint64 number) {
    return number;
}

inline Json value(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& text : texts)
        list.push_back(text.toStdString());
    return list;
}

// A record's weights are written as they are held: JSON integers for a stored receipt, the typed texts of
// digits for a weighing being sent.
template <typename Record> void write(Json& json, const Record& record) {
    json["contractNo"] = value(record.contractNo);
    json["receiptNo"] = value(record.receiptNo);
    json["receiptDate"] = value(record.receiptDate);
    json["supplierName"] = value(record.supplierName);
    json["buyerName"] = value(record.buyerName);
    json["productName"] = value(record.productName);
    json["routeName"] = value(record.routeName);
    json["transportName"] = value(record.transportName);
    json["vehiclePlateNo"] = value(record.vehiclePlateNo);
    json["trailerPlateNumbers"] = value(record.trailerPlateNumbers);
    json["fullWeight"] = value(record.fullWeight);
    json["unladedWeight"] = value(record.unladedWeight);
    json["totalWeight"] = value(record.totalWeight);
    json["containerNumbers"] = value(record.containerNumbers);
    json["driverName"] = value(record.driverName);
    json["driverPhone"] = value(record.driverPhone);
    json["driverRegisterNo"] = value(record.driverRegisterNo);
    json["driverPdlNumber"] = value(record.driverPdlNumber);
}

} // namespace ReceiptFieldsJson
