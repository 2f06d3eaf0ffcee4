#pragma once

#include "indicator/indicator_decoder.h"

#include <QByteArray>

// The continuous status-byte protocol (Mettler Toledo's continuous output, which many makers' indicators
// also send). A frame is
//
//   STX, SWA, SWB, SWC, six digits of the displayed weight, six digits of the tare or none, CR, a check
//   byte or none.
//
// The digit fields hold no sign and no point; blanks may stand for leading zeros. Each status byte has bit 5
// set and bit 7 clear (bit 7 is the parity bit on a 7-bit line, which the connection masks).
//
// - SWA bits 0-2 are a code, not a count of decimals: 000 the display is the field with two dummy zeros after
//   it, 001 with one, 010 a whole number, 011 to 111 one to five decimals. Bits 3-4 the display increment;
//   bit 6 clear.
// - SWB bit 0 net; bit 1 negative; bit 2 out of range; bit 3 motion; bit 4 kilograms (clear: pounds, refused);
//   bit 6 not zeroed since power-up.
// - SWC bits 0-2 the unit: 000 the one SWB names, 001 grams, 010 tonnes (any other unit is refused); bit 3
//   the PRINT key pressed; bit 4 expanded display; bit 6 a keyed tare.
//
// The check byte makes the 7-bit sum of STX to CR and itself zero. Whether the line sends one is a line
// setting (CheckBytes): with yes, a frame is taken only with the check byte that completes it, so a frame is
// known whole at the byte after its CR; with no, at its CR, and the bytes up to the next STX are dropped;
// with detect, the byte after CR of the first frames decides: the byte that completes the sum (and is no
// STX) says yes, an STX that does not says no, and detectionFrames agreeing frames in a row make the choice,
// held until clear() (a new line). Until then only a frame with its right check byte is taken; a frame
// followed by an STX is dropped uncounted, nothing having checked it, but for the one that decides no.
//
// An STX straight after another is dropped uncounted (a check byte of 0x02, met while finding the frames);
// an STX later in a frame cuts it short and fails it. Taking frames allocates nothing once the buffer has
// grown to the line's largest chunk.
class StatusByteDecoder final : public IndicatorDecoder {
public:
    static constexpr char startOfText = 0x02;
    static constexpr char carriageReturn = 0x0D;
    // STX, three status bytes, six digits, CR.
    static constexpr qsizetype shortLength = 11;
    // With the six digits of tare.
    static constexpr qsizetype longLength = 17;
    // Agreeing frames in a row that decide whether the line sends check bytes.
    static constexpr int detectionFrames = 3;

    explicit StatusByteDecoder(CheckBytes checkBytes = CheckBytes::detect);

    void append(QByteArrayView chunk) override;
    bool next(Frame& frame) override;
    void clear() override;
    // The setting, or for detect what was found; none while detect has not decided.
    std::optional<bool> sendsCheckBytes() const override { return m_sendsCheckBytes; }

    // The reading of one frame from STX to CR, without its check byte; none when its layout is wrong, it is
    // in pounds or in a unit the terminal does not weigh in.
    static Frame decode(QByteArrayView frame);
    // The check byte that completes a frame from STX to CR.
    static char checkByte(QByteArrayView frame);

private:
    // What the byte after a frame's CR says of the line while detect has not decided.
    void noteDetected(bool checked);

    CheckBytes m_checkBytes;
    std::optional<bool> m_sendsCheckBytes;
    // What the frames in a row said so far, and how many.
    bool m_candidate = false;
    int m_agreeing = 0;
    QByteArray m_pending;
    // Where the bytes not yet taken start in m_pending.
    qsizetype m_start = 0;
};
