#pragma once

#include <QByteArray>

// Frames as an indicator sends them: STX, sign, six digits, decimal places, the two upper-case hex digits of
// the XOR of the sign to the decimal places, ETX. The check digits are worked out from the rest, so a test
// can build a frame that passes its check whatever the six characters hold.
namespace IndicatorFrames {

inline QByteArray frame(const QByteArray& digits, char sign = '+', char decimals = '0') {
    QByteArray bytes;
    bytes.append('\x02').append(sign).append(digits).append(decimals);
    unsigned char check = 0;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        check ^= static_cast<unsigned char>(bytes.at(i));
    static constexpr char hex[] = "0123456789ABCDEF";
    bytes.append(hex[check >> 4]).append(hex[check & 0x0F]).append('\x03');
    return bytes;
}

} // namespace IndicatorFrames
