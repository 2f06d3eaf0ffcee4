#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>

// The eighteen fields of a weighing receipt, in the order of their JSON keys on the wire. `Weight` is how
// the three weights are held: integers in a receipt the server stored, the typed texts of digits in a
// weighing being sent.
template <typename Weight> struct ReceiptFieldsOf {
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
    Weight fullWeight{};
    Weight unladedWeight{};
    Weight totalWeight{};
    QStringList containerNumbers;
    QString driverName;
    QString driverPhone;
    QString driverRegisterNo;
    QString driverPdlNumber;

    bool operator==(const ReceiptFieldsOf&) const = default;
};

// The fields as the server stores them. The terminal's Receipt and the reference server's stored receipt
// both hold them.
using ReceiptFields = ReceiptFieldsOf<qint64>;

enum class ReceiptFieldKind { text, weight, list };

// One field: its JSON key, its kind, and the member that holds it (the one of its kind; the others are null).
template <typename Weight> struct ReceiptField {
    using Fields = ReceiptFieldsOf<Weight>;

    const char* key;
    ReceiptFieldKind kind;
    QString Fields::*text = nullptr;
    Weight Fields::*weight = nullptr;
    QStringList Fields::*list = nullptr;
};

inline constexpr int receiptFieldCount = 18;

// The one table of the receipt's fields, in wire order. Every reader and writer of the fields (the records'
// JSON mapping, the request body, the reference server's body reader) walks it.
template <typename Weight>
inline constexpr std::array<ReceiptField<Weight>, receiptFieldCount> receiptFieldTable = [] {
    using F = ReceiptFieldsOf<Weight>;
    using K = ReceiptFieldKind;
    return std::array<ReceiptField<Weight>, receiptFieldCount>{{
        {.key = "contractNo", .kind = K::text, .text = &F::contractNo},
        {.key = "receiptNo", .kind = K::text, .text = &F::receiptNo},
        {.key = "receiptDate", .kind = K::text, .text = &F::receiptDate},
        {.key = "supplierName", .kind = K::text, .text = &F::supplierName},
        {.key = "buyerName", .kind = K::text, .text = &F::buyerName},
        {.key = "productName", .kind = K::text, .text = &F::productName},
        {.key = "routeName", .kind = K::text, .text = &F::routeName},
        {.key = "transportName", .kind = K::text, .text = &F::transportName},
        {.key = "vehiclePlateNo", .kind = K::text, .text = &F::vehiclePlateNo},
        {.key = "trailerPlateNumbers", .kind = K::list, .list = &F::trailerPlateNumbers},
        {.key = "fullWeight", .kind = K::weight, .weight = &F::fullWeight},
        {.key = "unladedWeight", .kind = K::weight, .weight = &F::unladedWeight},
        {.key = "totalWeight", .kind = K::weight, .weight = &F::totalWeight},
        {.key = "containerNumbers", .kind = K::list, .list = &F::containerNumbers},
        {.key = "driverName", .kind = K::text, .text = &F::driverName},
        {.key = "driverPhone", .kind = K::text, .text = &F::driverPhone},
        {.key = "driverRegisterNo", .kind = K::text, .text = &F::driverRegisterNo},
        {.key = "driverPdlNumber", .kind = K::text, .text = &F::driverPdlNumber},
    }};
}();
