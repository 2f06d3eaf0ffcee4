#pragma once

#include "forms/form_field.h"

// The checks of the driver's fields. Each answers "Алдаа!" for an absent value. Digits are the ASCII
// digits 0-9 only and every pattern ends at the very end of the text: no trailing line break slips through.
// Nothing is trimmed; lengths count UTF-16 code units.

// Exactly eight digits (the phone number).
FieldMessage validateNumber(const FieldValue& value);
// Exactly five digits (the driving licence number).
FieldMessage validatePdl(const FieldValue& value);
// One or more ASCII Latin letters and nothing else (the name).
FieldMessage validateText(const FieldValue& value);
// Ends with two Cyrillic letters (а-я, А-Я, ё, Ё, ө, Ө, ү, Ү) and eight digits; anything may stand before.
FieldMessage validateRegisterNo(const FieldValue& value);
