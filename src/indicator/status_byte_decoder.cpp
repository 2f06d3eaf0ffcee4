/*
 * Cuts the byte stream into frames that run from STX to CR, with or without a check byte after
 * them, and decodes the status bits and the weight. The caller appends chunks and repeats next
 * until it returns false; next finds the frame's bounds and settles the check, and decode then
 * judges the layout alone. Damaged input yields a failed frame and is dropped up to a point where
 * the search can resume.
 */
#include "indicator/status_byte_decoder.h"

namespace {

constexpr qsizetype kStatusA = 1;
constexpr qsizetype kStatusB = 2;
constexpr qsizetype kStatusC = 3;
constexpr qsizetype kWeightAt = 4;
constexpr qsizetype kFieldLength = 6;
constexpr char kPrintableBit = 0x20;
constexpr char kDecimalsMask = 0x07;
constexpr char kNetBit = 0x01;
constexpr char kNegativeBit = 0x02;
constexpr char kOutOfRangeBit = 0x04;
constexpr char kMotionBit = 0x08;
constexpr char kKilogramBit = 0x10;
constexpr int kSevenBits = 0x7F;

bool statusByteIsPrintable(char c) {
    // Bytes below 0x20 lack this bit, so a control character in a status position is refused; the
    // cast matters where char is signed.
    return (c & kPrintableBit) != 0 && static_cast<unsigned char>(c) < 0x80;
}

// Six digits, blanks before them allowed.
bool statusByteFieldIsNumber(QByteArrayView field) {
    qsizetype at = 0;
    while (at < field.size() && field.at(at) == ' ')
        ++at;
    if (at == field.size())
        return false;
    for (; at < field.size(); ++at) {
        if (field.at(at) < '0' || field.at(at) > '9')
            return false;
    }
    return true;
}

} // namespace

char StatusByteDecoder::checkByte(QByteArrayView frame) {
    int sum = 0;
    for (const char c : frame)
        sum += static_cast<unsigned char>(c);
    // Chosen so that the sum plus the check is a multiple of 128: a sum of 300 gives 84, and 384
    // is 3 * 128.
    return static_cast<char>(-sum & kSevenBits);
}

IndicatorDecoder::Frame StatusByteDecoder::decode(QByteArrayView frame) {
    if ((frame.size() != shortLength && frame.size() != longLength) || frame.at(0) != startOfText ||
        frame.at(frame.size() - 1) != carriageReturn)
        return std::nullopt;
    const char a = frame.at(kStatusA);
    const char b = frame.at(kStatusB);
    if (!statusByteIsPrintable(a) || !statusByteIsPrintable(b) || !statusByteIsPrintable(frame.at(kStatusC)))
        return std::nullopt;
    const int decimals = a & kDecimalsMask;
    // A clear kilogram bit fails the frame, which is why the unit can be set without a further
    // test below.
    if (decimals > WeightReading::largestDecimals || (b & kKilogramBit) == 0)
        return std::nullopt;
    const QByteArrayView weight = frame.sliced(kWeightAt, kFieldLength);
    if (!statusByteFieldIsNumber(weight))
        return std::nullopt;
    // The second field is checked for its form alone; its value does not enter the reading.
    if (frame.size() == longLength && !statusByteFieldIsNumber(frame.sliced(kWeightAt + kFieldLength, kFieldLength)))
        return std::nullopt;
    std::optional<WeightReading> reading = WeightReading::fromDecimalText(weight);
    if (!reading)
        return std::nullopt;
    // The field is blanks and digits with no point, so the decimals come from the status byte:
    // 0x23 gives 3.
    reading->decimals = static_cast<qint8>(decimals);
    // A zero weight is not marked negative even when the sign bit is set.
    reading->negative = (b & kNegativeBit) != 0 && reading->digits != 0;
    reading->basis = (b & kNetBit) != 0 ? WeightBasis::net : WeightBasis::gross;
    reading->outOfRange = (b & kOutOfRangeBit) != 0;
    reading->motion = (b & kMotionBit) != 0;
    reading->namedUnit = WeightUnit::kilogram;
    return reading;
}

void StatusByteDecoder::append(QByteArrayView chunk) {
    m_pending.append(chunk.data(), chunk.size());
}

bool StatusByteDecoder::next(Frame& frame) {
    const qsizetype start = m_pending.indexOf(startOfText);
    if (start < 0) {
        clear();
        return false;
    }
    m_pending.remove(0, start);
    const qsizetype end = m_pending.indexOf(carriageReturn);
    // An STX before the CR cuts the frame short: bytes were lost.
    const qsizetype following = m_pending.indexOf(startOfText, 1);
    if (following > 0 && (end < 0 || following < end)) {
        frame = std::nullopt;
        m_pending.remove(0, following);
        return true;
    }
    if (end < 0) {
        if (m_pending.size() < longLength)
            return false;
        // No CR where the long frame ends: it will not end.
        frame = std::nullopt;
        // No other STX is in the buffer at this point, so dropping this one makes the next call
        // clear the rest.
        m_pending.remove(0, 1);
        return true;
    }
    // The byte after the CR tells whether the frame has a check, so a frame without one comes out
    // when the next frame's STX arrives.
    if (end + 1 >= m_pending.size())
        return false;
    const QByteArrayView body = QByteArrayView(m_pending).first(end + 1);
    const char after = m_pending.at(end + 1);
    // Compared before the STX test because a correct check byte may itself have the value of STX.
    if (after == checkByte(body)) {
        frame = decode(body);
        m_pending.remove(0, end + 2);
    } else if (after == startOfText) {
        frame = decode(body);
        // The STX stays in the buffer as the start of the next frame; the branch above also
        // removes the check byte.
        m_pending.remove(0, end + 1);
    } else {
        frame = std::nullopt;
        m_pending.remove(0, end + 2);
    }
    return true;
}

void StatusByteDecoder::clear() {
    m_pending.truncate(0);
}
