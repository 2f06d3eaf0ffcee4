#pragma once

#include "indicator/indicator_decoder.h"

#include <QByteArray>

// Comma-separated text lines (A&D AD-4402 / AD-4403 / AD-4406A data format, CAS CI-150A and CI-170A, Dini
// Argeo DGT4X standard string), one line per reading:
//
//   header 1 (ST stable, US unstable, OL over range, UL under range), ',', header 2 (GS gross, NT net, TR
//   tare), ',', eight characters of weight, a ',' or none, the unit (2 or 3 characters: "kg", " t", " g",
//   " kg"), CR LF or CR alone.
//
// The weight holds a sign or none, blanks before the digits, and a decimal point or comma ("+0012.34",
// "-0000120", "     0.0", "+0012,34"). Out of range its digits may be blanks: the reading is then out of
// range with no weight. Pounds are refused. The line has no check: a line out of this layout is the failed
// frame.
//
// The bytes before the first line end after a new line may be the end of a line begun before it: they are
// dropped uncounted unless they read as a whole line. An LF without a CR before it fails the line it ends. A
// line that grows past longestLine without an end fails. Taking lines allocates nothing once the buffer has
// grown to the line's largest chunk.
class TextLineDecoder final : public IndicatorDecoder {
public:
    static constexpr char lineFeed = 0x0A;
    static constexpr char carriageReturn = 0x0D;
    static constexpr qsizetype longestLine = 64;
    static constexpr qsizetype weightLength = 8;

    TextLineDecoder() = default;

    void append(QByteArrayView chunk) override;
    bool next(Frame& frame) override;
    void clear() override;

    // The reading of one line without its CR or CR LF.
    static Frame decode(QByteArrayView line);

private:
    QByteArray m_pending;
    // Where the bytes not yet taken start in m_pending.
    qsizetype m_start = 0;
    bool m_atLineStart = false;
    // The last byte taken was a CR: an LF first in what follows ends the same line.
    bool m_afterCarriageReturn = false;
    // A line grew past longestLine: what is left of it, up to its end, is dropped.
    bool m_skippingLine = false;
};
