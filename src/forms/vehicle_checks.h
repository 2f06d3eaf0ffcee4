#pragma once

#include "forms/form_field.h"

// The checks of the vehicle's fields. Each answers "Алдаа!" for an absent value; nothing is trimmed.

// One or more ASCII digits 0-9 and nothing else; no upper limit on the length.
FieldMessage validateWeight(const FieldValue& value);
// Exactly seven UTF-16 code units, whatever they are (the plate number).
FieldMessage validatePlateNo(const FieldValue& value);
