#pragma once

#include "forms/form_field.h"

// The check of the container and trailer fields, none of which is required: passes an absent value, the
// empty text and a text of exactly `length` UTF-16 code units (any characters, nothing trimmed);
// otherwise "Алдаа!".
FieldCheck lengthCheck(qsizetype length);
