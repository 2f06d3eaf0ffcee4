#include "indicator/status_byte_decoder.h"

#include <algorithm>

namespace {

constexpr qsizetype kStatusA = 1;
constexpr qsizetype kStatusB = 2;
constexpr qsizetype kStatusC = 3;
constexpr qsizetype kWeightAt = 4;
constexpr qsizetype kFieldLength = 6;
constexpr int kPrintableBit = 0x20;
constexpr int kParityBit = 0x80;
constexpr int kCodeMask = 0x07;
// SWA
constexpr int kSwaAlwaysClear = 0x40;
constexpr int kWholeNumberCode = 2;
// SWB
constexpr int kNetBit = 0x01;
constexpr int kNegativeBit = 0x02;
constexpr int kOutOfRangeBit = 0x04;
constexpr int kMotionBit = 0x08;
constexpr int kKilogramBit = 0x10;
constexpr int kPowerUpBit = 0x40;
// SWC
constexpr int kUnitOfSwb = 0;
constexpr int kGramCode = 1;
constexpr int kTonneCode = 2;
constexpr int kPrintBit = 0x08;
constexpr int kExpandedBit = 0x10;
constexpr int kManualTareBit = 0x40;
constexpr int kSevenBits = 0x7F;

bool isStatusByte(char c) {
    const int bits = static_cast<unsigned char>(c);
    return (bits & kPrintableBit) != 0 && (bits & kParityBit) == 0;
}

// Six digits, blanks before them allowed; the value through `value`.
bool readStatusField(QByteArrayView field, qint32& value) {
    qsizetype at = 0;
    while (at < field.size() && field.at(at) == ' ')
        ++at;
    if (at == field.size())
        return false;
    value = 0;
    for (; at < field.size(); ++at) {
        const char c = field.at(at);
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

StatusByteDecoder::StatusByteDecoder(CheckBytes checkBytes) : m_checkBytes(checkBytes) {
    clear();
}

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
    const int a = static_cast<unsigned char>(frame.at(kStatusA));
    const int b = static_cast<unsigned char>(frame.at(kStatusB));
    const int c = static_cast<unsigned char>(frame.at(kStatusC));
    if (!isStatusByte(frame.at(kStatusA)) || !isStatusByte(frame.at(kStatusB)) || !isStatusByte(frame.at(kStatusC)) ||
        (a & kSwaAlwaysClear) != 0)
        return std::nullopt;
    WeightReading reading;
    if (!readStatusField(frame.sliced(kWeightAt, kFieldLength), reading.digits))
        return std::nullopt;
    qint32 tare = 0;
    if (frame.size() == longLength && !readStatusField(frame.sliced(kWeightAt + kFieldLength, kFieldLength), tare))
        return std::nullopt;
    // 000 and 001 are dummy zeros, 010 a whole number, each code above it one more decimal.
    reading.decimals = static_cast<qint8>((a & kCodeMask) - kWholeNumberCode);
    switch (c & kCodeMask) {
    case kUnitOfSwb:
        if ((b & kKilogramBit) == 0)
            return std::nullopt; // pounds
        reading.namedUnit = WeightUnit::kilogram;
        break;
    case kGramCode:
        if (reading.decimals > WeightReading::largestGramDecimals)
            return std::nullopt;
        reading.namedUnit = WeightUnit::gram;
        break;
    case kTonneCode:
        reading.namedUnit = WeightUnit::tonne;
        break;
    default:
        return std::nullopt; // ounces, short tons, custom units
    }
    reading.negative = (b & kNegativeBit) != 0 && reading.digits != 0;
    reading.basis = (b & kNetBit) != 0 ? WeightBasis::net : WeightBasis::gross;
    reading.outOfRange = (b & kOutOfRangeBit) != 0;
    reading.motion = (b & kMotionBit) != 0;
    reading.notZeroedSincePowerUp = (b & kPowerUpBit) != 0;
    reading.printRequest = (c & kPrintBit) != 0;
    reading.expandedDisplay = (c & kExpandedBit) != 0;
    reading.manualTare = (c & kManualTareBit) != 0;
    return reading;
}

void StatusByteDecoder::append(QByteArrayView chunk) {
    // What was taken goes before the chunk comes; the buffer keeps its capacity.
    m_pending.remove(0, m_start);
    m_start = 0;
    m_pending.append(chunk.data(), chunk.size());
}

void StatusByteDecoder::noteDetected(bool checked) {
    if (m_agreeing > 0 && m_candidate != checked)
        m_agreeing = 0;
    m_candidate = checked;
    if (++m_agreeing >= detectionFrames)
        m_sendsCheckBytes = checked;
}

bool StatusByteDecoder::next(Frame& frame) {
    for (;;) {
        const qsizetype start = m_pending.indexOf(startOfText, m_start);
        if (start < 0) {
            // Emptied, not freed; what was decided of the line stays.
            m_pending.truncate(0);
            m_start = 0;
            return false;
        }
        m_start = start;
        const QByteArrayView rest = QByteArrayView(m_pending).sliced(start);
        if (rest.size() < 2)
            return false;
        if (rest.at(1) == startOfText) {
            ++m_start;
            continue;
        }
        const QByteArrayView window = rest.first(std::min(rest.size(), longLength));
        const qsizetype end = window.indexOf(carriageReturn);
        // An STX before the CR cuts the frame short: bytes were lost.
        const qsizetype following = (end < 0 ? window : window.first(end)).indexOf(startOfText, 1);
        if (following > 0) {
            frame = std::nullopt;
            m_start = start + following;
            return true;
        }
        if (end < 0) {
            if (rest.size() < longLength)
                return false;
            // No CR where the long frame ends: it will not end.
            frame = std::nullopt;
            m_start = start + 1;
            return true;
        }
        const QByteArrayView body = rest.first(end + 1);
        if (m_sendsCheckBytes == false) {
            frame = decode(body);
            m_start = start + end + 1;
            return true;
        }
        if (end + 1 >= rest.size())
            return false;
        const char after = rest.at(end + 1);
        const char check = checkByte(body);
        if (m_sendsCheckBytes == true) {
            frame = after == check ? decode(body) : std::nullopt;
            // A lost check byte: the STX after the CR starts the next frame.
            m_start = start + end + (after == startOfText && after != check ? 1 : 2);
            return true;
        }
        // Detecting. A check byte of 0x02 looks like the next STX: the byte after it tells them apart (an
        // STX after a check byte, a status byte after the next frame's STX).
        bool checked = after == check;
        if (checked && after == startOfText) {
            if (end + 2 >= rest.size())
                return false;
            checked = rest.at(end + 2) == startOfText;
        }
        if (checked) {
            noteDetected(true);
            frame = decode(body);
            m_start = start + end + 2;
            return true;
        }
        if (after == startOfText) {
            // Nothing has checked this frame: dropped uncounted, unless it decides that nothing will.
            noteDetected(false);
            m_start = start + end + 1;
            if (m_sendsCheckBytes != false)
                continue;
            frame = decode(body);
            return true;
        }
        // A wrong check byte, or noise after the CR.
        frame = std::nullopt;
        m_start = start + end + 2;
        return true;
    }
}

void StatusByteDecoder::clear() {
    m_pending.truncate(0);
    m_start = 0;
    m_agreeing = 0;
    switch (m_checkBytes) {
    case CheckBytes::yes:
        m_sendsCheckBytes = true;
        break;
    case CheckBytes::no:
        m_sendsCheckBytes = false;
        break;
    case CheckBytes::detect:
        m_sendsCheckBytes.reset();
        break;
    }
}
