/*
 * Checks a vehicle's weight text by pattern and its plate by length alone.
 */
#include "forms/vehicle_checks.h"

#include <QRegularExpression>

namespace {
constexpr qsizetype kPlateLength = 7;
}

FieldMessage validateWeight(const FieldValue& value) {
    // Anchoring makes "12a" fail instead of matching its "12"; static compiles the pattern once.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    if (value && digits.match(*value).hasMatch())
        return std::nullopt;
    return FormMessages::invalid;
}

FieldMessage validatePlateNo(const FieldValue& value) {
    if (value && value->size() == kPlateLength)
        return std::nullopt;
    return FormMessages::invalid;
}
