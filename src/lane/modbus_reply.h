#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>
#include <vector>

// A Modbus reply checked against the request it answers, as the Modbus Application Protocol has them: the
// unit that answered, the function, an exception's code, the byte count of a read and the address and
// quantity a write echoes. libmodbus frames the reply (and checks an RTU reply's CRC) but, on TCP, takes a reply
// from any unit: the module's own unit id is checked here.
namespace ModbusReply {

enum class Framing : quint8 {
    tcp, // MBAP header (transaction, protocol, length, unit), then the PDU
    rtu  // unit, PDU, CRC (already checked)
};

enum class Verdict : quint8 {
    ok,        // the answer to the request
    exception, // the module refused the request with an exception code of the protocol's
    malformed, // not an answer to the request: wrong function, length, count, echo or header
    otherUnit  // a well-framed reply from a unit other than the one asked
};

struct Check {
    Verdict verdict = Verdict::malformed;
    int exceptionCode = 0; // with `exception`: 1 to 11
    QByteArray pdu;        // with `ok`: the reply's PDU (function code first)
};

// The MBAP transaction id libmodbus writes on a request it sends raw.
inline constexpr quint16 rawRequestTransaction = 0;

// `reply` is the whole frame libmodbus received for `requestPdu`, sent to `unit`.
Check check(Framing framing, quint8 unit, QByteArrayView requestPdu, QByteArrayView reply);

// The `count` bits of a read's reply PDU (coils or discrete inputs), least significant bit first.
std::vector<bool> bits(QByteArrayView replyPdu, int count);

// Request PDUs.
QByteArray readCoils(int address, int count);
QByteArray readDiscreteInputs(int address, int count);
QByteArray writeSingleCoil(int address, bool on);
QByteArray writeMultipleCoils(int address, const std::vector<bool>& values);

} // namespace ModbusReply
