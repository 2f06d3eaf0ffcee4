/*
 * Returns a closure holding its own copy of `length`, usable after the call.
 */
#include "forms/length_check.h"

FieldCheck lengthCheck(qsizetype length) {
    return [length](const FieldValue& value) -> FieldMessage {
        if (!value || value->isEmpty() || value->size() == length)
            return std::nullopt;
        return FormMessages::invalid;
    };
}
