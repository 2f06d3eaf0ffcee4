#pragma once

#include "indicator/indicator_decoder.h"

#include <QByteArray>

// The continuous status-byte protocol. A frame is
//
//   STX, SWA, SWB, SWC, six digits of weight, six digits of tare or none, CR, a check byte or none.
//
// The status bytes are sent with bit 5 set so that they print. SWA bits 0 to 2: the digits behind the
// point (0 to 5). SWB bit 0: net; bit 1: negative; bit 2: out of range; bit 3: in motion; bit 4: kg (else
// lb). SWC carries nothing the terminal uses. The check byte makes the 7-bit sum of STX to CR and itself
// zero.
//
// Whether a check byte follows CR is told by the byte after CR: one that completes the sum is the check, an
// STX starts the next frame (this frame had none), anything else is a check that failed. So a frame is
// taken once the byte after its CR has come.
class StatusByteDecoder final : public IndicatorDecoder {
public:
    static constexpr char startOfText = 0x02;
    static constexpr char carriageReturn = 0x0D;
    // STX, three status bytes, six digits, CR.
    static constexpr qsizetype shortLength = 11;
    // With the six digits of tare.
    static constexpr qsizetype longLength = 17;

    StatusByteDecoder() = default;

    void append(QByteArrayView chunk) override;
    bool next(Frame& frame) override;
    void clear() override;

    // The reading of one frame from STX to CR, without its check byte; none when its layout is wrong or it
    // is in pounds (the terminal weighs in kilograms).
    static Frame decode(QByteArrayView frame);
    // The check byte that completes a frame from STX to CR.
    static char checkByte(QByteArrayView frame);

private:
    QByteArray m_pending;
};
