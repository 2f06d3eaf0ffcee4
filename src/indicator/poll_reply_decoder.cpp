/*
 * Cuts a byte stream into poll replies and turns each into a weight, a reading without weight, or
 * a failed frame. Chunks may split replies anywhere: append stores them, and next is called until
 * it returns false, which means more bytes are needed. next finds where a reply starts and ends,
 * then decode judges its contents; m_start marks how far the buffer has been consumed.
 */
#include "indicator/poll_reply_decoder.h"

#include <algorithm>

namespace {

// Offsets count from the LF at 0. The fields adjoin: the weight fills 6 to 15, the unit 16 to 18,
// and the CR sits at 19, which makes replyLength 20.
constexpr qsizetype kPollStatusAt = 1;
constexpr qsizetype kPollRangeAt = 2;
constexpr qsizetype kPollBasisAt = 3;
constexpr qsizetype kPollMotionAt = 4;
constexpr qsizetype kPollReservedAt = 5;
constexpr qsizetype kPollWeightAt = 6;
constexpr qsizetype kPollWeightLength = 10;
constexpr qsizetype kPollUnitAt = 16;
constexpr qsizetype kPollUnitLength = 3;

// Dashes, blanks allowed around them: the weight of a reply with an error status.
bool isDashes(QByteArrayView weight) {
    // An all-blank field has no dash and so is refused, as is "-5", whose digit is neither dash
    // nor blank.
    bool dash = false;
    for (const char c : weight) {
        if (c == '-')
            dash = true;
        else if (c != ' ')
            return false;
    }
    return dash;
}

} // namespace

IndicatorDecoder::Frame PollReplyDecoder::decode(QByteArrayView reply) {
    // The size is tested first because at() needs an index inside the view.
    if (reply.size() == shortReplyLength && reply.at(0) == lineFeed && reply.at(2) == carriageReturn &&
        (reply.at(1) == '?' || reply.at(1) == '!')) {
        WeightReading fault;
        fault.noWeight = true;
        return fault;
    }
    if (reply.size() != replyLength || reply.at(0) != lineFeed || reply.at(replyLength - 1) != carriageReturn)
        return std::nullopt;
    const char status = reply.at(kPollStatusAt);
    const char range = reply.at(kPollRangeAt);
    const char motion = reply.at(kPollMotionAt);
    // The range digit is checked but not passed on in the reading.
    if (range < '1' || range > '8' || (motion != 'M' && motion != ' ') || reply.at(kPollReservedAt) != ' ')
        return std::nullopt;
    // 'T' here is a tare error; the same letter at kPollBasisAt means a tare weight.
    const bool error = status == 'E' || status == 'I' || status == 'T';
    if (!error && status != 'Z' && status != 'O' && status != 'U' && status != ' ')
        return std::nullopt;
    const QByteArrayView weight = reply.sliced(kPollWeightAt, kPollWeightLength);
    std::optional<WeightReading> reading;
    // An error status with digits, or a normal status with dashes, contradicts itself and fails. A
    // reply with dashes must still have a valid basis and unit below.
    if (error) {
        if (!isDashes(weight))
            return std::nullopt;
        reading = WeightReading{};
        reading->noWeight = true;
    } else {
        // Right-aligned: the last character is a digit.
        if (weight.back() < '0' || weight.back() > '9')
            return std::nullopt;
        reading = WeightReading::fromDecimalText(weight);
        if (!reading)
            return std::nullopt;
    }
    switch (reply.at(kPollBasisAt)) {
    case 'G':
    case 'g':
        reading->basis = WeightBasis::gross;
        break;
    case 'T':
        reading->basis = WeightBasis::tare;
        break;
    case 'N':
    case 'n':
        reading->basis = WeightBasis::net;
        break;
    default:
        return std::nullopt;
    }
    const QByteArrayView unit = reply.sliced(kPollUnitAt, kPollUnitLength);
    if (unit == "kg ")
        reading->namedUnit = WeightUnit::kilogram;
    else if (unit == "t  ")
        reading->namedUnit = WeightUnit::tonne;
    else if (unit == "g  " && reading->decimals <= WeightReading::largestGramDecimals)
        reading->namedUnit = WeightUnit::gram;
    else
        return std::nullopt; // pounds, ounces, or no unit
    reading->motion = motion == 'M';
    reading->zero = status == 'Z';
    reading->outOfRange = status == 'O' || status == 'U';
    return reading;
}

void PollReplyDecoder::append(QByteArrayView chunk) {
    // What was taken goes before the chunk comes; the buffer keeps its capacity.
    m_pending.remove(0, m_start);
    // Must follow the removal, since the offset counted the bytes just removed.
    m_start = 0;
    m_pending.append(chunk.data(), chunk.size());
}

bool PollReplyDecoder::next(Frame& frame) {
    const qsizetype start = m_pending.indexOf(lineFeed, m_start);
    if (start < 0) {
        // Without an LF nothing left can begin a reply, so noise is dropped here instead of piling
        // up.
        clear();
        return false;
    }
    m_start = start;
    const QByteArrayView rest = QByteArrayView(m_pending).sliced(start);
    // LF '?' CR, LF '!' CR.
    if (rest.size() >= shortReplyLength && (rest.at(1) == '?' || rest.at(1) == '!') && rest.at(2) == carriageReturn) {
        frame = decode(rest.first(shortReplyLength));
        m_start += shortReplyLength;
        return true;
    }
    // The search begins at 1 to skip the reply's own LF. If another comes at 6, the first six
    // bytes count as one failed frame and the next call starts at the new LF, so the reply behind
    // it is not lost.
    const qsizetype following = rest.first(std::min(rest.size(), replyLength)).indexOf(lineFeed, 1);
    if (following > 0) {
        frame = std::nullopt;
        m_start += following;
        return true;
    }
    // An unfinished reply stays in the buffer with m_start on its LF, and `frame` is left
    // unchanged.
    if (rest.size() < replyLength)
        return false;
    frame = decode(rest.first(replyLength));
    m_start += replyLength;
    return true;
}

void PollReplyDecoder::clear() {
    m_pending.truncate(0);
    m_start = 0;
}
