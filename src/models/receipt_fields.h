#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The eighteen fields of a weighing receipt as the server stores it, in the order of their JSON keys, with
// the weights as integers. The terminal's Receipt and the reference server's stored receipt both hold them.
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
