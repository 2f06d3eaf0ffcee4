#include "indicator/frame_assembler.h"

namespace {

constexpr qsizetype kSignPosition = 1;
constexpr qsizetype kDigitsPosition = 2;
constexpr qsizetype kDecimalsPosition = 8;
constexpr qsizetype kCheckPosition = 9;
constexpr qsizetype kEndPosition = 11;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of an upper-case hex digit, or -1.
int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<WeightReading> FrameAssembler::decode(QByteArrayView frame) {
    if (frame.size() != frameLength || frame.at(0) != startOfText || frame.at(kEndPosition) != endOfText)
        return std::nullopt;
    unsigned char check = 0;
    for (qsizetype i = kSignPosition; i < kCheckPosition; ++i)
        check ^= static_cast<unsigned char>(frame.at(i));
    const int high = hexValue(frame.at(kCheckPosition));
    const int low = hexValue(frame.at(kCheckPosition + 1));
    if (high < 0 || low < 0 || ((high << 4) | low) != check)
        return std::nullopt;

    const char sign = frame.at(kSignPosition);
    if (sign != '+' && sign != '-')
        return std::nullopt;
    WeightReading reading;
    for (qsizetype i = kDigitsPosition; i < kDigitsPosition + WeightReading::digitCount; ++i) {
        if (!isDigit(frame.at(i)))
            return std::nullopt;
        reading.digits = reading.digits * 10 + (frame.at(i) - '0');
    }
    const char decimals = frame.at(kDecimalsPosition);
    if (!isDigit(decimals) || decimals - '0' > WeightReading::largestDecimals)
        return std::nullopt;
    reading.decimals = static_cast<qint8>(decimals - '0');
    // A minus zero is the scale at zero.
    reading.negative = sign == '-' && reading.digits != 0;
    return reading;
}

void FrameAssembler::append(QByteArrayView chunk) {
    // What was taken goes before the chunk comes; the buffer keeps its capacity.
    m_pending.remove(0, m_start);
    m_start = 0;
    m_pending.append(chunk.data(), chunk.size());
}

bool FrameAssembler::next(Frame& frame) {
    const qsizetype start = m_pending.indexOf(startOfText, m_start);
    if (start < 0) {
        clear();
        return false;
    }
    m_start = start;
    // An STX within the frame's length cuts it short: a byte was lost.
    const qsizetype following = m_pending.indexOf(startOfText, start + 1);
    if (following > 0 && following - start < frameLength) {
        frame = std::nullopt;
        m_start = following;
        return true;
    }
    if (m_pending.size() - start < frameLength)
        return false;
    frame = decode(QByteArrayView(m_pending).sliced(start, frameLength));
    m_start = start + frameLength;
    return true;
}

void FrameAssembler::clear() {
    // Emptied, not freed: the next chunk reuses the buffer.
    m_pending.truncate(0);
    m_start = 0;
}
