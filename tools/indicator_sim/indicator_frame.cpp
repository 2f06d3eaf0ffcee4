/*
 * Builds the 12-byte weight frame with its check digits, and can alter one weight digit of a
 * finished frame without recomputing them, so that the check no longer matches.
 */
#include "indicator_frame.h"

#include <algorithm>
#include <cstdlib>

namespace {
constexpr char kStartOfText = 0x02;
constexpr char kEndOfText = 0x03;
constexpr char kHexDigits[] = "0123456789ABCDEF";
} // namespace

QByteArray IndicatorFrame::encode(int weight, int decimalPlaces) {
    const int magnitude = std::min(std::abs(weight), largestWeight);
    QByteArray frame;
    frame.reserve(length);
    frame.append(kStartOfText);
    frame.append(weight < 0 ? '-' : '+');
    frame.append(QByteArray::number(magnitude).rightJustified(6, '0'));
    frame.append(static_cast<char>('0' + std::clamp(decimalPlaces, 0, 9)));
    unsigned char check = 0;
    for (int i = 1; i <= 8; ++i)
        check ^= static_cast<unsigned char>(frame.at(i));
    frame.append(kHexDigits[check >> 4]);
    frame.append(kHexDigits[check & 0x0F]);
    frame.append(kEndOfText);
    return frame;
}

QByteArray IndicatorFrame::withChangedDigit(QByteArray frame, int index, int change) {
    char& digit = frame[firstDigit + std::clamp(index, 0, digitCount - 1)];
    // Adding 1 to 9 modulo 10 can't give the same digit back: 7 changed by 5 is 12, which wraps to
    // 2. A change of 0 is raised to 1.
    digit = static_cast<char>('0' + (digit - '0' + std::clamp(change, 1, 9)) % 10);
    return frame;
}
