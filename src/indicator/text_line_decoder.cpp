#include "indicator/text_line_decoder.h"

#include <array>

namespace {

constexpr qsizetype kTextFieldLength = 2;
constexpr qsizetype kTextBasisAt = 3;
constexpr qsizetype kTextValueAt = 6;
constexpr qsizetype kTextUnitAt = kTextValueAt + TextLineDecoder::weightLength;
constexpr qsizetype kShortestUnit = 2;
constexpr qsizetype kLongestUnit = 3;

QByteArrayView trimmedBlanks(QByteArrayView text) {
    while (!text.isEmpty() && text.front() == ' ')
        text = text.sliced(1);
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    return text;
}

// A weight field with no digit at all: what an indicator out of range sends.
bool hasNoDigit(QByteArrayView weight) {
    for (const char c : weight) {
        if (c >= '0' && c <= '9')
            return false;
        if (c != ' ' && c != '+' && c != '-' && c != '.' && c != ',')
            return false;
    }
    return true;
}

} // namespace

IndicatorDecoder::Frame TextLineDecoder::decode(QByteArrayView line) {
    if (line.size() < kTextUnitAt + kShortestUnit || line.at(2) != ',' || line.at(5) != ',')
        return std::nullopt;
    const QByteArrayView status = line.first(kTextFieldLength);
    const QByteArrayView basis = line.sliced(kTextBasisAt, kTextFieldLength);
    const QByteArrayView weight = line.sliced(kTextValueAt, weightLength);
    QByteArrayView unitField = line.sliced(kTextUnitAt);
    // Dini puts a comma before the unit.
    if (unitField.startsWith(','))
        unitField = unitField.sliced(1);
    if (unitField.size() < kShortestUnit || unitField.size() > kLongestUnit)
        return std::nullopt;
    const QByteArrayView unitName = trimmedBlanks(unitField);
    std::optional<WeightUnit> unit;
    if (unitName == "kg")
        unit = WeightUnit::kilogram;
    else if (unitName == "t")
        unit = WeightUnit::tonne;
    else if (unitName == "g")
        unit = WeightUnit::gram;
    else
        return std::nullopt; // pounds, or no unit at all

    const bool outOfRange = status == "OL" || status == "UL";
    if (!outOfRange && status != "ST" && status != "US")
        return std::nullopt;
    std::optional<WeightReading> reading;
    if (outOfRange && hasNoDigit(weight)) {
        reading = WeightReading{};
        reading->noWeight = true;
    } else {
        // A decimal comma reads as the point.
        std::array<char, weightLength> field{};
        for (qsizetype i = 0; i < weightLength; ++i)
            field.at(i) = weight.at(i) == ',' ? '.' : weight.at(i);
        reading = WeightReading::fromDecimalText(QByteArrayView(field.data(), weightLength));
        if (!reading || (unit == WeightUnit::gram && reading->decimals > WeightReading::largestGramDecimals))
            return std::nullopt;
    }
    if (status == "ST")
        reading->motion = false;
    else if (status == "US")
        reading->motion = true;
    reading->outOfRange = outOfRange;
    if (basis == "GS")
        reading->basis = WeightBasis::gross;
    else if (basis == "NT")
        reading->basis = WeightBasis::net;
    else if (basis == "TR")
        reading->basis = WeightBasis::tare;
    else
        return std::nullopt;
    reading->namedUnit = unit;
    return reading;
}

void TextLineDecoder::append(QByteArrayView chunk) {
    // What was taken goes before the chunk comes; the buffer keeps its capacity.
    m_pending.remove(0, m_start);
    m_start = 0;
    m_pending.append(chunk.data(), chunk.size());
}

bool TextLineDecoder::next(Frame& frame) {
    for (;;) {
        if (m_afterCarriageReturn && m_start < m_pending.size()) {
            // CR LF: the LF ends the line its CR ended.
            if (m_pending.at(m_start) == lineFeed)
                ++m_start;
            m_afterCarriageReturn = false;
        }
        const QByteArrayView rest = QByteArrayView(m_pending).sliced(m_start);
        qsizetype end = 0;
        while (end < rest.size() && rest.at(end) != carriageReturn && rest.at(end) != lineFeed)
            ++end;
        if (end == rest.size()) {
            if (rest.size() <= longestLine)
                return false;
            // The rest of the line, up to its end, goes uncounted and is never read as a line.
            m_pending.truncate(0);
            m_start = 0;
            const bool counted = m_atLineStart;
            m_atLineStart = false;
            m_skippingLine = true;
            if (!counted)
                return false;
            frame = std::nullopt;
            return true;
        }
        const bool ended = rest.at(end) == carriageReturn;
        if (m_skippingLine) {
            m_skippingLine = false;
            m_atLineStart = true;
            m_start += end + 1;
            m_afterCarriageReturn = ended;
            continue;
        }
        const bool whole = m_atLineStart;
        m_atLineStart = true;
        const Frame taken = ended ? decode(rest.first(end)) : std::nullopt;
        m_start += end + 1;
        m_afterCarriageReturn = ended;
        // What came before the first line end may be a line's end: it counts only when it reads whole.
        if (!whole && !taken)
            continue;
        frame = taken;
        return true;
    }
}

void TextLineDecoder::clear() {
    m_pending.truncate(0);
    m_start = 0;
    m_atLineStart = false;
    m_afterCarriageReturn = false;
    m_skippingLine = false;
}
