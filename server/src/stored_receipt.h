#pragma once

#include "models/receipt_fields.h"

#include <QString>

// A receipt as stored: its identifier and the two moments the server set, ISO 8601 in UTC.
struct StoredReceipt {
    QString id;
    ReceiptFields fields;
    QString createdAt;
    QString updatedAt;
};
