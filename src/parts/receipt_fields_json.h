#pragma once

#include "models/receipt_fields.h"
#include "parts/json.h"

// The JSON form of the receipt's eighteen fields, walked from the one field table in wire order.
namespace ReceiptFieldsJson {

// The eighteen keys in field order: texts, the weights as JSON integers, the two lists as arrays of texts.
void write(Json& json, const ReceiptFields& fields);
// The same with the weights as the typed texts of digits, as a weighing is sent.
void write(Json& json, const ReceiptFieldsOf<QString>& fields);

// Strict: every key present with its kind, the weights JSON integers in 64 signed bits. Throws TypeFailure
// naming the first key at fault, in field order.
void read(const Json& object, ReceiptFields& fields);

} // namespace ReceiptFieldsJson
