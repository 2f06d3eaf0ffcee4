/*
 * Runs a field's list of checks and supplies the check for required fields. An empty list passes.
 */
#include "forms/form_field.h"

FieldMessage firstMessage(const FieldValidator& validator, const FieldValue& value) {
    for (const FieldCheck& check : validator) {
        // Tests whether there is a message, not its wording, so even an empty message would count
        // as a failure.
        if (FieldMessage message = check(value))
            return message;
    }
    return std::nullopt;
}

FieldMessage requiredCheck(const FieldValue& value) {
    if (!value || value->trimmed().isEmpty())
        return FormMessages::required;
    return std::nullopt;
}
