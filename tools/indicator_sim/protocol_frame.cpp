/*
 * Turns one weight reading into the bytes an indicator would send, in one of four protocols picked
 * by exact name. Encoding works out a capped magnitude and a sign once, and three of the branches
 * lay these out their own way, while the fourth hands the signed weight to IndicatorFrame. This
 * code keeps no state between calls.
 */
#include "protocol_frame.h"

#include "indicator_frame.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr char kSimStatusBit = 0x20;
constexpr char kSimNegative = 0x02;
constexpr char kSimOutOfRange = 0x04;
constexpr char kSimMotion = 0x08;
constexpr char kSimKilogram = 0x10;
constexpr int kSimPollWeightWidth = 10;

QByteArray statusBytes(const ProtocolFrame::Reading& reading, int magnitude) {
    char b = kSimStatusBit | kSimKilogram;
    if (reading.weight < 0)
        b |= kSimNegative;
    if (reading.overRange)
        b |= kSimOutOfRange;
    if (reading.motion)
        b |= kSimMotion;
    QByteArray frame;
    frame.append('\x02').append(kSimStatusBit).append(b).append(kSimStatusBit);
    frame.append(QByteArray::number(magnitude).rightJustified(6, '0'));
    frame.append(QByteArray(6, '0')).append('\r');
    int sum = 0;
    for (const char c : frame)
        sum += static_cast<unsigned char>(c);
    // The checksum brings the low seven bits of the whole sum to zero: a still 20 kg sums to 705,
    // so 63 is added, and 768 is a multiple of 128.
    frame.append(static_cast<char>(-sum & 0x7F));
    return frame;
}

} // namespace

std::optional<ProtocolFrame::Protocol> ProtocolFrame::fromName(const QString& name) {
    if (name == QLatin1String("frame"))
        return Protocol::frame;
    if (name == QLatin1String("status-bytes"))
        return Protocol::statusBytes;
    if (name == QLatin1String("text"))
        return Protocol::text;
    if (name == QLatin1String("poll"))
        return Protocol::poll;
    return std::nullopt;
}

QByteArray ProtocolFrame::encode(Protocol protocol, const Reading& reading) {
    const int magnitude = std::min(std::abs(reading.weight), IndicatorFrame::largestWeight);
    const QByteArray sign = reading.weight < 0 ? "-" : "+";
    switch (protocol) {
    case Protocol::frame:
        return IndicatorFrame::encode(reading.weight);
    case Protocol::statusBytes:
        return statusBytes(reading, magnitude);
    case Protocol::text: {
        // Over range wins over motion, so a reading with both sends OL.
        const QByteArray status = reading.overRange ? "OL" : reading.motion ? "US" : "ST";
        return status + ",GS," + sign + QByteArray::number(magnitude).rightJustified(6, '0') + "kg\r\n";
    }
    case Protocol::poll: {
        QByteArray answer("\n");
        // Over range also hides zero here, and the sign picks between U and O.
        answer.append(reading.overRange ? (reading.weight < 0 ? 'U' : 'O') : reading.zero ? 'Z' : ' ');
        answer.append('1').append('G').append(reading.motion ? 'M' : ' ').append(' ');
        // The minus is joined before padding so that it stays against the digits: -120 becomes six
        // spaces and then -120.
        const QByteArray weight = (reading.weight < 0 ? "-" : "") + QByteArray::number(magnitude);
        answer.append(weight.rightJustified(kSimPollWeightWidth, ' ')).append("kg\r");
        return answer;
    }
    }
    return {};
}
