#pragma once

#include "support/test_support.h"

#include <string>

// A reply of a server that stored a receipt: every key a receipt has, with the server's id and times. Its number,
// plate and weights are those of the form driver's valid entries (a reply must be the receipt sent); `receiptNo`
// for a receipt of another number.
inline Json storedReceiptReply(const std::string& receiptNo = "000117") {
    std::string text = R"({"_id": "r1", "contractNo": "C", "receiptNo": "RECEIPT_NO", "receiptDate": "2024-03-05",
        "supplierName": "S", "buyerName": "B", "productName": "P", "routeName": "Rt", "transportName": "T",
        "vehiclePlateNo": "1234УБА", "trailerPlateNumbers": [], "fullWeight": 68400, "unladedWeight": 15200,
        "totalWeight": 53200, "containerNumbers": [], "driverName": "Bat", "driverPhone": "99112233",
        "driverRegisterNo": "УБ90010112", "driverPdlNumber": "40123", "createdAt": "2024-03-05T08:00:00Z",
        "updatedAt": "2024-03-05T08:00:00Z"})";
    const std::string placeholder = "RECEIPT_NO";
    text.replace(text.find(placeholder), placeholder.size(), receiptNo);
    return jsonOf(text);
}
