// The lane: the module's link text and map, Modbus replies checked against the Modbus Application Protocol's
// own examples, the lane's stages with the time passed in, and the I/O module through the real libmodbus on
// 127.0.0.1: against the simulated module (libmodbus's server side) and against a raw socket that sends what a
// faulty module may send.
#include "indicator/indicator_connection.h"
#include "indicator/indicator_settings.h"
#include "lane/lane_controller.h"
#include "lane/lane_io.h"
#include "lane/lane_settings.h"
#include "lane/lane_state_machine.h"
#include "lane/modbus_reply.h"
#include "lane_module_sim.h"
#include "localdb/journal.h"
#include "localdb/local_database.h"
#include "platform/journal_key.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Blanks are dropped so that a row can group its bytes by field: "01 0013 0013" gives the five
// bytes 01 00 13 00 13.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A Modbus TCP frame around `pdu` as the protocol lays it out: transaction, protocol 0, length, unit.
QByteArray mbap(quint16 transaction, quint8 unit, const QByteArray& pdu, int protocol = 0, int lengthDelta = 0) {
    QByteArray frame;
    // The length field counts the unit byte and the PDU, not the six bytes before them. The PDU 01
    // 03 CD 6B 05 has 5 bytes, so the field says 6 and the frame is 12 bytes long. lengthDelta
    // falsifies the field alone; the bytes that follow stay as they are.
    const int length = static_cast<int>(pdu.size()) + 1 + lengthDelta;
    // Modbus sends the high byte first in each two-byte field, so transaction 0x0102 goes out as
    // 01 02.
    frame.append(char(transaction >> 8)).append(char(transaction & 0xFF));
    frame.append(char(protocol >> 8)).append(char(protocol & 0xFF));
    frame.append(char(length >> 8)).append(char(length & 0xFF));
    frame.append(char(unit));
    frame.append(pdu);
    return frame;
}

// One step of the lane: what the module and the indicator say at `at`, or what the operator does.
struct LaneStep {
    // `update` feeds the lane one reading of beams, weight and lights; the others stand for calls
    // made by the terminal or the operator, and for these the beam and light fields are not looked
    // at.
    enum Action { update, capture, kept, openExit, manualOn, manualOff };
    // Handed to the state machine as its clock, so ten minutes pass in a test without any waiting.
    // The steps of one row must not go back in time.
    int at = 0; // ms
    Action action = update;
    bool front = false;
    bool back = false;
    // The weight on the deck for an `update` and the weight taken for a `capture`; the other
    // actions do not read it.
    qint64 kg = 0;
    bool stable = true;
    bool answering = true;
    bool entryGreenConfirmed = false; // what the module read back as the entry light
    QString reason;
    // Read by `capture` alone; nullopt means that the weight is taken with no limit to compare it
    // with.
    std::optional<qint64> limit;
};
using LaneSteps = QList<LaneStep>;
using LaneEventKinds = QList<LaneEventKind>;
using LaneStages = QList<LaneStage>;

// Makes an `update` step from an answering module. The entry light is not confirmed green here, so
// a truck that breaks a beam in such a step came on against red, unless the step is wrapped in
// entryGreen().
LaneStep at(int ms, bool front, bool back, qint64 kg, bool stable = true) {
    LaneStep step;
    step.at = ms;
    step.front = front;
    step.back = back;
    step.kg = kg;
    step.stable = stable;
    return step;
}

// Takes the step by value and returns the changed copy, so that it can wrap at() inside a row's
// list of steps.
LaneStep entryGreen(LaneStep step) {
    step.entryGreenConfirmed = true;
    return step;
}

// The beams are unknown in this step, because stages() passes them on only when the module
// answers. The weight still goes in, as a stable 0, since kg and stable keep their defaults.
LaneStep moduleSilent(int ms) {
    LaneStep step;
    step.at = ms;
    step.answering = false;
    return step;
}

// A capture's weight and limit come last because the other actions leave them out; a weight left
// out becomes 0.
LaneStep act(int ms, LaneStep::Action action, QString reason = {}, std::optional<qint64> kg = std::nullopt,
             std::optional<qint64> limit = std::nullopt) {
    LaneStep step;
    step.at = ms;
    step.action = action;
    step.reason = std::move(reason);
    step.kg = kg.value_or(0);
    step.limit = limit;
    return step;
}

// The coil and input map is left at its defaults, and the tests below rely on that when they name
// coils 0 to 4 and inputs 0 and 1 of the module by number.
LaneSettings loopbackModule(int port, int unit = 1) {
    LaneSettings settings;
    settings.link = LaneLink::parse(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    settings.unitId = unit;
    return settings;
}

// A Modbus TCP peer of the test's own on 127.0.0.1 that answers each request with the bytes a reply maker
// gives for it (nothing: no answer; a null array: the connection closed).
class RawModule final : public QObject {
public:
    using Reply = std::function<QByteArray(const QByteArray& request)>;

    // The reply maker is kept for the life of the module and runs inside serve(), in the test's
    // own thread, so it is called only while an event loop turns, as it does within the QTRY
    // macros.
    explicit RawModule(Reply reply) : m_reply(std::move(reply)) {
        // Port 0 lets the system pick a free port, so that runs side by side do not collide;
        // port() tells which one it was.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Connections that came in together are all taken here, each counted once and given
            // its own handlers.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Every reply is written `ms` after its request came.
    void setDelay(int ms) { m_delay = ms; }
    quint16 port() const { return m_server.serverPort(); }
    // Connections accepted since the start, not those open now: a value of 2 or more shows that
    // the other side made its link anew.
    int connections() const { return m_connections; }
    // Counts whole requests, including one that was answered by closing the connection.
    int requests() const { return m_requests; }

private:
    // TCP is a stream without message borders: one readyRead may bring half a request or two at
    // once. The bytes are therefore gathered per socket and cut into frames by their length field.
    void serve(QTcpSocket* socket) {
        QByteArray& pending = m_pending[socket];
        pending.append(socket->readAll());
        // Seven bytes are the header with the unit id; below that, the length field at bytes 4 and
        // 5 may not have come in yet.
        while (pending.size() >= 7) {
            // The length counts from the unit byte on, so the whole frame is 6 more. A request to
            // read coils has a PDU of 5 bytes: length 6, frame 12.
            const int length = (quint8(pending[4]) << 8) | quint8(pending[5]);
            // A frame that is not complete stays in the buffer, and the next readyRead goes on
            // from there.
            if (pending.size() < 6 + length)
                return;
            const QByteArray request = pending.first(6 + length);
            // Taken off before the reply is made, so that the buffer starts with the next request
            // when the loop comes round.
            pending.remove(0, 6 + length);
            ++m_requests;
            const QByteArray reply = m_reply(request);
            // isNull() and isEmpty() differ here: a default QByteArray() is null and closes the
            // connection, while an empty but not null array is written as nothing, which leaves
            // the request without an answer.
            if (reply.isNull()) {
                socket->abort();
                return;
            }
            if (m_delay <= 0) {
                socket->write(reply);
                continue;
            }
            // The socket is the timer's context object, so a reply still waiting when the socket
            // is deleted is dropped and never written through a dead pointer. The loop does not
            // wait for it, and later requests are served meanwhile.
            QTimer::singleShot(m_delay, socket, [socket, reply] { socket->write(reply); });
        }
    }

    Reply m_reply;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    int m_connections = 0;
    int m_requests = 0;
    int m_delay = 0;
};

// The answer a module that works gives: a write echoed, both lights red (coils 0 and 2), beams clear.
QByteArray goodAnswer(const QByteArray& request) {
    const quint16 transaction = quint16((quint8(request[0]) << 8) | quint8(request[1]));
    const quint8 unit = quint8(request[6]);
    // The PDU starts after the seven header bytes, so its first byte is the function code.
    const QByteArray pdu = request.sliced(7);
    switch (quint8(pdu[0])) {
    case 0x0F:
        // A reply to a write of several coils repeats only the function, the address and the
        // quantity: of 0F 0000 0005 01 05 the first five bytes, 0F 0000 0005.
        return mbap(transaction, unit, pdu.first(5));
    case 0x01:
        // One data byte follows, 05, which is 0000 0101 with the lowest bit for coil 0. That sets
        // coils 0 and 2.
        return mbap(transaction, unit, hex("01 01 05"));
    case 0x02:
        return mbap(transaction, unit, hex("02 01 00"));
    default:
        // A function this module does not know gets an exception reply: the function code with its
        // top bit set, then code 1. Function 05 would be answered by 85 01.
        return mbap(transaction, unit, QByteArray(1, char(quint8(pdu[0]) | 0x80)) + hex("01"));
    }
}

} // namespace

// QtTest carries the values of a data row as meta types, so each type of the project's own used in
// addColumn and QFETCH has to be declared. The macro specialises a Qt template and therefore
// stands outside the unnamed namespace.
Q_DECLARE_METATYPE(LaneSteps)
Q_DECLARE_METATYPE(LaneEventKinds)
Q_DECLARE_METATYPE(LaneStages)
Q_DECLARE_METATYPE(LaneStage)
Q_DECLARE_METATYPE(LaneFault)
Q_DECLARE_METATYPE(LaneModuleSim::Fault)
Q_DECLARE_METATYPE(ModbusReply::Verdict)
Q_DECLARE_METATYPE(ModbusReply::Framing)

class TestLane final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once before the other tests. A LaneIoState can cross a queued connection
    // only when Qt's meta type system knows it, and the tests below collect such states from a
    // signal.
    void initTestCase() { qRegisterMetaType<LaneIoState>(); }

    // The preference `laneModbus`: the two forms exactly, nothing that libmodbus would read otherwise.
    void linkText_data() {
        // Rows that are not valid leave readBack empty; it is not compared for them.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("tcp") << "tcp://127.0.0.1:502" << true << "tcp://127.0.0.1:502";
        QTest::newRow("tcp on the site's network") << "tcp://192.168.10.7:1502" << true << "tcp://192.168.10.7:1502";
        QTest::newRow("tcp without a port") << "tcp://127.0.0.1" << false << "";
        QTest::newRow("tcp port 0") << "tcp://127.0.0.1:0" << false << "";
        // One above 65535, the largest number a 16-bit port can hold.
        QTest::newRow("tcp port too high") << "tcp://127.0.0.1:65536" << false << "";
        QTest::newRow("tcp by name") << "tcp://localhost:502" << false << "";
        QTest::newRow("tcp IPv6") << "tcp://[::1]:502" << false << "";
        // Address parsers of the inet_aton kind take a leading zero as a sign of octal, so the
        // same text could name another host there. It is refused, not tidied up.
        QTest::newRow("tcp address with leading zeros") << "tcp://127.000.0.1:502" << false << "";
        QTest::newRow("tcp port with a sign") << "tcp://127.0.0.1:+502" << false << "";
        QTest::newRow("rtu on a COM port") << "rtu:COM5:9600:8N1" << true << "rtu:COM5:9600:8N1";
        QTest::newRow("rtu on a tty, even parity")
            << "rtu:/dev/ttyUSB0:19200:8E1" << true << "rtu:/dev/ttyUSB0:19200:8E1";
        // The middle character is the letter O for odd parity, not a zero: 7 data bits, odd
        // parity, 2 stop bits.
        QTest::newRow("rtu 7O2") << "rtu:COM1:115200:7O2" << true << "rtu:COM1:115200:7O2";
        QTest::newRow("rtu odd rate") << "rtu:COM5:9601:8N1" << false << "";
        QTest::newRow("rtu nine data bits") << "rtu:COM5:9600:9N1" << false << "";
        QTest::newRow("rtu parity X") << "rtu:COM5:9600:8X1" << false << "";
        QTest::newRow("rtu lower-case frame") << "rtu:COM5:9600:8n1" << false << "";
        QTest::newRow("rtu without a frame") << "rtu:COM5:9600" << false << "";
        QTest::newRow("rtu without a port") << "rtu::9600:8N1" << false << "";
        QTest::newRow("rtu port with a blank") << "rtu:COM 5:9600:8N1" << false << "";
        QTest::newRow("scheme in capitals") << "TCP://127.0.0.1:502" << false << "";
        QTest::newRow("other scheme") << "udp://127.0.0.1:502" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    // The text is parsed and then written out again from the parsed link, so a field that was lost
    // or changed on the way in shows up as a different text.
    void linkText() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, readBack);
        const std::optional<LaneLink> link = LaneLink::parse(text);
        QCOMPARE(link.has_value(), valid);
        if (link)
            QCOMPARE(link->text(), readBack);
    }

    // The preferences as an operator's file holds them: the defaults, the map, and what leaves the lane off.
    void settingsFromPreferences_data() {
        // For rows that are not configured only that flag is compared; the unit, coils and inputs
        // given there are not looked at.
        QTest::addColumn<QStringList>("entries"); // key=value
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QList<int>>("coils");
        QTest::addColumn<QList<int>>("inputs");
        // The order is entry red, entry green, exit red, exit green, barrier, as the row with a
        // map of its own shows; the inputs are front, then back.
        const QList<int> defaultCoils{0, 1, 2, 3, 4};
        const QList<int> defaultInputs{0, 1};
        QTest::newRow("no module") << QStringList{} << false << 1 << defaultCoils << defaultInputs;
        QTest::newRow("defaults") << QStringList{"laneModbus=tcp://127.0.0.1:502"} << true << 1 << defaultCoils
                                  << defaultInputs;
        // Each number here differs from its default and from the other coils or inputs, so a key
        // that is ignored or mixed up with another cannot pass unseen.
        QTest::newRow("a map of its own") << QStringList{"laneModbus=rtu:COM3:19200:8E1",
                                                         "laneUnitId=17",
                                                         "laneCoilEntryRed=8",
                                                         "laneCoilEntryGreen=9",
                                                         "laneCoilExitRed=10",
                                                         "laneCoilExitGreen=11",
                                                         "laneCoilBarrier=16",
                                                         "laneInputFront=4",
                                                         "laneInputBack=7"}
                                          << true << 17 << QList<int>{8, 9, 10, 11, 16} << QList<int>{4, 7};
        // The link names a host and not an address, which LaneLink::parse refuses, so the lane has
        // no module to talk to and stays off.
        QTest::newRow("unreadable link") << QStringList{"laneModbus=tcp://scale-io:502"} << false << 1 << defaultCoils
                                         << defaultInputs;
        // Coil 1 is already the entry green by default. With the exit green on it too, one coil
        // would switch both lights, so the whole map is refused.
        QTest::newRow("a coil named twice") << QStringList{"laneModbus=tcp://127.0.0.1:502", "laneCoilExitGreen=1"}
                                            << false << 1 << QList<int>{0, 1, 2, 1, 4} << defaultInputs;
        QTest::newRow("both beams on one input") << QStringList{"laneModbus=tcp://127.0.0.1:502", "laneInputBack=0"}
                                                 << false << 1 << defaultCoils << QList<int>{0, 0};
        // Modbus uses unit 0 for broadcast, which no device answers, so no write could ever be
        // confirmed.
        QTest::newRow("unit 0 is broadcast") << QStringList{"laneModbus=tcp://127.0.0.1:502", "laneUnitId=0"} << false
                                             << 1 << defaultCoils << defaultInputs;
        QTest::newRow("unit 255 on TCP") << QStringList{"laneModbus=tcp://127.0.0.1:502", "laneUnitId=255"} << true
                                         << 255 << defaultCoils << defaultInputs;
        // A serial line has unit ids 1 to 247 only, so 248 is refused here, while the TCP row
        // above takes 255. The range depends on the kind of link.
        QTest::newRow("unit 248 on a serial line") << QStringList{"laneModbus=rtu:COM5:9600:8N1", "laneUnitId=248"}
                                                   << false << 1 << defaultCoils << defaultInputs;
        // Text that is not a number does not switch the lane off: the barrier stays on its default
        // coil 4. Compare the duplicated coil above, which is readable but contradicts the map.
        QTest::newRow("unreadable coil keeps its default")
            << QStringList{"laneModbus=tcp://127.0.0.1:502", "laneCoilBarrier=barrier"} << true << 1 << defaultCoils
            << defaultInputs;
    }
    void settingsFromPreferences() {
        QFETCH(QStringList, entries);
        QFETCH(bool, configured);
        QFETCH(int, unit);
        QFETCH(QList<int>, coils);
        QFETCH(QList<int>, inputs);
        QTemporaryDir folder;
        PreferenceStore store(folder.filePath(QStringLiteral("preferences.ini")));
        // The key is what stands before the first '=' and the value is all that follows it, so a
        // value could hold a further '=' and stay whole.
        for (const QString& entry : entries)
            store.setValue(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        const LaneSettings settings = LaneSettings::fromPreferences(store);
        QCOMPARE(settings.configured(), configured);
        // A lane that is off uses none of the other values, so there is nothing more to hold them
        // to.
        if (!configured)
            return;
        QCOMPARE(settings.unitId, unit);
        QCOMPARE(QList<int>(settings.map.coils.begin(), settings.map.coils.end()), coils);
        QCOMPARE(QList<int>(settings.map.inputs.begin(), settings.map.inputs.end()), inputs);
        // None of the rows sets the least truck weight, so it must come out as the default in each
        // configured one.
        QCOMPARE(settings.minimumKg, LaneSettings::defaultMinimumKg);
    }

    // Replies checked against their requests. The ok rows are the request and response examples of the Modbus
    // Application Protocol document, V1.1b3 (sections 6.1, 6.2, 6.5, 6.11 and 7); the others change one
    // thing in them.
    void replyCheck_data() {
        // The request is the bare PDU while the reply is the whole frame with header or CRC.
        // replyCheck() always asks unit 1, and the good TCP frames carry transaction 0.
        QTest::addColumn<ModbusReply::Framing>("framing");
        QTest::addColumn<QByteArray>("request"); // PDU
        QTest::addColumn<QByteArray>("reply");   // the whole frame
        QTest::addColumn<ModbusReply::Verdict>("verdict");
        QTest::addColumn<int>("exceptionCode");
        using ModbusReply::Framing;
        using ModbusReply::Verdict;
        // Function 01, start address 0x13, quantity 0x13, which is 19 coils. These need three
        // bytes, hence the byte count 03 in the answer below.
        const QByteArray readCoils = hex("01 0013 0013");
        const QByteArray readCoilsAnswer = hex("01 03 CD6B05");
        const QByteArray readInputs = hex("02 00C4 0016");
        const QByteArray writeCoil = hex("05 00AC FF00");
        // Function 0F, address 0x13, ten coils, then a byte count of 2 and the two bytes that hold
        // the ten bits.
        const QByteArray writeCoils = hex("0F 0013 000A 02 CD01");
        QTest::newRow("read coils (6.1)")
            << Framing::tcp << readCoils << mbap(0, 1, readCoilsAnswer) << Verdict::ok << 0;
        QTest::newRow("read discrete inputs (6.2)")
            << Framing::tcp << readInputs << mbap(0, 1, hex("02 03 ACDB35")) << Verdict::ok << 0;
        QTest::newRow("write single coil (6.5)")
            << Framing::tcp << writeCoil << mbap(0, 1, writeCoil) << Verdict::ok << 0;
        QTest::newRow("write multiple coils (6.11)")
            << Framing::tcp << writeCoils << mbap(0, 1, hex("0F 0013 000A")) << Verdict::ok << 0;
        // 81 is function 01 with the top bit set, and 02 is the exception code, which the check
        // hands on as a number.
        QTest::newRow("illegal data address (7)")
            << Framing::tcp << hex("01 04A1 0001") << mbap(0, 1, hex("81 02")) << Verdict::exception << 2;
        QTest::newRow("server device failure")
            << Framing::tcp << readCoils << mbap(0, 1, hex("81 04")) << Verdict::exception << 4;
        QTest::newRow("server device busy")
            << Framing::tcp << writeCoils << mbap(0, 1, hex("8F 06")) << Verdict::exception << 6;
        QTest::newRow("gateway target failed")
            << Framing::tcp << readInputs << mbap(0, 1, hex("82 0B")) << Verdict::exception << 11;
        // The verdict is malformed and the code stays 0: a code is reported only together with the
        // verdict `exception`, so a caller never gets a number the check did not accept.
        QTest::newRow("exception code the protocol lacks")
            << Framing::tcp << readCoils << mbap(0, 1, hex("81 07")) << Verdict::malformed << 0;
        // 82 would answer function 02, but 01 was asked. An exception must belong to the request
        // just as a normal reply must.
        QTest::newRow("exception for another function")
            << Framing::tcp << readCoils << mbap(0, 1, hex("82 02")) << Verdict::malformed << 0;
        QTest::newRow("exception with a byte more")
            << Framing::tcp << readCoils << mbap(0, 1, hex("81 02 00")) << Verdict::malformed << 0;
        QTest::newRow("another function")
            << Framing::tcp << readCoils << mbap(0, 1, hex("02 03 CD6B05")) << Verdict::malformed << 0;
        // The reply agrees with itself, two bytes counted and two sent, but 19 coils need three.
        // Only a comparison with the request's quantity finds this.
        QTest::newRow("byte count short")
            << Framing::tcp << readCoils << mbap(0, 1, hex("01 02 CD6B")) << Verdict::malformed << 0;
        // Here the count is right for 19 coils and one data byte is missing. mbap() sets the
        // length to fit the shorter PDU, so the header does not give it away.
        QTest::newRow("bytes fewer than counted")
            << Framing::tcp << readCoils << mbap(0, 1, hex("01 03 CD6B")) << Verdict::malformed << 0;
        QTest::newRow("write echoes another quantity")
            << Framing::tcp << writeCoils << mbap(0, 1, hex("0F 0013 000B")) << Verdict::malformed << 0;
        QTest::newRow("write echoes another address")
            << Framing::tcp << writeCoils << mbap(0, 1, hex("0F 0014 000A")) << Verdict::malformed << 0;
        QTest::newRow("single coil echoes off")
            << Framing::tcp << writeCoil << mbap(0, 1, hex("05 00AC 0000")) << Verdict::malformed << 0;
        QTest::newRow("another unit id") << Framing::tcp << readCoils << mbap(0, 2, readCoilsAnswer)
                                         << Verdict::otherUnit << 0;
        // The verdict is otherUnit and not exception: who sent the reply counts before what it
        // says, so another device's trouble is not put down to this module.
        QTest::newRow("another unit's exception")
            << Framing::tcp << readCoils << mbap(0, 9, hex("81 02")) << Verdict::otherUnit << 0;
        // The check is given no transaction number. These rows accept 0 and refuse 1.
        QTest::newRow("another transaction")
            << Framing::tcp << readCoils << mbap(1, 1, readCoilsAnswer) << Verdict::malformed << 0;
        QTest::newRow("protocol id not Modbus")
            << Framing::tcp << readCoils << mbap(0, 1, readCoilsAnswer, 1) << Verdict::malformed << 0;
        // The unit and the five PDU bytes make 6, but the field says 7.
        QTest::newRow("length field too long")
            << Framing::tcp << readCoils << mbap(0, 1, readCoilsAnswer, 0, 1) << Verdict::malformed << 0;
        // A length of 1 covers the unit byte alone, so there is no function code to look at. The
        // check must notice that before it reads into the PDU.
        QTest::newRow("header alone") << Framing::tcp << readCoils << hex("0000 0000 0001 01") << Verdict::malformed
                                      << 0;
        // RTU: unit, PDU, CRC (libmodbus checks the CRC before the reply is looked at).
        QTest::newRow("rtu read coils") << Framing::rtu << readCoils << (hex("01") + readCoilsAnswer + hex("0000"))
                                        << Verdict::ok << 0;
        QTest::newRow("rtu another unit")
            << Framing::rtu << readCoils << (hex("05") + readCoilsAnswer + hex("0000")) << Verdict::otherUnit << 0;
        // The unit 01, then 81 with exception code 03, then two bytes in the CRC's place. Their
        // value is not looked at here, so they can be zero.
        QTest::newRow("rtu exception") << Framing::rtu << readCoils << hex("01 8103 0000") << Verdict::exception << 3;
    }
    void replyCheck() {
        QFETCH(ModbusReply::Framing, framing);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(ModbusReply::Verdict, verdict);
        QFETCH(int, exceptionCode);
        const ModbusReply::Check check = ModbusReply::check(framing, 1, request, reply);
        QCOMPARE(check.verdict, verdict);
        QCOMPARE(check.exceptionCode, exceptionCode);
        // The PDU is handed out only with the verdict ok, so bits from a refused reply cannot
        // reach the caller.
        QCOMPARE(check.pdu.isEmpty(), verdict != ModbusReply::Verdict::ok);
    }

    // The requests as the protocol's examples write them, and the example reply's bits: coils 20 to 27 are CD
    // (1100 1101, coil 20 the lowest bit), 28 to 35 are 6B, 36 to 38 are 101.
    void requestsAndBits() {
        QCOMPARE(ModbusReply::readCoils(0x13, 0x13), hex("01 0013 0013"));
        QCOMPARE(ModbusReply::readDiscreteInputs(0xC4, 0x16), hex("02 00C4 0016"));
        // A single coil is written as FF00 for on and 0000 for off, not as 1 and 0.
        QCOMPARE(ModbusReply::writeSingleCoil(0xAC, true), hex("05 00AC FF00"));
        QCOMPARE(ModbusReply::writeSingleCoil(0xAC, false), hex("05 00AC 0000"));
        // The first coil goes into the lowest bit. CD is 1100 1101, which read from the low end is
        // 1 0 1 1 0 0 1 1; the last two coils, 1 and 0, make 01, and the six bits left over are
        // sent as 0.
        const std::vector<bool> example{true, false, true, true, false, false, true, true, true, false};
        QCOMPARE(ModbusReply::writeMultipleCoils(0x13, example), hex("0F 0013 000A 02 CD01"));
        // The count is needed because three bytes hold 24 bits: 16 come from CD and 6B, three from
        // 05, and the five padding bits after them must not turn up as coils.
        const std::vector<bool> bits = ModbusReply::bits(hex("01 03 CD6B05"), 19);
        const std::vector<bool> expected{true, false, true,  true, false, false, true, true,  // CD
                                         true, true,  false, true, false, true,  true, false, // 6B
                                         true, false, true};                                  // 05
        QCOMPARE(bits, expected);
    }

    // The lane's stages, step by step, with the time passed in.
    void stages_data() {
        // The three flags describe the lane after the last step. The machine's own start is not
        // idle, so entering idle in the first step is itself a transition and heads each list.
        QTest::addColumn<LaneSteps>("steps");
        QTest::addColumn<LaneStages>("stages");       // every stage entered, in order
        QTest::addColumn<LaneEventKinds>("reported"); // every event beyond the transitions, in order
        QTest::addColumn<bool>("entryGreen");
        QTest::addColumn<bool>("exitGreen");
        QTest::addColumn<bool>("mayCapture");
        using S = LaneStage;
        using E = LaneEventKind;
        using A = LaneStep::Action;
        const qint64 truck = 45320;

        // The beam breaks at 100 ms while the entry is confirmed green, so no event is reported.
        // At 6000 the beams are clear but the weight still moves; at 6100 it is stable and the
        // truck is in position. After the record is kept, the back beam and the falling weight
        // leave the stage at released until the deck is empty, and then the entry is green again.
        QTest::newRow("a truck from the empty deck to the exit and gone")
            << LaneSteps{at(0, false, false, 0),
                         entryGreen(at(100, true, false, 8000, false)),
                         at(6000, false, false, truck, false),
                         at(6100, false, false, truck),
                         act(7000, A::capture, {}, truck),
                         act(9000, A::kept),
                         at(9500, false, true, 30000, false),
                         at(12000, false, false, 0, false),
                         at(13000, false, false, 0)}
            << LaneStages{S::idle, S::entering, S::positioned, S::captured, S::released, S::idle} << LaneEventKinds{}
            << true << false << false;
        QTest::newRow("released: exit green, barrier up, entry red")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 8000, false)),
                         at(6100, false, false, truck), act(7000, A::capture, {}, truck), act(9000, A::kept)}
            << LaneStages{S::idle, S::entering, S::positioned, S::captured, S::released} << LaneEventKinds{} << false
            << true << false;
        // 60 kg is beyond the 20 kg that stages() allows around zero, so the deck counts as
        // loaded: the entry stays red and the weight is reported, though the stage does not leave
        // idle.
        QTest::newRow("no entry green off zero") << LaneSteps{at(0, false, false, 60)} << LaneStages{S::idle}
                                                 << LaneEventKinds{E::weightWhileIdle} << false << false << false;
        // The reading is 0 but still moving. That holds the entry red, yet is no weight on the
        // deck and so gives no event.
        QTest::newRow("no entry green while zero is not stable")
            << LaneSteps{at(0, false, false, 0, false)} << LaneStages{S::idle} << LaneEventKinds{} << false << false
            << false;
        // The limit is 20 kg to either side of zero and includes its end, so -20 still turns the
        // entry green.
        QTest::newRow("zero within one scale interval")
            << LaneSteps{at(0, false, false, -20)} << LaneStages{S::idle} << LaneEventKinds{} << true << false << false;
        // The weight changes from 80 to 82 to 81 and is both moving and stable, but it is one
        // occurrence and gives one event, not one for each update.
        QTest::newRow("weight on an idle deck reported once")
            << LaneSteps{at(0, false, false, 0), at(100, false, false, 80, false), at(200, false, false, 82),
                         at(300, false, false, 81)}
            << LaneStages{S::idle} << LaneEventKinds{E::weightWhileIdle} << false << false << false;
        // The weight is stable at 38000 kg, well above the least truck weight, yet the front beam
        // is broken. The capture at 7000 is refused without an event and the stage stays at
        // entering.
        QTest::newRow("an axle off the deck: never in position")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, true, false, 38000), act(7000, A::capture, {}, 38000), at(8000, true, false, 38000)}
            << LaneStages{S::idle, S::entering} << LaneEventKinds{} << false << false << false;
        QTest::newRow("no capture while the weight moves")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, truck, false), act(6100, A::capture, {}, truck)}
            << LaneStages{S::idle, S::entering} << LaneEventKinds{} << false << false << false;
        // The deck is stable with both beams clear, but 600 kg is under the 1000 kg that stages()
        // sets as the least truck weight.
        QTest::newRow("below the least truck weight: not in position")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 300, false)),
                         at(2000, false, false, 600)}
            << LaneStages{S::idle, S::entering} << LaneEventKinds{} << false << false << false;
        // Being in position is not kept once reached: a beam broken before the capture takes the
        // lane back to entering, and canCapture() turns false with it.
        QTest::newRow("in position, then a beam broken again")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, truck), at(6500, false, true, truck)}
            << LaneStages{S::idle, S::entering, S::positioned, S::entering} << LaneEventKinds{} << false << false
            << false;
        QTest::newRow("in position: a weight may be taken")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, truck)}
            << LaneStages{S::idle, S::entering, S::positioned} << LaneEventKinds{} << false << false << true;
        // The step at 100 ms is not wrapped in entryGreen(). The lane had asked for green on the
        // empty deck, but the module did not confirm it, and it is the confirmed light that
        // decides whether the truck came on against red.
        QTest::newRow("a truck on against red")
            << LaneSteps{at(0, false, false, 0), at(100, true, false, 7000, false)} << LaneStages{S::idle, S::entering}
            << LaneEventKinds{E::enteredAgainstRed} << false << false << false;
        // The deck empties while the stage is captured and recordKept() was never called. The lane
        // goes straight to idle without released, and reports that the weight led to no record.
        QTest::newRow("off with a weight taken and nothing kept")
            << LaneSteps{at(0, false, false, 0),
                         entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, truck),
                         act(7000, A::capture, {}, truck),
                         at(8000, false, true, 20000, false),
                         at(11000, false, false, 0)}
            << LaneStages{S::idle, S::entering, S::positioned, S::captured, S::idle}
            << LaneEventKinds{E::leftWithoutRecord} << true << false << false;
        // The limit is 10 minutes, 600000 ms. Counted from the beam at 100 ms, the step at 600000
        // is 599900 ms in and the one at 600200 is 600100 ms in; by 900000 the stay is long past
        // the limit. There is still one event only, and the truck may still be weighed.
        QTest::newRow("a long stay reported once")
            << LaneSteps{at(0, false, false, 0),          entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, truck),   at(600000, false, false, truck),
                         at(600200, false, false, truck), at(900000, false, false, truck)}
            << LaneStages{S::idle, S::entering, S::positioned} << LaneEventKinds{E::longStay} << false << false << true;
        // The capture carries 52000 kg with a limit of 50000. Keeping the record moves the stage
        // to released as usual, so the stage alone does not tell whether the exit is open; the
        // outputs do.
        QTest::newRow("over the limit: the exit held red after the record")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, 52000), act(7000, A::capture, {}, 52000, 50000), act(9000, A::kept)}
            << LaneStages{S::idle, S::entering, S::positioned, S::captured, S::released} << LaneEventKinds{E::overLimit}
            << false << false << false;
        // Three blanks count as no reason: the call changes no light and reports nothing.
        QTest::newRow("over the limit: a blank reason opens nothing")
            << LaneSteps{at(0, false, false, 0),
                         entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, 52000),
                         act(7000, A::capture, {}, 52000, 50000),
                         act(9000, A::kept),
                         act(9500, A::openExit, QStringLiteral("   "))}
            << LaneStages{S::idle, S::entering, S::positioned, S::captured, S::released} << LaneEventKinds{E::overLimit}
            << false << false << false;
        // The stage is already released, so opening the exit adds an event but no transition.
        QTest::newRow("over the limit: a supervisor's reason opens the exit")
            << LaneSteps{at(0, false, false, 0),
                         entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, 52000),
                         act(7000, A::capture, {}, 52000, 50000),
                         act(9000, A::kept),
                         act(9500, A::openExit, QStringLiteral("Ахлагч зөвшөөрсөн"))}
            << LaneStages{S::idle, S::entering, S::positioned, S::captured, S::released}
            << LaneEventKinds{E::overLimit, E::exitOpened} << false << true << false;
        // 50000 against a limit of 50000: only a weight above the limit holds the exit red.
        QTest::newRow("at the limit: not over")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, 50000), act(7000, A::capture, {}, 50000, 50000), act(9000, A::kept)}
            << LaneStages{S::idle, S::entering, S::positioned, S::captured, S::released} << LaneEventKinds{} << false
            << true << false;
        // The operator may let a truck out that was never in position, here with the front beam
        // broken. The stage goes from entering to released, skipping positioned and captured.
        QTest::newRow("the operator opens the exit before any capture")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, true, false, 30000), act(7000, A::openExit, QStringLiteral("Буцаж гарна"))}
            << LaneStages{S::idle, S::entering, S::released} << LaneEventKinds{E::exitOpened} << false << true << false;
        // With no truck on the lane the request is ignored even with a reason given. Granting it
        // would open the exit while the entry is green.
        QTest::newRow("no exit to open on an idle lane")
            << LaneSteps{at(0, false, false, 0), act(100, A::openExit, QStringLiteral("Шалгалт"))}
            << LaneStages{S::idle} << LaneEventKinds{} << true << false << false;
        // Two silent steps in a row give one event. All lights are commanded red, but a capture is
        // allowed, so that weighing can go on by hand without the beams.
        QTest::newRow("the module stops answering: manual, every light red")
            << LaneSteps{at(0, false, false, 0), entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, truck), moduleSilent(6100), moduleSilent(6200)}
            << LaneStages{S::idle, S::entering, S::positioned, S::manual} << LaneEventKinds{E::moduleLost} << false
            << false << true;
        // After the silence the lane does not resume at positioned: the beams were not seen
        // meanwhile, so it enters afresh and has to find the truck in position again.
        QTest::newRow("the module back with a truck on the deck: positioned afresh")
            << LaneSteps{at(0, false, false, 0),        entryGreen(at(100, true, false, 9000, false)),
                         at(6000, false, false, truck), moduleSilent(6100),
                         at(9000, false, false, truck), at(9100, false, false, truck)}
            << LaneStages{S::idle, S::entering, S::positioned, S::manual, S::entering, S::positioned}
            << LaneEventKinds{E::moduleLost, E::moduleBack} << false << false << true;
        QTest::newRow("the operator's manual needs a reason")
            << LaneSteps{at(0, false, false, 0), act(100, A::manualOn, QStringLiteral(" "))} << LaneStages{S::idle}
            << LaneEventKinds{} << true << false << false;
        // Unlike manual after a lost module, this one does not end when the module answers. The
        // beam and the 9000 kg at 300 ms cause neither a transition nor an event.
        QTest::newRow("the operator's manual holds while the module answers")
            << LaneSteps{at(0, false, false, 0), act(100, A::manualOn, QStringLiteral("Гэрэл эвдэрсэн")),
                         at(200, false, false, 0), at(300, true, false, 9000, false)}
            << LaneStages{S::idle, S::manual} << LaneEventKinds{E::manualChosen} << false << false << true;
        // Handing back needs no reason, while taking over does. The deck is empty and stable at
        // zero, so the lane returns to idle with the entry green.
        QTest::newRow("handed back to the terminal")
            << LaneSteps{at(0, false, false, 0), act(100, A::manualOn, QStringLiteral("Гэрэл эвдэрсэн")),
                         act(200, A::manualOff), at(300, false, false, 0)}
            << LaneStages{S::idle, S::manual, S::idle} << LaneEventKinds{E::manualChosen, E::automaticChosen} << true
            << false << false;
    }
    void stages() {
        QFETCH(LaneSteps, steps);
        QFETCH(LaneStages, stages);
        QFETCH(LaneEventKinds, reported);
        QFETCH(bool, entryGreen);
        QFETCH(bool, exitGreen);
        QFETCH(bool, mayCapture);
        // The limits are 20 kg around zero, 1000 kg as the least truck weight and ten minutes for
        // a stay; the weights and times in the rows are chosen around them.
        LaneStateMachine lane(LaneStateMachine::Limits{20, 1000, std::chrono::minutes(10)});
        LaneStages entered;
        LaneEventKinds seen;
        // Starts below zero so that a first step at 0 ms passes the order check.
        std::chrono::milliseconds last{-1};
        for (const LaneStep& step : steps) {
            const std::chrono::milliseconds now(step.at);
            QVERIFY2(now >= last, "steps in time order");
            last = now;
            std::vector<LaneEvent> events;
            switch (step.action) {
            case LaneStep::update: {
                // For a silent module the state keeps its defaults, with no beams and no confirmed
                // lights filled in, so whatever the step says about them is not passed on.
                LaneIoState io;
                io.answering = step.answering;
                if (step.answering) {
                    io.fault = LaneFault::none;
                    io.frontBroken = step.front;
                    io.backBroken = step.back;
                    // The module is taken to have carried out what the lane last asked for, read
                    // before this update changes it. Only the entry light is set from the step, so
                    // a row can tell a green that was asked for from one that was read back.
                    LaneOutputs confirmed = lane.outputs();
                    confirmed.entryGreen = step.entryGreenConfirmed;
                    io.confirmed = confirmed;
                }
                events = lane.update(now, io, LaneWeight{true, step.stable, step.kg});
                break;
            }
            case LaneStep::capture:
                events = lane.capture(now, step.kg, step.limit);
                break;
            case LaneStep::kept:
                events = lane.recordKept(now);
                break;
            case LaneStep::openExit:
                events = lane.openExit(now, step.reason);
                break;
            case LaneStep::manualOn:
                events = lane.setManual(now, true, step.reason);
                break;
            case LaneStep::manualOff:
                events = lane.setManual(now, false, step.reason);
                break;
            }
            for (const LaneEvent& event : events) {
                // Events carry the time of the call that caused them, so the clock passed in is
                // the only one the machine may use.
                QCOMPARE(event.at, now);
                if (event.kind == LaneEventKind::transition) {
                    // A transition to the stage the lane is already in must not be reported; it
                    // would put empty rows among the real ones.
                    QVERIFY(event.from != event.to);
                    entered.append(event.to);
                } else {
                    seen.append(event.kind);
                }
            }
        }
        QCOMPARE(entered, stages);
        QCOMPARE(seen, reported);
        QCOMPARE(lane.outputs().entryGreen, entryGreen);
        QCOMPARE(lane.outputs().exitGreen, exitGreen);
        // The barrier has no column of its own: it must be up exactly when the exit is green.
        QCOMPARE(lane.outputs().barrierUp, exitGreen);
        QCOMPARE(lane.canCapture(), mayCapture);
        // Never both ways open at once.
        QVERIFY(!(lane.outputs().entryGreen && lane.outputs().exitGreen));
    }

    // Nothing is driven green before the module read back what it was first written: every light red.
    void readBackBeforeGreen() {
        // Green is asked for before start(), so the very first write could already carry it. The
        // test records each state and looks at the first confirmed one, which must be all red.
        LaneModuleSim module;
        QVERIFY(module.start());
        QList<LaneIoState> states;
        // Goes before the list: a state still queued for it is dropped with it.
        QObject receiver;
        LaneIo io(loopbackModule(module.port()));
        connect(&io, &LaneIo::stateChanged, &receiver, [&states](const LaneIoState& state) { states.append(state); });
        io.setOutputs(LaneOutputs{true, false, false});
        io.start();
        QTRY_VERIFY_WITH_TIMEOUT(io.state().confirmed && io.state().confirmed->entryGreen, 5000);
        // state() can be ahead of the signal, which may still be queued for the receiver, so the
        // list is waited for separately before it is searched.
        QTRY_VERIFY(!states.isEmpty() && states.last().confirmed && states.last().confirmed->entryGreen);
        // States sent before the first read back have nothing confirmed and are passed over.
        const auto firstConfirmed =
            std::find_if(states.begin(), states.end(), [](const LaneIoState& state) { return state.confirmed; });
        QVERIFY(firstConfirmed != states.end());
        QCOMPARE(*firstConfirmed->confirmed, LaneOutputs::allRed());
        QCOMPARE(firstConfirmed->fault, LaneFault::none);
        // The module's own coils: entry green on, its red off; the exit red; the barrier down.
        QVERIFY(module.coil(1) && !module.coil(0));
        QVERIFY(module.coil(2) && !module.coil(3) && !module.coil(4));
        // The beams are optional: false means read and clear, while an empty value would mean not
        // known.
        QCOMPARE(io.state().frontBroken, std::optional<bool>(false));
        module.setInput(0, true);
        QTRY_COMPARE_WITH_TIMEOUT(io.state().frontBroken, std::optional<bool>(true), 3000);
        QCOMPARE(io.state().backBroken, std::optional<bool>(false));
        io.stop();
    }

    // The simulated module's faults: each is counted and logged once, leaves the lights unknown, and the first
    // poll that the module answers again writes every light red before anything is green again.
    void moduleFaults_data() {
        // exceptionCode matters only for the exception fault and delayMs only for the slow one;
        // the other rows give 0 for both. `logged` is a piece of the one log line that the fault
        // must produce.
        QTest::addColumn<LaneModuleSim::Fault>("fault");
        QTest::addColumn<int>("exceptionCode");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<LaneFault>("seen");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no answer") << LaneModuleSim::Fault::silent << 0 << 0 << LaneFault::timedOut
                                   << "does not answer in time";
        QTest::newRow("server device failure (04)")
            << LaneModuleSim::Fault::exception << 4 << 0 << LaneFault::exceptionReply << "exception code 4";
        QTest::newRow("server device busy (06)")
            << LaneModuleSim::Fault::exception << 6 << 0 << LaneFault::exceptionReply << "exception code 6";
        QTest::newRow("a slow module") << LaneModuleSim::Fault::slow << 0 << 400 << LaneFault::timedOut
                                       << "does not answer in time";
        QTest::newRow("another unit answers")
            << LaneModuleSim::Fault::otherUnit << 0 << 0 << LaneFault::otherUnit << "another unit id";
        // Nothing is wrong with the module's replies as such here; the fault shows only when the
        // coils are read back and compared with what was asked for.
        QTest::newRow("coils that do not take the write")
            << LaneModuleSim::Fault::stuckCoils << 0 << 0 << LaneFault::readBackMismatch << "other than written";
    }
    // The module is brought to a confirmed green first, then put at fault while other lights are
    // asked for, then healed. The recorded states must show no green between the fault and the
    // first all-red read back, and the lights asked for during the fault must come on at last.
    void moduleFaults() {
        QFETCH(LaneModuleSim::Fault, fault);
        QFETCH(int, exceptionCode);
        QFETCH(int, delayMs);
        QFETCH(LaneFault, seen);
        QFETCH(QString, logged);
        LaneModuleSim module;
        QVERIFY(module.start());
        QList<LaneIoState> states;
        // Goes before the list: a state still queued for it is dropped with it.
        QObject receiver;
        LaneIo io(loopbackModule(module.port()));
        connect(&io, &LaneIo::stateChanged, &receiver, [&states](const LaneIoState& state) { states.append(state); });
        io.setOutputs(LaneOutputs{true, false, false});
        io.start();
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().confirmed && states.last().confirmed->entryGreen,
                                 5000);

        LogCapture log;
        // Marks where the states after the fault begin. The list only grows, so the index stays
        // right, whereas an iterator kept from here could be left dangling by an append.
        const qsizetype before = states.size();
        module.setFault(fault, exceptionCode, std::chrono::milliseconds(delayMs));
        // Asked for while the module is at fault (coils that do not take a write are found out by a change).
        io.setOutputs(LaneOutputs{false, true, true});
        QTRY_COMPARE_WITH_TIMEOUT(io.state().fault, seen, 5000);
        // Once a fault is seen the last confirmed lights are dropped too, since nobody can tell
        // what the module shows now.
        QVERIFY(!io.state().answering);
        QVERIFY(!io.state().confirmed);
        // Several polls into the fault: counted each time, logged once.
        QTRY_VERIFY_WITH_TIMEOUT(io.state().counts.total() >= 3, 10000);
        QCOMPARE(log.lines().filter(logged).size(), 1);

        // (A slow module may still take a write the terminal gave up on; the first write it answers is all red.)
        module.setFault(LaneModuleSim::Fault::none);
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().confirmed && states.last().confirmed->exitGreen,
                                 10000);
        // Coils 3 and 4 are the exit green and the barrier, coil 0 the entry red: the lights asked
        // for during the fault, not those from before it.
        QVERIFY(module.coil(3) && module.coil(4) && module.coil(0) && !module.coil(1));
        // Looks for the first good state after the fault. No event loop runs from here to the end
        // of the search, so the list does not change and the iterators stay valid.
        const auto recovered = std::find_if(states.begin() + before, states.end(), [](const LaneIoState& state) {
            return state.fault == LaneFault::none && state.confirmed;
        });
        QVERIFY(recovered != states.end());
        QCOMPARE(*recovered->confirmed, LaneOutputs::allRed());
        for (auto it = states.begin() + before; it != recovered; ++it)
            QVERIFY2(!it->confirmed || *it->confirmed == LaneOutputs::allRed(), "nothing confirmed green in a fault");
        // The recovery is logged once as well, not at each good poll after it.
        QCOMPARE(log.lines().filter(QStringLiteral("answers (")).size(), 1);
        io.stop();
    }

    // What a faulty module may send, from a socket of the test's own; each reply written here byte by byte as
    // the Modbus Application Protocol lays it out.
    void rawReplies_data() {
        // The number picks the branch of the reply maker in rawReplies().
        QTest::addColumn<int>("kind");
        QTest::addColumn<LaneFault>("seen");
        QTest::newRow("every reply from another unit id") << 0 << LaneFault::otherUnit;
        QTest::newRow("another unit's exception") << 1 << LaneFault::otherUnit;
        QTest::newRow("a write echoed with another quantity") << 2 << LaneFault::malformedReply;
        QTest::newRow("a read with a byte count for 16 coils") << 3 << LaneFault::malformedReply;
        QTest::newRow("another transaction id") << 4 << LaneFault::malformedReply;
        QTest::newRow("exception 04 from the module") << 5 << LaneFault::exceptionReply;
        QTest::newRow("replies that come too late") << 6 << LaneFault::timedOut;
        QTest::newRow("the connection closed on every request") << 7 << LaneFault::connectionFailed;
    }
    void rawReplies() {
        QFETCH(int, kind);
        QFETCH(LaneFault, seen);
        std::unique_ptr<RawModule> module;
        const auto reply = [&](const QByteArray& request) -> QByteArray {
            QByteArray good = goodAnswer(request);
            // The function code is the first PDU byte, right after the seven header bytes.
            const quint8 function = quint8(request[7]);
            switch (kind) {
            case 0:
                // Byte 6 is the unit id, so a request to unit 1 seems to be answered by unit 2;
                // the rest of the reply is right.
                good[6] = char(quint8(request[6]) + 1);
                return good;
            case 1:
                return mbap(0, quint8(request[6]) + 1, QByteArray(1, char(function | 0x80)) + hex("02"));
            case 2:
                // Byte 11 is the low byte of the quantity: seven header bytes, the function, two
                // for the address, then the quantity at 10 and 11. An echo of 5 coils becomes 6.
                // Reads are still answered well, so the write alone has to raise the fault.
                if (function == 0x0F)
                    good[11] = char(quint8(good[11]) + 1);
                return good;
            case 3:
                // Two data bytes are counted and sent where five coils need one. The first of them
                // is the right answer, so a reader that ignored the count would take it.
                return function == 0x01 ? mbap(0, 1, hex("01 02 0500")) : good;
            case 4:
                // Changes the low byte of the transaction id, which goodAnswer() had copied from
                // the request.
                good[1] = 1;
                return good;
            case 5:
                return mbap(0, 1, QByteArray(1, char(function | 0x80)) + hex("04"));
            case 6:
                // The content is right; only the delay set below makes it a fault.
                return good;
            default:
                // The null array makes RawModule close the connection in place of an answer.
                return QByteArray();
            }
        };
        module = std::make_unique<RawModule>(reply);
        // Twice the time the lane waits, so each reply surely comes after it was given up and
        // could be mistaken for the answer to a later request.
        constexpr int kLate = 2 * LaneIo::replyTimeout.count();
        if (kind == 6)
            module->setDelay(kLate);
        LaneIo io(loopbackModule(module->port()));
        // Green is asked for throughout, so that a reply wrongly accepted would have something to
        // confirm.
        io.setOutputs(LaneOutputs{true, true, true});
        io.start();
        QTRY_COMPARE_WITH_TIMEOUT(io.state().fault, seen, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(io.state().counts.total() >= 2, 10000);
        // Nothing the module said was taken: no light is known, none written green.
        QVERIFY(!io.state().answering);
        QVERIFY(!io.state().confirmed);
        if (kind == 6 || kind == 0 || kind == 2) {
            // A link whose last reply was not the answer is made anew: a late one is never read as the next.
            QVERIFY(module->connections() >= 2);
        }
        io.stop();
        // One request could be a single try; two show that polling went on after the fault.
        QVERIFY(module->requests() >= 2);
    }

    // Nobody listening: the link cannot be made, and is tried again.
    void noModule() {
        // Listening on port 0 and closing again finds a port that was free a moment ago, so a
        // connection to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        LaneIo io(loopbackModule(port));
        io.start();
        QTRY_COMPARE_WITH_TIMEOUT(io.state().fault, LaneFault::connectionFailed, 5000);
        // A second failure can only come from a second attempt, so this is what proves the retry.
        QTRY_VERIFY_WITH_TIMEOUT(io.state().counts.connectionFailed >= 2, 5000);
        QVERIFY(!io.state().confirmed);
        io.stop();
    }

    // A whole truck through the lane with the indicator simulator on a pseudo-terminal and the simulated module
    // through libmodbus: the entry green only once the deck reads zero, no weight taken while a beam is broken,
    // the exit green and the barrier up only once the record is kept, idle again once the deck is empty, and
    // every transition a row of the journal.
    void wholeCycleWithTheIndicatorSimulator() {
#ifndef KORVEL_INDICATOR_SIM
        QSKIP("the indicator simulator makes its line on a pseudo-terminal, which this system has not");
#else
        LaneModuleSim module;
        QVERIFY(module.start());
        QTemporaryDir folder;
        LocalDatabase database(LocalDatabase::fileIn(folder.path()));
        Journal journal(database, JournalKey::fileIn(folder.path()));
        IndicatorConnection indicator;
        // Declared after the indicator and the journal it works with, so it is destroyed before
        // them.
        LaneController lane(loopbackModule(module.port()), IndicatorSettings::defaultScaleIntervalKg, indicator,
                            journal);
        // The name ends up in the journal rows of the transitions, where it is checked at the end.
        lane.setOperatorSource([] { return QStringLiteral("operator"); });
        std::unique_ptr<QProcess> simulator;
        // The scale in another scenario: a new simulator's line opened before the old one's goes.
        const auto scale = [&](const QStringList& scenario) {
            // The simulator prints the name of its pseudo-terminal as its first line, and the
            // indicator opens that as its port. A simulator that does not start or prints nothing
            // within 5 seconds gives false, and the QVERIFY around the call ends the test.
            auto next = std::make_unique<QProcess>();
            next->start(QStringLiteral(KORVEL_INDICATOR_SIM), scenario);
            if (!next->waitForStarted() || !next->waitForReadyRead(5000))
                return false;
            const QString portName = QString::fromLocal8Bit(next->readLine().trimmed());
            const bool opened = indicator.open(portName) == IndicatorConnection::OpenResult::opened;
            if (simulator) {
                simulator->terminate();
                simulator->waitForFinished();
            }
            simulator = std::move(next);
            return opened;
        };
        // QVERIFY leaves the function by returning when it fails, so the running simulator is
        // ended here on each way out. The guard is declared after the process pointer and so runs
        // while that still exists.
        const auto stopSimulator = qScopeGuard([&] {
            if (simulator) {
                simulator->terminate();
                simulator->waitForFinished();
            }
        });
        constexpr int kEntryRed = 0, kEntryGreen = 1, kExitRed = 2, kExitGreen = 3, kBarrier = 4;
        constexpr int kFront = 0, kBack = 1;
        // The indicator simulator's truck (its --load default).
        constexpr qint64 kTruckKg = 45320;

        // A truck on the deck from before with an axle off it (the front beam broken): no entry green off zero,
        // and no weight taken however still the weight.
        module.setInput(kFront, true);
        QVERIFY(scale({"--scenario", "still"}));
        lane.start();
        QTRY_VERIFY_WITH_TIMEOUT(indicator.isStable(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(lane.moduleState().confirmed.has_value(), 5000);
        // One look would not do for something that must not happen: the conditions have to hold
        // for the whole 500 ms, with the weight stable all the while.
        QVERIFY(holdsFor(500, [&] {
            return !module.coil(kEntryGreen) && module.coil(kEntryRed) && !lane.canCapture() &&
                   lane.stage() == LaneStage::entering;
        }));

        // It backs off; the empty deck reads zero and the entry turns green.
        module.setInput(kFront, false);
        QVERIFY(scale({"--scenario", "empty"}));
        QTRY_VERIFY_WITH_TIMEOUT(module.coil(kEntryGreen) && !module.coil(kEntryRed), 10000);
        QCOMPARE(lane.stage(), LaneStage::idle);

        // The next truck breaks the front beam and drives on: the entry red behind it.
        module.setInput(kFront, true);
        QTRY_VERIFY_WITH_TIMEOUT(module.coil(kEntryRed) && !module.coil(kEntryGreen), 5000);
        QCOMPARE(lane.stage(), LaneStage::entering);
        QVERIFY(scale({"--scenario", "truck", "--ramp", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(indicator.isStable() && LaneController::weightOf(indicator).grossKg == kTruckKg,
                                 15000);
        // The full 45320 kg is stable, so the broken front beam is all that forbids the capture.
        QVERIFY(!lane.canCapture());

        // Both beams clear, the weight stable: in position.
        module.setInput(kFront, false);
        QTRY_COMPARE_WITH_TIMEOUT(lane.stage(), LaneStage::positioned, 5000);
        QVERIFY(lane.canCapture());
        lane.weightCaptured(kTruckKg);
        QCOMPARE(lane.stage(), LaneStage::captured);
        // The weight is taken but no record is kept yet, so the exit must stay red; a truck let go
        // now could leave without one.
        QVERIFY(holdsFor(300, [&] { return module.coil(kExitRed) && !module.coil(kExitGreen); }));

        // The record kept: the exit green and the barrier up, read back.
        lane.recordKept();
        QTRY_VERIFY_WITH_TIMEOUT(module.coil(kExitGreen) && module.coil(kBarrier) && !module.coil(kExitRed), 5000);
        // The coils were looked at in the module itself above; this waits until the controller has
        // read them back as well.
        QTRY_VERIFY(lane.moduleState().confirmed && lane.moduleState().confirmed->exitGreen);

        // Off over the back beam; the deck empty again: idle, the exit red, the entry green.
        module.setInput(kBack, true);
        QVERIFY(scale({"--scenario", "off", "--ramp", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(indicator.isStable() && LaneController::weightOf(indicator).grossKg == 0, 15000);
        // The deck reads a stable zero, but the back beam is still broken, so the truck is not
        // gone and the lane must not return to idle.
        QCOMPARE(lane.stage(), LaneStage::released);
        module.setInput(kBack, false);
        QTRY_COMPARE_WITH_TIMEOUT(lane.stage(), LaneStage::idle, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(module.coil(kEntryGreen) && module.coil(kExitRed) && !module.coil(kBarrier), 5000);

        QStringList transitions;
        for (const JournalEntry& entry : journal.entries(1, 1000)) {
            // The journal may hold rows of other kinds; only the transitions are compared.
            if (entry.kind != QLatin1String("lane_transition"))
                continue;
            QCOMPARE(entry.operatorName, QStringLiteral("operator"));
            const Json details = jsonOf(entry.details.toStdString());
            transitions.append(QString::fromStdString(details["to"].get<std::string>()));
        }
        // The list starts with entering and not idle, because the lane was started with a truck
        // already on the deck. That truck backs off, which gives the first idle; the other five
        // are the weighed truck's way through.
        QCOMPARE(transitions,
                 (QStringList{"entering", "idle", "entering", "positioned", "captured", "released", "idle"}));
        // The journal must also pass its own check after all these rows, not only hold the right
        // ones.
        QVERIFY(journal.verify().ok());
        lane.stop();
#endif
    }
};

// Runs the tests under a QCoreApplication: sockets, timers and processes need an event loop, but
// no display. The moc file is included because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestLane)
#include "test_lane.moc"
