#pragma once

#include <QByteArray>

// Frames as indicators send them. Today's frame: STX, sign, six digits, decimal places, the two upper-case hex digits
// of the XOR of the sign to the decimal places, ETX. The check digits are worked out from the rest, so a test can build
// a frame that passes its check whatever the six characters hold.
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

// The status-byte protocol's frame (Mettler Toledo Wildcat technical manual, appendix 2): STX, the three
// status bytes with bit 5 set, the six weight digits, the tare digits when given, CR and, when asked for, the
// check byte: the two's complement of the seven low bits of the sum of every byte before it. SWA bits 2-1-0
// are a code (010 a whole number), not a count of decimals.
inline QByteArray statusFrame(char a, char b, const QByteArray& weight, const QByteArray& tare = {},
                              bool withCheck = true, char c = 0) {
    QByteArray bytes;
    bytes.append('\x02').append(char(0x20 | a)).append(char(0x20 | b)).append(char(0x20 | c)).append(weight);
    bytes.append(tare).append('\r');
    if (withCheck) {
        int sum = 0;
        for (const char byte : bytes)
            sum += static_cast<unsigned char>(byte);
        bytes.append(char(-sum & 0x7F));
    }
    return bytes;
}

// The text protocol's line (A&D AD-4402 data format): "ST,GS,+0012.34kg" CR LF.
inline QByteArray textLine(const QByteArray& fields) {
    return fields + "\r\n";
}

// The SMA poll answer (SCP-01 style; Cardinal 190 manual): LF, status, range '1', basis, motion, a reserved blank,
// the ten-character weight right-aligned, the three-character unit ("kg ", "t  "), CR: 20 bytes.
inline QByteArray pollReply(char status, char basis, char motion, const QByteArray& weight,
                            const QByteArray& unit = "kg ") {
    QByteArray bytes;
    bytes.append('\n').append(status).append('1').append(basis).append(motion).append(' ');
    bytes.append(weight.rightJustified(10, ' ')).append(unit).append('\r');
    return bytes;
}

} // namespace IndicatorFrames
