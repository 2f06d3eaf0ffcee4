#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// A form field's value: absent until a text control first holds text, then the whole untrimmed text.
using FieldValue = std::optional<QString>;
// What a check answers: nothing when the value passes, otherwise the message shown under the field.
using FieldMessage = std::optional<QString>;
using FieldCheck = std::function<FieldMessage(const FieldValue& value)>;
// A field's checks in the order they run; the first message wins.
using FieldValidator = std::vector<FieldCheck>;

namespace FormMessages {
inline const QString required = QStringLiteral("Заавал бөглөнө үү.");
inline const QString invalid = QStringLiteral("Алдаа!");
} // namespace FormMessages

// Runs `validator`'s checks in order and answers the first message, or nothing when all pass.
FieldMessage firstMessage(const FieldValidator& validator, const FieldValue& value);

// The required check every form shares: fails for an absent value and for a text that is empty once
// leading and trailing white space is left out (the value itself is never trimmed).
FieldMessage requiredCheck(const FieldValue& value);
