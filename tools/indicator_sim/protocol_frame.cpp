/*
 * Turns one reading in kg into the bytes an indicator sends in the chosen protocol, and option
 * words into enum values. encode() picks a builder; the status-byte, text and poll builders all
 * scale the weight with fieldValue(), and the last two also share decimalText() and unitText(). No
 * state is kept between calls. withParity() takes finished bytes and belongs last, since the check
 * byte is summed without parity bits.
 */
#include "protocol_frame.h"

#include "indicator_frame.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// Set in each of the three status bytes, so none can fall below 0x20 and be taken for the STX or
// CR that frames them.
constexpr int kSimStatusBit = 0x20;
// SWB
constexpr int kSimNegative = 0x02;
constexpr int kSimOutOfRange = 0x04;
constexpr int kSimMotion = 0x08;
constexpr int kSimKilogram = 0x10;
constexpr int kSimPowerUp = 0x40;
// SWA bits 3-4: the display increment, x1.
constexpr int kSimIncrementOne = 0x08;
// SWC
constexpr int kSimGrams = 0x01;
constexpr int kSimTonnes = 0x02;
constexpr int kSimPrint = 0x08;
constexpr int kSimExpanded = 0x10;
// A code less this is the number of decimals: 5 gives 3, and 0 gives -2, which is two dummy zeros.
constexpr int kSimWholeNumberCode = 2;
constexpr int kSimLargestField = 999999;
constexpr int kSimPollWeightWidth = 10;
constexpr int kSimTextWeightWidth = 8;
// With six digits at most, five decimals still leave one digit before the point.
constexpr int kSimLargestDecimals = 5;

// The weight in kg as the count of the indicator's last digit: in `unit`, times ten for each decimal and
// over ten for each dummy zero, cut to six digits.
int fieldValue(int weightKg, ProtocolFrame::Unit unit, int decimals) {
    // 45320 kg in tonnes with 2 decimals gives exponent -1 and so 4532, which decimalText() writes
    // as 45.32.
    int exponent = decimals;
    if (unit == ProtocolFrame::Unit::tonne)
        exponent -= 3;
    else if (unit == ProtocolFrame::Unit::gram)
        exponent += 3;
    // The sign is dropped here, so each builder has to show it in its own way.
    long long value = std::abs(weightKg);
    // Stops as soon as the value passes six digits, so a large exponent cannot overflow. 45320 kg
    // in grams reaches 4532000 after two steps and is then cut to 999999.
    for (; exponent > 0 && value <= kSimLargestField; --exponent)
        value *= 10;
    // Integer division drops the remainder without rounding: 45320 with exponent -3 becomes 45.
    for (; exponent < 0; ++exponent)
        value /= 10;
    return static_cast<int>(std::min<long long>(value, kSimLargestField));
}

// The weight as an indicator writes it in text: its digits with the point `decimals` from the right, and a
// leading zero before a point.
QByteArray decimalText(int value, int decimals) {
    QByteArray digits = QByteArray::number(value);
    if (decimals <= 0)
        return digits;
    // Padding to one digit more than the decimals puts a zero before the point: 5 with 2 decimals
    // becomes 005, then 0.05.
    digits = digits.rightJustified(decimals + 1, '0');
    return digits.insert(digits.size() - decimals, '.');
}

QByteArray unitText(ProtocolFrame::Unit unit, int width) {
    const QByteArray name = unit == ProtocolFrame::Unit::tonne ? "t" : unit == ProtocolFrame::Unit::gram ? "g" : "kg";
    // rightJustified() pads but does not shorten, so a width of 1 still yields the whole "kg".
    return name.rightJustified(width, ' ');
}

// Builds one line from status, a fixed "GS", an eight-character weight and the unit. 45320 kg with
// default options gives "ST,GS,+0045320kg" and CR LF.
QByteArray textLine(const ProtocolFrame::Reading& reading, const ProtocolFrame::Options& options) {
    const int decimals = std::clamp(options.decimals, 0, kSimLargestDecimals);
    const bool dini = options.textStyle == ProtocolFrame::TextStyle::dini;
    const bool under = reading.overRange && reading.weight < 0;
    // Out of range wins over motion. Only the Dini style tells under from over; the other sends OL
    // for both and leaves the sign to show which.
    const QByteArray status = reading.overRange ? (under && dini ? "UL" : "OL") : reading.motion ? "US" : "ST";
    QByteArray number = decimalText(fieldValue(reading.weight, options.unit, decimals), decimals);
    QByteArray weight;
    if (dini) {
        // The sign joins the digits before padding, so blanks come first: "  -45320".
        weight = QByteArray(reading.weight < 0 ? "-" : "").append(number).rightJustified(kSimTextWeightWidth, ' ');
    } else {
        // Here the sign stays in the first column and zeros fill the seven behind it. The longest
        // number, 9.99999, just fits.
        weight = (reading.weight < 0 ? "-" : "+") + number.rightJustified(kSimTextWeightWidth - 1, '0');
    }
    if (reading.overRange) {
        // Out of range the digits are blanks; the sign and the point stay.
        for (char& c : weight) {
            if (c >= '0' && c <= '9')
                c = ' ';
        }
    }
    // Done on the weight alone, before the commas that separate the fields are added.
    if (options.decimalComma)
        weight.replace('.', ',');
    QByteArray line = status + ",GS," + weight;
    if (dini)
        line += ',' + unitText(options.unit, 2);
    else
        line += unitText(options.unit, std::clamp(options.unitWidth, 2, 3));
    return line + (options.carriageReturnOnly ? "\r" : "\r\n");
}

// Builds a 20-byte answer: LF, four status characters, a blank, ten columns of weight, three of
// unit, and CR. The two short replies return early and use nothing of the reading.
QByteArray pollReply(const ProtocolFrame::Reading& reading, const ProtocolFrame::Options& options) {
    using ProtocolFrame::PollState;
    switch (options.pollState) {
    case PollState::notRecognised:
        return QByteArray(ProtocolFrame::notRecognised);
    case PollState::communicationError:
        return QByteArrayLiteral("\n!\r");
    case PollState::weight:
    case PollState::zeroError:
    case PollState::initialZeroError:
    case PollState::tareError:
        break;
    }
    const int decimals = std::clamp(options.decimals, 0, kSimLargestDecimals);
    // Range comes before zero, so an out-of-range reading never shows Z.
    char status = reading.overRange ? (reading.weight < 0 ? 'U' : 'O') : reading.zero ? 'Z' : ' ';
    QByteArray weight =
        (reading.weight < 0 ? "-" : "") + decimalText(fieldValue(reading.weight, options.unit, decimals), decimals);
    // An error state replaces both the status letter and the weight, but the motion flag and the
    // unit still follow the reading and the options.
    if (options.pollState != PollState::weight) {
        status = options.pollState == PollState::zeroError          ? 'E'
                 : options.pollState == PollState::initialZeroError ? 'I'
                                                                    : 'T';
        weight = QByteArray(kSimPollWeightWidth, '-');
    }
    QByteArray answer("\n");
    answer.append(status).append('1').append('G').append(reading.motion ? 'M' : ' ').append(' ');
    answer.append(weight.rightJustified(kSimPollWeightWidth, ' '));
    // The unit is filled with blanks on the right to keep the length fixed: "kg " or "t  ".
    answer.append(unitText(options.unit, 1).leftJustified(3, ' ')).append('\r');
    return answer;
}

// Builds STX, three status bytes, six weight digits, six tare digits if wanted, CR and an optional
// check byte: 18 bytes with the default options, 12 without the tare.
QByteArray statusBytes(const ProtocolFrame::Reading& reading, const ProtocolFrame::Options& options) {
    // Clamped to three bits, so a larger code cannot spill into the increment bits beside it. Code
    // 2 makes this byte 0x2A.
    const int code = std::clamp(options.swaCode, 0, 7);
    const int a = kSimStatusBit | kSimIncrementOne | code;
    // The kilogram bit is set for every unit; grams and tonnes are marked in the third byte. The
    // sign also travels here, because the digits carry none: a negative load at rest and in range
    // gives 0x32.
    int b = kSimStatusBit | kSimKilogram;
    if (reading.weight < 0)
        b |= kSimNegative;
    if (reading.overRange)
        b |= kSimOutOfRange;
    if (reading.motion)
        b |= kSimMotion;
    if (options.notZeroed)
        b |= kSimPowerUp;
    int c = kSimStatusBit;
    if (options.unit == ProtocolFrame::Unit::gram)
        c |= kSimGrams;
    else if (options.unit == ProtocolFrame::Unit::tonne)
        c |= kSimTonnes;
    if (reading.printRequest)
        c |= kSimPrint;
    if (options.expanded)
        c |= kSimExpanded;
    QByteArray frame;
    frame.append('\x02').append(char(a)).append(char(b)).append(char(c));
    // The decimals come from the status code, not from options.decimals, and no point is sent.
    // 45320 kg goes out as 045320 with code 2 and as 000453 with code 0.
    frame.append(QByteArray::number(fieldValue(reading.weight, options.unit, code - kSimWholeNumberCode))
                     .rightJustified(6, '0'));
    if (options.tare)
        frame.append(QByteArray(6, '0'));
    frame.append('\r');
    if (options.checkBytes) {
        // The two's complement of the seven low bits of the sum of every byte before it.
        int sum = 0;
        for (const char byte : frame)
            sum += static_cast<unsigned char>(byte);
        // Sum and check byte together are a multiple of 128. A zero weight with default options
        // sums to 713, so the check byte is 55, and 713 + 55 = 768.
        frame.append(static_cast<char>(-sum & 0x7F));
    }
    return frame;
}

} // namespace

// Like the other name lookups below, this matches the exact spelling, case included, and gives
// nullopt for anything else, so the caller decides what a bad name means.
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

std::optional<ProtocolFrame::Parity> ProtocolFrame::parityFromName(const QString& name) {
    if (name == QLatin1String("none"))
        return Parity::none;
    if (name == QLatin1String("even"))
        return Parity::even;
    if (name == QLatin1String("odd"))
        return Parity::odd;
    return std::nullopt;
}

std::optional<ProtocolFrame::TextStyle> ProtocolFrame::textStyleFromName(const QString& name) {
    if (name == QLatin1String("ad"))
        return TextStyle::aAndD;
    if (name == QLatin1String("dini"))
        return TextStyle::dini;
    return std::nullopt;
}

std::optional<ProtocolFrame::PollState> ProtocolFrame::pollStateFromName(const QString& name) {
    if (name == QLatin1String("none"))
        return PollState::weight;
    if (name == QLatin1String("E"))
        return PollState::zeroError;
    if (name == QLatin1String("I"))
        return PollState::initialZeroError;
    if (name == QLatin1String("T"))
        return PollState::tareError;
    if (name == QLatin1String("?"))
        return PollState::notRecognised;
    if (name == QLatin1String("!"))
        return PollState::communicationError;
    return std::nullopt;
}

std::optional<ProtocolFrame::Unit> ProtocolFrame::unitFromName(const QString& name) {
    if (name == QLatin1String("kg"))
        return Unit::kilogram;
    if (name == QLatin1String("t"))
        return Unit::tonne;
    if (name == QLatin1String("g"))
        return Unit::gram;
    return std::nullopt;
}

QByteArray ProtocolFrame::encode(Protocol protocol, const Reading& reading, const Options& options) {
    switch (protocol) {
    case Protocol::frame:
        // Only the weight goes into this protocol; the flags of the reading and the options have
        // no effect on it.
        return IndicatorFrame::encode(reading.weight);
    case Protocol::statusBytes:
        return statusBytes(reading, options);
    case Protocol::text:
        return textLine(reading, options);
    case Protocol::poll:
        return pollReply(reading, options);
    }
    // Reached only with a value outside the enum; the result is then empty.
    return {};
}

// Works on its own copy of the bytes. Parity none returns them unchanged, bit 7 included.
QByteArray ProtocolFrame::withParity(QByteArray bytes, Parity parity) {
    if (parity == Parity::none)
        return bytes;
    for (char& byte : bytes) {
        // Bit 7 is cleared first, so whatever it held does not count. '1' is 0x31 with three ones:
        // even parity makes it 0xB1, odd leaves 0x31.
        const unsigned int low = static_cast<unsigned char>(byte) & 0x7F;
        const bool odd = (std::popcount(low) % 2) != 0;
        // Even parity sets bit 7 when the seven bits hold an odd count of ones; odd parity the other way.
        const bool set = parity == Parity::even ? odd : !odd;
        byte = static_cast<char>(low | (set ? 0x80 : 0));
    }
    return bytes;
}
