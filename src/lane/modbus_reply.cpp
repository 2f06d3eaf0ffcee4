/*
 * Builds request PDUs for coils and discrete inputs, and checks a received frame against the
 * request that caused it. check() strips the TCP or RTU framing, passes the bare PDU to
 * checkModbusPdu() and then compares the unit; bits() unpacks the PDU that an ok verdict carries.
 * Requests and checks share the same word order and function codes, and nothing is kept between
 * calls.
 */
#include "lane/modbus_reply.h"

namespace {

constexpr quint8 kReadCoils = 0x01;
constexpr quint8 kReadDiscreteInputs = 0x02;
constexpr quint8 kWriteSingleCoil = 0x05;
constexpr quint8 kWriteMultipleCoils = 0x0F;
constexpr quint8 kExceptionBit = 0x80;
constexpr int kMbapLength = 7;
constexpr int kRtuCrcLength = 2;

// Goes through quint8 so that a byte of 0x80 or more does not turn negative where char is signed.
// `at` must lie inside the view.
quint8 modbusByte(QByteArrayView bytes, qsizetype at) {
    return static_cast<quint8>(bytes[at]);
}

// High byte first; `at + 1` must lie inside the view too.
quint16 modbusWord(QByteArrayView bytes, qsizetype at) {
    return static_cast<quint16>(modbusByte(bytes, at) << 8 | modbusByte(bytes, at + 1));
}

// Writes the low 16 bits only, high byte first: 0x0102 becomes 01 02.
void appendModbusWord(QByteArray& bytes, int value) {
    bytes.append(static_cast<char>(value >> 8 & 0xFF));
    bytes.append(static_cast<char>(value & 0xFF));
}

// The exception codes the protocol defines: 01 to 06, 08, 0A and 0B.
bool isModbusException(quint8 code) {
    return (code >= 0x01 && code <= 0x06) || code == 0x08 || code == 0x0A || code == 0x0B;
}

// The result starts as malformed, so each early return and each unmet case below refuses the
// reply.
ModbusReply::Check checkModbusPdu(QByteArrayView request, QByteArrayView reply) {
    using ModbusReply::Verdict;
    ModbusReply::Check result;
    if (request.isEmpty() || reply.isEmpty())
        return result;
    const quint8 function = modbusByte(request, 0);
    // A refusal echoes the function code with its top bit set: 0x05 comes back as 0x85, followed
    // by one code byte.
    if (modbusByte(reply, 0) == (function | kExceptionBit)) {
        if (reply.size() == 2 && isModbusException(modbusByte(reply, 1))) {
            result.verdict = Verdict::exception;
            result.exceptionCode = modbusByte(reply, 1);
        }
        return result;
    }
    if (modbusByte(reply, 0) != function)
        return result;
    bool answers = false;
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs: {
        if (request.size() != 5 || reply.size() < 2)
            break;
        const int count = modbusWord(request, 3);
        // Rounded up to whole bytes: 10 bits need 2, so the reply must be 4 bytes long.
        const int byteCount = (count + 7) / 8;
        answers = modbusByte(reply, 1) == byteCount && reply.size() == 2 + byteCount;
        break;
    }
    case kWriteSingleCoil:
        answers = reply == request;
        break;
    case kWriteMultipleCoils:
        // The echo stops after address and quantity; the byte count and data of the request are
        // not repeated.
        answers = reply.size() == 5 && request.size() >= 5 && reply == request.first(5);
        break;
    default:
        break;
    }
    if (answers) {
        result.verdict = Verdict::ok;
        result.pdu = reply.toByteArray();
    }
    return result;
}

} // namespace

namespace ModbusReply {

Check check(Framing framing, quint8 unit, QByteArrayView requestPdu, QByteArrayView reply) {
    Check malformed;
    QByteArrayView pdu;
    quint8 replyUnit = 0;
    if (framing == Framing::tcp) {
        // The size test must come first, as it keeps the word reads inside the frame. The length
        // field counts the unit and the PDU, so a 10-byte frame must say 4.
        if (reply.size() < kMbapLength + 1 || modbusWord(reply, 0) != rawRequestTransaction ||
            modbusWord(reply, 2) != 0 || modbusWord(reply, 4) != reply.size() - 6)
            return malformed;
        replyUnit = modbusByte(reply, 6);
        pdu = reply.sliced(kMbapLength);
    } else {
        if (reply.size() < 1 + 1 + kRtuCrcLength)
            return malformed;
        replyUnit = modbusByte(reply, 0);
        pdu = reply.sliced(1, reply.size() - 1 - kRtuCrcLength);
    }
    Check result = checkModbusPdu(requestPdu, pdu);
    // Whatever a stranger says is not the module's answer, however well it is formed.
    if (result.verdict != Verdict::malformed && replyUnit != unit) {
        result = Check{};
        result.verdict = Verdict::otherUnit;
    }
    return result;
}

std::vector<bool> bits(QByteArrayView replyPdu, int count) {
    std::vector<bool> values(static_cast<size_t>(count), false);
    // Bits beyond the end of the PDU stay false. Bit 10 is bit 2 of byte 3, after the function
    // code and the byte count.
    for (int i = 0; i < count && 2 + i / 8 < replyPdu.size(); ++i)
        values[static_cast<size_t>(i)] = (modbusByte(replyPdu, 2 + i / 8) >> (i % 8) & 1) != 0;
    return values;
}

QByteArray readCoils(int address, int count) {
    QByteArray pdu(1, static_cast<char>(kReadCoils));
    appendModbusWord(pdu, address);
    appendModbusWord(pdu, count);
    return pdu;
}

QByteArray readDiscreteInputs(int address, int count) {
    QByteArray pdu(1, static_cast<char>(kReadDiscreteInputs));
    appendModbusWord(pdu, address);
    appendModbusWord(pdu, count);
    return pdu;
}

QByteArray writeSingleCoil(int address, bool on) {
    constexpr int kCoilOn = 0xFF00;
    QByteArray pdu(1, static_cast<char>(kWriteSingleCoil));
    appendModbusWord(pdu, address);
    appendModbusWord(pdu, on ? kCoilOn : 0);
    return pdu;
}

QByteArray writeMultipleCoils(int address, const std::vector<bool>& values) {
    QByteArray pdu(1, static_cast<char>(kWriteMultipleCoils));
    appendModbusWord(pdu, address);
    appendModbusWord(pdu, static_cast<int>(values.size()));
    const int byteCount = static_cast<int>((values.size() + 7) / 8);
    pdu.append(static_cast<char>(byteCount));
    QByteArray data(byteCount, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        // Value 9 sets bit 1 of the second data byte, the order bits() reads; unused high bits
        // stay zero.
        if (values[i])
            data[static_cast<qsizetype>(i / 8)] = static_cast<char>(static_cast<quint8>(data[i / 8]) | 1 << (i % 8));
    }
    pdu.append(data);
    return pdu;
}

} // namespace ModbusReply
