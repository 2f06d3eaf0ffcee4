#include "indicator/weight_reading.h"

#include <limits>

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
        // Six characters at most on the line; the bound keeps a longer text from overflowing.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace WeightText
