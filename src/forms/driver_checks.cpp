/*
 * Checks driver fields by pattern and answers either nothing or the one "invalid" message. The two
 * number checks share digitsOfLength() and differ only in the length they pass. Patterns are
 * static, so each is built on first use and then reused.
 */
#include "forms/driver_checks.h"

#include <QRegularExpression>

namespace {
constexpr qsizetype kPhoneLength = 8;
constexpr qsizetype kPdlLength = 5;

// This is a plain search; it covers the whole text only because the patterns passed in are
// anchored at both ends.
bool matchesWhole(const QRegularExpression& pattern, const QString& text) {
    return pattern.match(text).hasMatch();
}

const QRegularExpression& digitsOnly() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    return pattern;
}

FieldMessage digitsOfLength(const FieldValue& value, qsizetype length) {
    // The value is tested for presence before it is read. With length 8, "1234567" fails on its
    // size and "1234567a" on the pattern.
    if (value && value->size() == length && matchesWhole(digitsOnly(), *value))
        return std::nullopt;
    return FormMessages::invalid;
}
} // namespace

FieldMessage validateNumber(const FieldValue& value) {
    return digitsOfLength(value, kPhoneLength);
}

FieldMessage validatePdl(const FieldValue& value) {
    return digitsOfLength(value, kPdlLength);
}

FieldMessage validateText(const FieldValue& value) {
    static const QRegularExpression latinLetters(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z]+")));
    if (value && matchesWhole(latinLetters, *value))
        return std::nullopt;
    return FormMessages::invalid;
}

FieldMessage validateRegisterNo(const FieldValue& value) {
    // No start anchor; `\z` is the very end (`$` would also match before a final line break).
    static const QRegularExpression registerNo(QStringLiteral(
        "[\\x{0430}-\\x{044F}\\x{0410}-\\x{042F}\\x{0451}\\x{0401}\\x{04E9}\\x{04E8}\\x{04AF}\\x{04AE}]{2}"
        "[0-9]{8}\\z"));
    // "АБ12345678" passes, also with text before it; with nine digits it fails, as the eighth
    // character from the end must follow a letter.
    if (value && registerNo.match(*value).hasMatch())
        return std::nullopt;
    return FormMessages::invalid;
}
