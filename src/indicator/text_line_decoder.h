#pragma once

#include "indicator/indicator_decoder.h"

#include <QByteArray>

// The text protocol: one line per reading, "ST,GS,+0018.000kg" CR LF. The first field is ST (stable), US
// (in motion) or OL (overload), the second GS (gross) or NT (net), then the signed weight with its point and
// its unit, "kg" or "t". The line has no check: a line out of this layout is the failed frame.
//
// The bytes before the first LF after a new line may be the end of a line begun before it: they are dropped
// uncounted unless they read as a whole line. A line that grows past longestLine without an LF fails.
class TextLineDecoder final : public IndicatorDecoder {
public:
    static constexpr char lineFeed = 0x0A;
    static constexpr char carriageReturn = 0x0D;
    static constexpr qsizetype longestLine = 64;

    TextLineDecoder() = default;

    void append(QByteArrayView chunk) override;
    bool next(Frame& frame) override;
    void clear() override;

    // The reading of one line without its CR LF.
    static Frame decode(QByteArrayView line);

private:
    QByteArray m_pending;
    bool m_atLineStart = false;
};
