#include "indicator/weight_reading.h"

#include <array>
#include <limits>

namespace {

constexpr std::array<qint64, 12> kPowersOfTen{1,       10,       100,       1000,       10000,       100000,
                                              1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000};

// Milligrams in one of `unit` as a power of ten.
int milligramExponent(WeightUnit unit) {
    switch (unit) {
    case WeightUnit::tonne:
        return 9;
    case WeightUnit::gram:
        return 3;
    case WeightUnit::kilogram:
        break;
    }
    return 6;
}

} // namespace

std::optional<WeightReading> WeightReading::fromDecimalText(QByteArrayView text) {
    qsizetype at = 0;
    while (at < text.size() && text.at(at) == ' ')
        ++at;
    WeightReading reading;
    bool negative = false;
    if (at < text.size() && (text.at(at) == '+' || text.at(at) == '-')) {
        negative = text.at(at) == '-';
        ++at;
    }
    bool point = false;
    bool anyDigit = false;
    int decimals = 0;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const char c = text.at(at);
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        anyDigit = true;
        value = value * 10 + (c - '0');
        // The bound is on the value, not on the count of characters: "0018.000" has seven digits
        // but gives 18000 with three decimals. Testing after each digit also keeps the value far
        // from overflow.
        if (value >= kPowersOfTen.at(digitCount))
            return std::nullopt;
        if (point && ++decimals > largestDecimals)
            return std::nullopt;
    }
    if (!anyDigit)
        return std::nullopt;
    reading.digits = static_cast<qint32>(value);
    reading.decimals = static_cast<qint8>(decimals);
    // A minus zero is the scale at zero.
    reading.negative = negative && value != 0;
    return reading;
}

QString WeightReading::text() const {
    QString shown;
    shown.reserve(digitCount + 2);
    if (negative)
        shown += QLatin1Char('-');
    const QString number = QString::number(digits).rightJustified(digitCount, QLatin1Char('0'));
    if (decimals <= 0)
        return shown + number + QString(-decimals, QLatin1Char('0'));
    return shown + QStringView(number).left(digitCount - decimals) + QLatin1Char('.') +
           QStringView(number).right(decimals);
}

qint64 WeightReading::milligrams(WeightUnit unit) const {
    // A kilogram is 10^6 mg, a tonne 10^9 mg and a gram 10^3 mg; the point takes `decimals` powers of ten
    // off, dummy zeros put them on. A gram reading finer than a milligram is cut to whole milligrams (no
    // decoder gives one).
    const int exponent = milligramExponent(unit) - decimals;
    const qint64 magnitude =
        exponent >= 0 ? qint64(digits) * kPowersOfTen.at(exponent) : qint64(digits) / kPowersOfTen.at(-exponent);
    return negative ? -magnitude : magnitude;
}

std::optional<qint64> WeightReading::wholeKilograms(WeightUnit unit) const {
    const qint64 mg = milligrams(unit);
    // 45.320 t is 45320000000 mg and gives 45320; 45.320 kg leaves a remainder of 320000 mg and
    // gives none.
    if (mg < 0 || mg % WeightReading::milligramsPerKilogram != 0)
        return std::nullopt;
    return mg / WeightReading::milligramsPerKilogram;
}

namespace WeightText {

std::optional<qint64> kilograms(const QString& weightText) {
    qsizetype start = 0;
    while (start < weightText.size() && weightText.at(start) == QLatin1Char(' '))
        ++start;
    if (start == weightText.size())
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = start; i < weightText.size(); ++i) {
        const QChar c = weightText.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // The bound keeps a long typed text from overflowing.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace WeightText
