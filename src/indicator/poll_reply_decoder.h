#pragma once

#include "indicator/indicator_decoder.h"

#include <QByteArray>

// The SMA serial protocol (SCP-01 style: Cardinal 190, Sartorius PR 5211 / PR 5220, Minebea PR 5215,
// Fairbanks FB2550 DAT, BTEK T419S). The terminal writes LF "W" CR every pollPeriod, and the indicator
// answers with its weight now, 20 bytes:
//
//   LF, s ('Z' centre of zero, 'O' over capacity, 'U' under capacity, 'E' zero error, 'I' initial zero
//   error, 'T' tare error, ' '), r (range, '1' to '8'), n ('G' gross, 'T' tare, 'N' net; 'g', 'n' the same
//   in high resolution), m ('M' in motion or ' '), f (' '), ten characters of right-aligned weight with its
//   sign and point ("   -45.320"), three of unit ("kg ", "t  ", "g  "), CR.
//
// With E, I or T the weight is dashes, and LF '?' CR (a command not recognised) or LF '!' CR (a
// communication error) stands for a whole reply: each is a reading with no weight, no line noise. Pounds are
// refused. The answer has no check: one out of this layout is the failed frame. Each answer starts at an LF,
// so bytes before one are dropped, and an answer that the next LF cuts short fails. Taking answers allocates
// nothing once the buffer has grown to the line's largest chunk.
class PollReplyDecoder final : public IndicatorDecoder {
public:
    static constexpr char lineFeed = 0x0A;
    static constexpr char carriageReturn = 0x0D;
    static constexpr qsizetype replyLength = 20;
    // LF '?' CR and LF '!' CR.
    static constexpr qsizetype shortReplyLength = 3;
    static constexpr std::chrono::milliseconds period{100};

    PollReplyDecoder() = default;

    void append(QByteArrayView chunk) override;
    bool next(Frame& frame) override;
    void clear() override;
    QByteArray pollRequest() const override { return QByteArrayLiteral("\nW\r"); }
    std::chrono::milliseconds pollPeriod() const override { return period; }

    // One reply from its LF to its CR: a full one or a short '?' or '!'.
    static Frame decode(QByteArrayView reply);

private:
    QByteArray m_pending;
    // Where the bytes not yet taken start in m_pending.
    qsizetype m_start = 0;
};
