#pragma once

#include <QByteArray>

// The continuous output frame of common truck-scale weight indicators, 12 bytes:
//   0x02, sign '+' or '-', six weight digits, one digit of decimal places,
//   two hex characters ('0'-'9', 'A'-'F', high nibble first) of the XOR of bytes 2 to 9, 0x03.
// 1560 kg without decimals: 02 2B 30 30 31 35 36 30 30 31 39 03.
namespace IndicatorFrame {

constexpr int length = 12;
// Where the six weight digits start.
constexpr int firstDigit = 2;
constexpr int digitCount = 6;
constexpr int largestWeight = 999999;

// `weight` in the indicator's units (kg); its magnitude is capped at six digits.
QByteArray encode(int weight, int decimalPlaces = 0);

// `frame` with its weight digit at `index` (0 to 5) moved on by `change` (1 to 9, modulo 10) and the check
// digits left as they were: what line noise makes of a frame.
QByteArray withChangedDigit(QByteArray frame, int index, int change);

} // namespace IndicatorFrame
