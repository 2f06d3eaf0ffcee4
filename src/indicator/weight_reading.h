#pragma once

#include <QByteArrayView>
#include <QMetaType>
#include <QString>
#include <QtGlobal>
#include <optional>

// Whether the weight on the panel is the scale's weight now.
enum class WeightState {
    live,   // a frame came within the stale limit
    faulty, // frames come, but more than one in ten of the last few seconds failed its check
    stale,  // the port is open, but no frame came within the stale limit
    lost    // no port saved, the port cannot be opened, or the line reported an error
};

// What the indicator's number is in: the preference `indicatorUnit` says kilograms or tonnes; a frame may name
// grams (a small platform's indicator). Pounds are never read: the terminal weighs in kilograms and tonnes.
enum class WeightUnit { kilogram, tonne, gram };

// Which weight the indicator shows: the load on the platform, the load less a tare taken on the indicator,
// or the tare itself.
enum class WeightBasis : quint8 { gross, net, tare };

// One checked frame's weight, as the indicator sent it: six digits, the number of them behind the decimal
// point, and the sign; and what the indicator says of the load, where its protocol carries it.
//
// `decimals` below zero are dummy zeros: the indicator's display is the digits with that many zeros after
// them (a status-byte indicator that counts in tens or hundreds sends "004532" for 453 200 with two).
struct WeightReading {
    static constexpr int digitCount = 6;
    // The indicator's point is never in front of every digit.
    static constexpr int largestDecimals = digitCount - 1;
    // Two dummy zeros at most (the display is the digits x 100).
    static constexpr int largestDummyZeros = 2;
    // A gram reading is exact in milligrams up to three decimals; a decoder refuses one finer.
    static constexpr int largestGramDecimals = 3;
    static constexpr qint64 milligramsPerKilogram = 1000000;

    qint32 digits = 0;  // 0 to 999999
    qint8 decimals = 0; // -largestDummyZeros to largestDecimals
    bool negative = false;
    WeightBasis basis = WeightBasis::gross;
    // The indicator's own motion flag; none where the protocol has none, and stability is then inferred
    // from the readings.
    std::optional<bool> motion;
    // The indicator says the load is at the centre of zero.
    bool zero = false;
    // Over or under the indicator's range: the digits are not the load.
    bool outOfRange = false;
    // The unit the frame names; none where the protocol names none (the preference `indicatorUnit` then
    // says it).
    std::optional<WeightUnit> namedUnit;
    // The indicator's PRINT key was pressed with this frame (the operator asks for this weight to be taken).
    bool printRequest = false;
    // The indicator has not been zeroed since it was switched on: its weight is shown, never taken.
    bool notZeroedSincePowerUp = false;
    // The indicator shows one more digit than its legal interval, for testing: never taken.
    bool expandedDisplay = false;
    // The tare was keyed in on the indicator rather than weighed.
    bool manualTare = false;
    // The indicator reports a fault of its own instead of a weight (a zero or tare error, a command it did
    // not take, a communication error): the digits mean nothing. Such a frame passed its checks: it is no
    // line noise, and it is never shown as a weight or taken.
    bool noWeight = false;

    // The weight of a signed decimal text as an indicator writes it: blanks, a sign or none, digits with a
    // point or none ("+0018.000", "   -45.320"). None when the text is anything else, holds more than six
    // significant digits or more than five behind the point.
    static std::optional<WeightReading> fromDecimalText(QByteArrayView text);

    // What the weight panel shows: the six digits with the point where the indicator puts it, or with its
    // dummy zeros after them, and a minus sign before a negative load ("045320", "45.320" is "045.320",
    // "-000.020", "004532" with two dummy zeros is "00453200").
    QString text() const;
    // The weight in milligrams when the number is in `unit`: exact for every frame a decoder gives (a gram
    // reading has at most largestGramDecimals).
    qint64 milligrams(WeightUnit unit) const;
    // The weight in whole kilograms: none for a negative load or one with a fraction of a kilogram.
    std::optional<qint64> wholeKilograms(WeightUnit unit) const;

    friend bool operator==(const WeightReading&, const WeightReading&) = default;
};
Q_DECLARE_METATYPE(WeightReading)

namespace WeightText {

// The weight a typed weight text stands for, in kg, when the text is a number: digits only, blanks
// before them allowed ("045320" and " 45320" give 45320). None for anything else (signs, points, letters).
std::optional<qint64> kilograms(const QString& weightText);

} // namespace WeightText
