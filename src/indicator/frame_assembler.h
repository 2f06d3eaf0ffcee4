#pragma once

#include "indicator/indicator_decoder.h"
#include "indicator/weight_reading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Cuts the scale indicator's byte stream into frames and checks each one whole. A frame is 12 bytes:
//
//   STX (0x02), sign '+' or '-', six digits, one digit of decimal places (0 to 5), two upper-case hex
//   digits of the XOR of bytes 1 to 8 (the sign to the decimal places), ETX (0x03).
//
// Each frame starts at an STX, so the stream is followed through a line opened in the middle of a frame,
// a lost byte or noise between frames: bytes before an STX are dropped, and a frame that the next STX cuts
// short counts as a failed frame. Bytes without any STX are never taken as frames (nothing could check
// them). Taking frames allocates nothing once the buffer has grown to the line's largest chunk.
class FrameAssembler final : public IndicatorDecoder {
public:
    static constexpr qsizetype frameLength = 12;
    static constexpr char startOfText = 0x02;
    static constexpr char endOfText = 0x03;

    FrameAssembler() = default;

    // A frame fails its check on its end byte, its check digits or its layout.
    void append(QByteArrayView chunk) override;
    bool next(Frame& frame) override;
    void clear() override;
    // The bytes that may still start a frame.
    QByteArrayView pending() const { return QByteArrayView(m_pending).sliced(m_start); }

    // The reading of one 12-byte frame, or none when any part of it is wrong.
    static std::optional<WeightReading> decode(QByteArrayView frame);

private:
    QByteArray m_pending;
    // Where the bytes not yet taken start in m_pending.
    qsizetype m_start = 0;
};
