/*
 * Cuts the received bytes into lines at each LF and turns a line into a weight reading or a failed
 * frame. append() adds to m_pending; next() takes at most one frame off its front and returns
 * false when it needs more bytes, so a caller repeats it until then. m_atLineStart carries over
 * between calls whether the pending bytes are known to begin a line.
 */
#include "indicator/text_line_decoder.h"

namespace {

constexpr qsizetype kTextFieldLength = 2;
constexpr qsizetype kTextValueAt = 6;

} // namespace

IndicatorDecoder::Frame TextLineDecoder::decode(QByteArrayView line) {
    // In "ST,GS,+0018.000kg" the commas stand at 2 and 5 and the weight begins at 6. The length is
    // tested first, so the fixed positions exist when they are read.
    if (line.size() <= kTextValueAt || line.at(2) != ',' || line.at(5) != ',')
        return std::nullopt;
    const QByteArrayView status = line.first(kTextFieldLength);
    const QByteArrayView basis = line.sliced(3, kTextFieldLength);
    QByteArrayView value = line.sliced(kTextValueAt);
    std::optional<WeightUnit> unit;
    if (value.endsWith("kg")) {
        unit = WeightUnit::kilogram;
        value.chop(2);
    } else if (value.endsWith("t")) {
        unit = WeightUnit::tonne;
        value.chop(1);
    } else {
        return std::nullopt;
    }
    // The weight is written with its sign.
    if (value.isEmpty() || (value.at(0) != '+' && value.at(0) != '-'))
        return std::nullopt;
    std::optional<WeightReading> reading = WeightReading::fromDecimalText(value);
    if (!reading)
        return std::nullopt;
    if (status == "ST")
        reading->motion = false;
    else if (status == "US")
        reading->motion = true;
    else if (status == "OL")
        reading->outOfRange = true;
    else
        return std::nullopt;
    if (basis == "GS")
        reading->basis = WeightBasis::gross;
    else if (basis == "NT")
        reading->basis = WeightBasis::net;
    else
        return std::nullopt;
    reading->namedUnit = unit;
    return reading;
}

void TextLineDecoder::append(QByteArrayView chunk) {
    m_pending.append(chunk.data(), chunk.size());
}

bool TextLineDecoder::next(Frame& frame) {
    for (;;) {
        const qsizetype end = m_pending.indexOf(lineFeed);
        if (end < 0) {
            if (m_pending.size() <= longestLine)
                return false;
            // The rest of the line, up to its LF, goes uncounted.
            m_pending.truncate(0);
            // One overlong line gives one failed frame: with the flag now false, further overflows
            // of the same line and its unreadable tail are passed over in silence.
            const bool counted = m_atLineStart;
            m_atLineStart = false;
            if (!counted)
                return false;
            frame = std::nullopt;
            return true;
        }
        QByteArrayView line = QByteArrayView(m_pending).first(end);
        const bool whole = m_atLineStart;
        m_atLineStart = true;
        // The line is a view into m_pending, so it must be decoded before remove() shifts those
        // bytes.
        Frame taken = line.endsWith(carriageReturn) ? decode(line.chopped(1)) : std::nullopt;
        m_pending.remove(0, end + 1);
        // What came before the first LF may be a line's end: it counts only when it reads whole.
        if (!whole && !taken)
            continue;
        frame = taken;
        return true;
    }
}

void TextLineDecoder::clear() {
    m_pending.truncate(0);
    m_atLineStart = false;
}
