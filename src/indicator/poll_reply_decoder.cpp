/*
 * Collects the line's bytes, cuts them at line feeds into fixed-length replies and turns each into
 * a reading or a failed frame. Bytes enter through append and wait in one buffer; the caller then
 * repeats next until it returns false, since one chunk may complete several replies. The layout
 * check in decode uses no buffered state.
 */
#include "indicator/poll_reply_decoder.h"

namespace {

constexpr qsizetype kPollStatusAt = 1;
constexpr qsizetype kPollRangeAt = 2;
constexpr qsizetype kPollBasisAt = 3;
constexpr qsizetype kPollMotionAt = 4;
constexpr qsizetype kPollBlankAt = 5;
constexpr qsizetype kPollWeightAt = 6;
constexpr qsizetype kPollWeightLength = 10;
constexpr qsizetype kPollUnitAt = 16;

} // namespace

IndicatorDecoder::Frame PollReplyDecoder::decode(QByteArrayView reply) {
    // The length is tested first, which keeps every fixed position read below inside the reply.
    if (reply.size() != replyLength || reply.at(0) != lineFeed || reply.at(replyLength - 1) != carriageReturn)
        return std::nullopt;
    const char status = reply.at(kPollStatusAt);
    const char range = reply.at(kPollRangeAt);
    const char basis = reply.at(kPollBasisAt);
    const char motion = reply.at(kPollMotionAt);
    if ((status != 'Z' && status != 'O' && status != 'U' && status != ' ') || range < '1' || range > '9' ||
        (motion != 'M' && motion != ' ') || reply.at(kPollBlankAt) != ' ')
        return std::nullopt;
    const QByteArrayView weight = reply.sliced(kPollWeightAt, kPollWeightLength);
    // Right-aligned: the last character is a digit.
    if (weight.back() < '0' || weight.back() > '9')
        return std::nullopt;
    std::optional<WeightReading> reading = WeightReading::fromDecimalText(weight);
    if (!reading)
        return std::nullopt;
    switch (basis) {
    case 'G':
        reading->basis = WeightBasis::gross;
        break;
    case 'T':
        reading->basis = WeightBasis::tare;
        break;
    case 'N':
        reading->basis = WeightBasis::net;
        break;
    default:
        return std::nullopt;
    }
    const QByteArrayView unit = reply.sliced(kPollUnitAt, 2);
    if (unit == "kg")
        reading->namedUnit = WeightUnit::kilogram;
    else if (unit == "t ")
        reading->namedUnit = WeightUnit::tonne;
    else
        return std::nullopt;
    reading->motion = motion == 'M';
    reading->zero = status == 'Z';
    reading->outOfRange = status == 'O' || status == 'U';
    return reading;
}

void PollReplyDecoder::append(QByteArrayView chunk) {
    m_pending.append(chunk.data(), chunk.size());
}

bool PollReplyDecoder::next(Frame& frame) {
    const qsizetype start = m_pending.indexOf(lineFeed);
    if (start < 0) {
        // Without a line feed no reply can begin in these bytes, so they need not be kept.
        clear();
        return false;
    }
    // From here the reply starts at index 0, so the next line feed's index is also this reply's
    // length.
    m_pending.remove(0, start);
    const qsizetype following = m_pending.indexOf(lineFeed, 1);
    // A line feed at index 12 means a reply of 12 bytes: it fails, and the new one moves to the
    // front. At index 19 the first reply is whole and goes on to decode.
    if (following > 0 && following < replyLength) {
        frame = std::nullopt;
        m_pending.remove(0, following);
        return true;
    }
    if (m_pending.size() < replyLength)
        return false;
    frame = decode(QByteArrayView(m_pending).first(replyLength));
    // All 19 bytes go even when decode refused them, so a bad reply is reported once.
    m_pending.remove(0, replyLength);
    return true;
}

void PollReplyDecoder::clear() {
    m_pending.truncate(0);
}
