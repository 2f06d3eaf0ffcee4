#pragma once

#include "indicator/indicator_decoder.h"

#include <QByteArray>

// The poll protocol: the terminal writes "W" CR every pollPeriod, and the indicator answers with its weight
// now, 19 bytes:
//
//   LF, status ('Z' centre of zero, 'O' over range, 'U' under range, ' '), range digit, 'G' gross, 'T' tare
//   or 'N' net, 'M' in motion or ' ', ' ', ten characters of right-aligned signed weight with its point
//   ("   -45.320"), the unit ("kg" or "t "), CR.
//
// The answer has no check: one out of this layout is the failed frame. Each answer starts at an LF, so bytes
// before one are dropped, and an answer that the next LF cuts short fails.
class PollReplyDecoder final : public IndicatorDecoder {
public:
    static constexpr char lineFeed = 0x0A;
    static constexpr char carriageReturn = 0x0D;
    static constexpr qsizetype replyLength = 19;
    static constexpr std::chrono::milliseconds period{100};

    PollReplyDecoder() = default;

    void append(QByteArrayView chunk) override;
    bool next(Frame& frame) override;
    void clear() override;
    QByteArray pollRequest() const override { return QByteArrayLiteral("W\r"); }
    std::chrono::milliseconds pollPeriod() const override { return period; }

    static Frame decode(QByteArrayView reply);

private:
    QByteArray m_pending;
};
