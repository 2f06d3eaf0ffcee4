#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// One weighing receipt as the server keeps it: the eighteen fields a terminal sends, in the order of their
// JSON keys, with the weights already turned into integers.
struct ReceiptFields {
    QString contractNo;
    QString receiptNo;
    QString receiptDate;
    QString supplierName;
    QString buyerName;
    QString productName;
    QString routeName;
    QString transportName;
    QString vehiclePlateNo;
    QStringList trailerPlateNumbers;
    qint64 fullWeight = 0;
    qint64 unladedWeight = 0;
    qint64 totalWeight = 0;
    QStringList containerNumbers;
    QString driverName;
    QString driverPhone;
    QString driverRegisterNo;
    QString driverPdlNumber;

    bool operator==(const ReceiptFields&) const = default;
};

// A receipt as stored: its identifier and the two moments the server set, ISO 8601 in UTC.
struct StoredReceipt {
    QString id;
    ReceiptFields fields;
    QString createdAt;
    QString updatedAt;
};
