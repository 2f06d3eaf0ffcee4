#include "indicator/indicator_connection.h"
#include "indicator/line_detector.h"
#include "indicator/serial_port_list.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "provider/core_services.h"
#include "pseudo_terminal.h"
#include "support/indicator_frames.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(IndicatorProtocol)
Q_DECLARE_METATYPE(std::optional<bool>)

// The connection through the real libserialport on a pseudo-terminal (the serial test library, linked
// into this executable, lets libserialport accept one). Under Wine the line is a COM port that Wine maps to a
// pseudo-terminal (tools/serial_test).
namespace {

using IndicatorFrames::frame;
using IndicatorFrames::pollReply;

// The polls the terminal wrote to `line` since the last call, read without waiting.
int readPolls(PseudoTerminal& line, QByteArray& heard) {
    heard.append(line.readAvailable());
    int polls = 0;
    for (qsizetype at = 0; (at = heard.indexOf("W\r")) >= 0; ++polls)
        heard.remove(0, at + 2);
    return polls;
}

// `bytes` as a 7-bit line with parity sends them: each byte's eighth bit is its parity bit, set so that the
// byte holds an even (or odd) number of ones. Worked out here, bit by bit, not by the terminal's code.
QByteArray withParity(const QByteArray& bytes, bool even) {
    QByteArray framed;
    for (const char c : bytes) {
        int ones = 0;
        for (int bit = 0; bit < 7; ++bit)
            ones += (c >> bit) & 1;
        const bool setParityBit = even ? ones % 2 == 1 : ones % 2 == 0;
        framed.append(static_cast<char>((c & 0x7F) | (setParityBit ? 0x80 : 0)));
    }
    return framed;
}

// A status-byte frame as the Mettler Toledo Wildcat technical manual (Appendix 2, continuous output) lays it
// out: STX, SWA 0x2A (bit 5, increment x1, code 010: a whole number), SWB 0x30 (bit 5, kilograms, gross, still),
// SWC 0x20 (bit 5), six weight digits, six tare digits, CR and the checksum (the two's complement of the seven
// low bits of the sum of every byte before it).
QByteArray toledoFrame(const QByteArray& weight = "035000") {
    QByteArray bytes;
    bytes.append('\x02').append('\x2A').append('\x30').append('\x20').append(weight).append("000000").append('\r');
    int sum = 0;
    for (const char c : bytes)
        sum += static_cast<unsigned char>(c);
    bytes.append(static_cast<char>(-sum & 0x7F));
    return bytes;
}

// The weight text of the reading a spied signal carried.
QString shownBy(const QList<QVariant>& signal) {
    return signal.at(0).value<WeightReading>().text();
}

#ifdef Q_OS_WIN
// A COM port that exists but cannot be opened: another program holds it, and Windows gives a COM port to one
// program at a time.
class LockedPseudoTerminal final {
public:
    LockedPseudoTerminal() {
        const std::wstring path = L"\\\\.\\" + m_line.portName().toStdWString();
        m_holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~LockedPseudoTerminal() { unlock(); }
    Q_DISABLE_COPY_MOVE(LockedPseudoTerminal)
    QString portName() const { return m_holder == INVALID_HANDLE_VALUE ? QString() : m_line.portName(); }
    // Whether the system refuses another open while the port is held, as Windows does. Wine does not: its COM
    // ports open again whatever the sharing mode of the handle that holds them.
    bool isShut() const {
        const std::wstring path = L"\\\\.\\" + m_line.portName().toStdWString();
        const HANDLE other =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (other == INVALID_HANDLE_VALUE)
            return true;
        CloseHandle(other);
        return false;
    }
    // From now on the port can be opened.
    bool unlock() {
        if (m_holder == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(m_holder);
        m_holder = INVALID_HANDLE_VALUE;
        return true;
    }

private:
    PseudoTerminal m_line;
    HANDLE m_holder = INVALID_HANDLE_VALUE;
};
#define SKIP_UNLESS_SHUT(locked)                                                                                       \
    do {                                                                                                               \
        if (!(locked).isShut())                                                                                        \
            QSKIP("Wine opens a COM port again while another handle holds it with no sharing, so no port here can "    \
                  "be kept shut");                                                                                     \
    } while (false)
#else
// A pseudo-terminal whose port side exists but cannot be opened (it was never unlocked).
class LockedPseudoTerminal final {
public:
    LockedPseudoTerminal() : m_master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (m_master >= 0 && grantpt(m_master) == 0) {
            char name[64];
            if (ptsname_r(m_master, name, sizeof name) == 0)
                m_portName = QString::fromLocal8Bit(name);
        }
    }
    ~LockedPseudoTerminal() {
        if (m_master >= 0)
            ::close(m_master);
    }
    Q_DISABLE_COPY_MOVE(LockedPseudoTerminal)
    QString portName() const { return m_portName; }
    // From now on the port can be opened.
    bool unlock() { return unlockpt(m_master) == 0; }

private:
    int m_master;
    QString m_portName;
};
#define SKIP_UNLESS_SHUT(locked)                                                                                       \
    do {                                                                                                               \
    } while (false)
#endif

} // namespace

class TestIndicatorConnection final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<IndicatorConnection> m_connection;

private Q_SLOTS:
    void init() {
        if (const QString missing = PseudoTerminal::unavailableBecause(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_connection = std::make_unique<IndicatorConnection>();
    }
    void cleanup() { m_connection.reset(); }

    void framesArriveInOrder_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        const QByteArray f1 = frame("001560"), f2 = frame("045320"), f3 = frame("000020");
        QTest::newRow("one write per frame") << QList<QByteArray>{f1, f2, f3};
        QTest::newRow("cut anywhere") << QList<QByteArray>{f1.left(5), f1.mid(5) + f2.left(1), f2.mid(1) + f3};
        QTest::newRow("all at once") << QList<QByteArray>{f1 + f2 + f3};
    }

    void framesArriveInOrder() {
        QFETCH(QList<QByteArray>, writes);
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QStringList delivered;
        QObject subscriber;
        m_connection->attach(&subscriber, [&delivered](const WeightReading& r) { delivered.append(r.text()); });

        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        QVERIFY(m_connection->isReading());
        QCOMPARE(m_connection->portName(), line.portName());
        for (const QByteArray& bytes : writes)
            line.write(bytes);

        QTRY_COMPARE(taken.count(), 3);
        const QStringList weights{shownBy(taken.at(0)), shownBy(taken.at(1)), shownBy(taken.at(2))};
        QCOMPARE(weights, (QStringList{"001560", "045320", "000020"}));
        // The subscriber gets the last frame of each chunk, so the last frame is always among them.
        QVERIFY(!delivered.isEmpty());
        QCOMPARE(delivered.last(), QStringLiteral("000020"));
    }

    // A new protocol on a running line replaces its reader; the poll protocol's reader writes "W" CR to the
    // port it owns, and the indicator's motion flag, not a second of readings, says whether the weight is stable.
    void aRunningLineTakesThePollProtocol() {
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QSignalSpy ended(m_connection.get(), &IndicatorConnection::readerEnded);
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        line.write(frame("001560"));
        QTRY_COMPARE(taken.count(), 1);
        QByteArray heard;
        QCOMPARE(readPolls(line, heard), 0); // today's frame is never asked for

        IndicatorSettings settings;
        settings.protocol = IndicatorProtocol::poll;
        m_connection->setSettings(settings);
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(m_connection->isReading());
        QCOMPARE(m_connection->protocol(), IndicatorProtocol::poll);
        int polls = 0;
        QTRY_VERIFY((polls += readPolls(line, heard)) >= 2);
        QVERIFY(m_connection->pollsWritten() >= polls);

        line.write(pollReply(' ', 'G', 'M', "45320"));
        QTRY_COMPARE(taken.count(), 2);
        QCOMPARE(taken.at(1).at(0).value<WeightReading>().motion, std::optional<bool>(true));
        QCOMPARE(m_connection->state(), WeightState::live);
        QVERIFY(!m_connection->isStable());
        line.write(pollReply(' ', 'G', ' ', "45320"));
        QTRY_COMPARE(taken.count(), 3);
        QVERIFY(m_connection->isStable()); // at once: one still answer is enough
        line.write(pollReply('O', 'G', ' ', "99999"));
        QTRY_COMPARE(taken.count(), 4);
        QVERIFY(!m_connection->isStable());
        // The indicator's own fault (SMA: E, a zero error, dashes for the weight) is delivered so that it can be
        // shown, is never stable, and is no failed frame.
        line.write(QByteArray("\nE1G  ----------kg \r"));
        QTRY_COMPARE(taken.count(), 5);
        QVERIFY(taken.last().at(0).value<WeightReading>().noWeight);
        QCOMPARE(m_connection->state(), WeightState::live);
        QVERIFY(!m_connection->isStable());
        QCOMPARE(m_connection->rejectedFrames(), 0);
        line.write(pollReply(' ', 'G', ' ', "45320"));
        QTRY_COMPARE(taken.count(), 6);
        QVERIFY(m_connection->isStable());
    }

    // The line's speed, parity and stop bits reach the port as the kernel has them (read back through the
    // pseudo-terminal's other side, which shares the port's settings), at the open and when they change on a
    // running line. Linux's pseudo-terminal driver itself keeps eight data bits and no parity check whatever is
    // asked (it only keeps the odd-parity mark): those two are what the terminal's own 7-bit reading stands in for.
    void lineSettingsReachThePort_data() {
        QTest::addColumn<LineSettings>("line");
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("oddParity");
        QTest::addColumn<bool>("twoStopBits");
#ifndef Q_OS_WIN
        QTest::newRow("the default, 9600 8N1") << LineSettings{} << int(B9600) << false << false;
        QTest::newRow("1200 7E1") << LineSettings{1200, 7, LineParity::even, 1} << int(B1200) << false << false;
        QTest::newRow("19200 7O2") << LineSettings{19200, 7, LineParity::odd, 2} << int(B19200) << true << true;
        QTest::newRow("115200 8N2") << LineSettings{115200, 8, LineParity::none, 2} << int(B115200) << false << true;
#endif
    }

    void lineSettingsReachThePort() {
#ifdef Q_OS_WIN
        QSKIP("a COM port's settings are read back through the pseudo-terminal's termios, which Windows has not");
#else
        QFETCH(LineSettings, line);
        QFETCH(int, speed);
        QFETCH(bool, oddParity);
        QFETCH(bool, twoStopBits);
        PseudoTerminal pty;
        const auto portSettings = [&pty] {
            termios settings{};
            tcgetattr(pty.masterDescriptor(), &settings);
            return settings;
        };
        IndicatorSettings settings;
        settings.line = line;
        m_connection->setSettings(settings);
        QCOMPARE(m_connection->open(pty.portName()), IndicatorConnection::OpenResult::opened);
        const termios opened = portSettings();
        QCOMPARE(int(cfgetispeed(&opened)), speed);
        QCOMPARE((opened.c_cflag & PARODD) != 0, oddParity);
        QCOMPARE((opened.c_cflag & CSTOPB) != 0, twoStopBits);

        // Changed on a running line: the port is opened again, framed anew.
        QSignalSpy ended(m_connection.get(), &IndicatorConnection::readerEnded);
        m_connection->setSettings(IndicatorSettings{});
        QTRY_COMPARE(ended.count(), line == LineSettings{} ? 0 : 1);
        QVERIFY(m_connection->isReading());
        const termios back = portSettings();
        QCOMPARE(int(cfgetispeed(&back)), int(B9600));
        QCOMPARE(back.c_cflag & (PARODD | CSTOPB), tcflag_t(0));
#endif
    }

    // A 7-bit line's bytes carry their parity bit in the eighth bit on a pseudo-terminal as they do on an 8-bit
    // UART: the terminal reads the seven data bits only. The lines are A&D's (AD-4402 manual, data format:
    // header, header, eight characters with the sign, two-character unit, CR LF), framed 7E1 and 7O1 as CAS PDI
    // indicators may send them; read at 8N1 they are no frames at all.
    void aSevenBitLineIsReadWithoutItsParityBit_data() {
        QTest::addColumn<LineSettings>("line");
        QTest::addColumn<bool>("evenParity");
        QTest::addColumn<bool>("read");
        QTest::newRow("7E1 line, set 7E1") << LineSettings{9600, 7, LineParity::even, 1} << true << true;
        QTest::newRow("7O1 line, set 7O1") << LineSettings{9600, 7, LineParity::odd, 1} << false << true;
        QTest::newRow("7E1 line, set 8N1") << LineSettings{} << true << false;
    }

    void aSevenBitLineIsReadWithoutItsParityBit() {
        QFETCH(LineSettings, line);
        QFETCH(bool, evenParity);
        QFETCH(bool, read);
        IndicatorSettings settings;
        settings.protocol = IndicatorProtocol::text;
        settings.line = line;
        m_connection->setSettings(settings);
        PseudoTerminal pty;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(pty.portName()), IndicatorConnection::OpenResult::opened);
        const QByteArray sent = withParity("ST,GS,+0035000kg\r\n", evenParity);
        // The parity bits are there: 'S' (0x53) has four ones, 'T' (0x54) three.
        QCOMPARE(quint8(sent.at(0)) & 0x80, evenParity ? 0 : 0x80);
        QCOMPARE(quint8(sent.at(1)) & 0x80, evenParity ? 0x80 : 0);
        for (int i = 0; i < 3; ++i)
            pty.write(sent);
        if (!read) {
            QVERIFY(holdsFor(500, [&] { return taken.isEmpty(); }));
            QVERIFY(!m_connection->lastReading());
            return;
        }
        QTRY_COMPARE(taken.count(), 3);
        const WeightReading reading = *m_connection->lastReading();
        QCOMPARE(reading.text(), QStringLiteral("035000"));
        QCOMPARE(reading.wholeKilograms(m_connection->unit()), std::optional<qint64>(35000));
        QCOMPARE(m_connection->rejectedFrames(), 0);
    }

    // The line detection borrows the port: the reader lets go of it, nothing opens it meanwhile, and it is read
    // again when given back.
    void aLentPortIsFreedAndReadAgainWhenGivenBack() {
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        line.write(frame("000100"));
        QTRY_COMPARE(taken.count(), 1);

        QObject context;
        bool free = false;
        m_connection->lendPort(&context, [&] {
            free = true;
            QVERIFY(!line.portIsOpen());
        });
        QTRY_VERIFY(free);
        QVERIFY(m_connection->isLent());
        QCOMPARE(m_connection->state(), WeightState::lost);
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::refused);
        QVERIFY(holdsFor(int(IndicatorConnection::retryInterval.count()) + 300, [&] { return !line.portIsOpen(); }));

        m_connection->giveBack();
        QTRY_VERIFY(m_connection->isReading());
        line.write(frame("000200"));
        QTRY_COMPARE(taken.count(), 2);
        QCOMPARE(shownBy(taken.last()), QStringLiteral("000200"));

        // Lent with no reader running: free at once.
        m_connection->shutdown();
        bool freeAtOnce = false;
        m_connection->lendPort(&context, [&] { freeAtOnce = true; });
        QVERIFY(freeAtOnce);
    }

    // A status-byte line whose check bytes are found out: the first frames decide, the log says it once,
    // and nothing of the finding counts as a failed frame (Cardinal 225 manual, Toledo format 0: with tare,
    // no checksum).
    void theLineIsFoundToSendNoCheckBytesAndSaidOnce() {
        PseudoTerminal line;
        IndicatorSettings settings;
        settings.protocol = IndicatorProtocol::statusBytes;
        m_connection->setSettings(settings);
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        LogCapture log;
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        const QByteArray unchecked = IndicatorFrames::statusFrame(0x2A, 0x30, "035000", "000000", false);
        for (int i = 0; i < 6; ++i)
            line.write(unchecked);
        QTRY_VERIFY(taken.count() >= 3);
        line.write(unchecked + unchecked);
        QTRY_VERIFY(taken.count() >= 5);
        QCOMPARE(shownBy(taken.last()), QStringLiteral("035000"));
        QCOMPARE(m_connection->rejectedFrames(), 0);
        const QStringList found = log.lines().filter(QStringLiteral("check bytes"));
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().contains(QStringLiteral("sends no check bytes")), qPrintable(found.first()));
    }

    // What the detection makes of the bytes heard at one setting, taken from the makers' layouts and framed by
    // this test: at 8N1 a 7-bit line's parity shows in every byte's eighth bit.
    void lineDetectionJudgesWhatItHeard_data() {
        QTest::addColumn<QByteArray>("heard");
        QTest::addColumn<LineSettings>("heardAt");
        QTest::addColumn<bool>("found");
        QTest::addColumn<IndicatorProtocol>("protocol");
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("kilograms");
        const LineSettings at8N1{9600, 8, LineParity::none, 1};
        const LineSettings at7E1{9600, 7, LineParity::even, 1};
        const LineSettings at7O1{9600, 7, LineParity::odd, 1};
        // A&D AD-4402 manual, data format: ST, GS, eight characters with the sign, "kg", CR LF.
        const QByteArray adLines = QByteArray("ST,GS,+0035000kg\r\n").repeated(5);
        QTest::newRow("A&D lines at 8N1")
            << adLines << at8N1 << true << IndicatorProtocol::text << "9600 8N1" << 35000LL;
        QTest::newRow("A&D lines framed 7E1, heard at 8N1")
            << withParity(adLines, true) << at8N1 << true << IndicatorProtocol::text << "9600 7E1" << 35000LL;
        QTest::newRow("A&D lines framed 7O1, heard at 8N1")
            << withParity(adLines, false) << at8N1 << true << IndicatorProtocol::text << "9600 7O1" << 35000LL;
        QTest::newRow("A&D lines framed 7E1, heard at 7E1")
            << withParity(adLines, true) << at7E1 << true << IndicatorProtocol::text << "9600 7E1" << 35000LL;
        QTest::newRow("A&D lines framed 7E1, heard at 7O1: the eighth bits disagree")
            << withParity(adLines, true) << at7O1 << false << IndicatorProtocol::text << "" << 0LL;
        QTest::newRow("7-bit A&D lines from a UART, heard at 7O1")
            << adLines << at7O1 << true << IndicatorProtocol::text << "9600 7O1" << 35000LL;
        const QByteArray toledo = toledoFrame().repeated(5);
        QTest::newRow("Toledo frames framed 7E1, heard at 8N1")
            << withParity(toledo, true) << at8N1 << true << IndicatorProtocol::statusBytes << "9600 7E1" << 35000LL;
        QTest::newRow("Toledo frames at 8N1")
            << toledo << at8N1 << true << IndicatorProtocol::statusBytes << "9600 8N1" << 35000LL;
        QTest::newRow("two lines are not enough")
            << QByteArray("ST,GS,+0035000kg\r\n").repeated(2) << at8N1 << false << IndicatorProtocol::text << "" << 0LL;
        QByteArray noisy = adLines;
        noisy.replace(",GS,", ",G$,");
        QTest::newRow("lines that fail") << noisy << at8N1 << false << IndicatorProtocol::text << "" << 0LL;
        QTest::newRow("a wrong baud rate's garbage")
            << QByteArray("\xF8\x80\x00\xFE\x78\x80\x80\xF8\x00\xE0").repeated(40) << at8N1 << false
            << IndicatorProtocol::text << "" << 0LL;
        QTest::newRow("silence") << QByteArray() << at8N1 << false << IndicatorProtocol::text << "" << 0LL;
        // SMA serial protocol (Cardinal 190, Sartorius PR 5211 manuals): the answer to LF W CR is LF, the status,
        // range, gross/net, motion and reserved characters, ten of weight, three of unit and CR.
        const QByteArray smaReply("\n 1G       35000kg \r");
        QTest::newRow("SMA replies at 8N1")
            << smaReply.repeated(5) << at8N1 << true << IndicatorProtocol::poll << "9600 8N1" << 35000LL;
        QTest::newRow("SMA replies framed 7E1, heard at 8N1") << withParity(smaReply.repeated(5), true) << at8N1 << true
                                                              << IndicatorProtocol::poll << "9600 7E1" << 35000LL;
    }

    void lineDetectionJudgesWhatItHeard() {
        QFETCH(QByteArray, heard);
        QFETCH(LineSettings, heardAt);
        QFETCH(bool, found);
        QFETCH(IndicatorProtocol, protocol);
        QFETCH(QString, line);
        QFETCH(qint64, kilograms);
        const std::optional<LineFound> judged = LineDetector::judge(heard, heardAt);
        QCOMPARE(judged.has_value(), found);
        if (!found)
            return;
        QCOMPARE(judged->protocol, protocol);
        QCOMPARE(judged->line.text(), line);
        QCOMPARE(judged->reading.wholeKilograms(WeightUnit::kilogram), std::optional<qint64>(kilograms));
    }

    // A detection run on the line as an indicator sends it: every setting is listened at in turn, the SMA poll
    // is asked for throughout, and a 7E1 line is named with the weight it read. Nothing is saved.
    void lineDetectionFindsA7E1Line_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<IndicatorProtocol>("protocol");
        QTest::addColumn<std::optional<bool>>("checkBytes");
        // A&D AD-4402 manual, data format; CAS PDI lines run 7E1.
        QTest::newRow("A&D text line") << QByteArray("ST,GS,+0035000kg\r\n") << IndicatorProtocol::text
                                       << std::optional<bool>();
        // Mettler Toledo Wildcat technical manual, Appendix 2: 7E1 is common for this format.
        QTest::newRow("Toledo status bytes with a checksum")
            << toledoFrame() << IndicatorProtocol::statusBytes << std::optional<bool>(true);
    }

    void lineDetectionFindsA7E1Line() {
        QFETCH(QByteArray, sent);
        QFETCH(IndicatorProtocol, protocol);
        QFETCH(std::optional<bool>, checkBytes);
        PseudoTerminal line;
        QTimer indicator;
        QObject::connect(&indicator, &QTimer::timeout, &indicator,
                         [&line, &sent] { line.write(withParity(sent, true)); });
        indicator.start(50);
        LineDetector detector(line.portName(), {.listenTime = std::chrono::milliseconds(600), .baudRates = {9600}});
        QSignalSpy trying(&detector, &LineDetector::trying);
        QSignalSpy found(&detector, &LineDetector::found);
        detector.start();
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 10000);
        const LineFound result = found.first().at(0).value<LineFound>();
        QCOMPARE(result.protocol, protocol);
        QCOMPARE(result.sendsCheckBytes, checkBytes);
        QCOMPARE(result.line, (LineSettings{9600, 7, LineParity::even, 1}));
        QCOMPARE(result.reading.wholeKilograms(WeightUnit::kilogram), std::optional<qint64>(35000));
        QCOMPARE(trying.count(), 1);
        QTRY_VERIFY(!detector.isRunning());
        // The SMA poll was asked for, as SMA asks: LF W CR.
        QVERIFY(line.readAvailable().contains("\nW\r"));
        QVERIFY(!line.portIsOpen());
    }

    void lineDetectionOfASilentLineTriesEverySetting() {
#ifdef Q_OS_WIN
        QSKIP("under Wine a detection run over a silent COM port did not end within 60 s (cause not found yet)");
#endif
        PseudoTerminal line;
        LineDetector detector(line.portName(), {.listenTime = std::chrono::milliseconds(100),
                                                .baudRates = {9600, 19200, 4800, 2400, 1200}});
        QSignalSpy trying(&detector, &LineDetector::trying);
        QSignalSpy nothing(&detector, &LineDetector::nothingFound);
        detector.start();
        QTRY_COMPARE_WITH_TIMEOUT(nothing.count(), 1, 10000);
        QStringList tried;
        for (const QList<QVariant>& step : trying)
            tried.append(step.at(0).value<LineSettings>().text());
        QCOMPARE(tried, (QStringList{"9600 8N1", "9600 7E1", "9600 7O1", "19200 8N1", "19200 7E1", "19200 7O1",
                                     "4800 8N1", "4800 7E1", "4800 7O1", "2400 8N1", "2400 7E1", "2400 7O1", "1200 8N1",
                                     "1200 7E1", "1200 7O1"}));
        QCOMPARE(trying.last().at(2).toInt(), 15);
    }

    void lineDetectionOfAMissingPortFails() {
#ifdef Q_OS_WIN
        const QString missing = QStringLiteral("COM199");
#else
        const QString missing = QStringLiteral("/dev/pts/999999");
#endif
        LineDetector detector(missing, {.listenTime = std::chrono::milliseconds(100)});
        QSignalSpy failed(&detector, &LineDetector::failed);
        detector.start();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY2(failed.first().at(0).toString().contains(missing), qPrintable(failed.first().at(0).toString()));
    }

    void samePortIsSharedAndTheNewSubscriberTakesOver() {
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QObject first, second;
        int firstFrames = 0, secondFrames = 0;
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        m_connection->attach(&first, [&firstFrames](const WeightReading&) { ++firstFrames; });
        line.write(frame("000100") + frame("000200").left(4));
        QTRY_COMPARE(firstFrames, 1);

        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::reused);
        m_connection->attach(&second, [&secondFrames](const WeightReading&) { ++secondFrames; });
        // The frame buffer stays with the line: the half frame written before the new subscriber came
        // completes in step.
        line.write(frame("000200").mid(4));
        QTRY_COMPARE(secondFrames, 1);
        QCOMPARE(shownBy(taken.last()), QStringLiteral("000200"));
        QCOMPARE(firstFrames, 1);
        QVERIFY(line.portIsOpen());
    }

    void anotherPortClosesTheOldOne() {
        PseudoTerminal first, second;
        QSignalSpy ended(m_connection.get(), &IndicatorConnection::readerEnded);
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(first.portName()), IndicatorConnection::OpenResult::opened);
        QVERIFY(first.portIsOpen());

        QCOMPARE(m_connection->open(second.portName()), IndicatorConnection::OpenResult::opened);
        QCOMPARE(m_connection->portName(), second.portName());
        QTRY_VERIFY(!first.portIsOpen());
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().at(0).toString(), first.portName());

        second.write(frame("000300"));
        QTRY_COMPARE(taken.count(), 1);
        QCOMPARE(shownBy(taken.first()), QStringLiteral("000300"));
    }

    void portChosenAgainWhileItsOldReaderStopsIsNeverOpenedTwice() {
        PseudoTerminal first, second;
        QSignalSpy ended(m_connection.get(), &IndicatorConnection::readerEnded);
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(first.portName()), IndicatorConnection::OpenResult::opened);
        QCOMPARE(m_connection->open(second.portName()), IndicatorConnection::OpenResult::opened);
        QCOMPARE(m_connection->open(first.portName()), IndicatorConnection::OpenResult::opened);
        // The old reader of the first port had let go of it before the port was opened again.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().at(0).toString(), first.portName());
        first.write(frame("000900"));
        QTRY_COMPARE(taken.count(), 1);
        QTRY_VERIFY(!second.portIsOpen());
    }

    void pulledLineEndsTheReaderAndTheNextOpenStartsAfresh() {
        auto line = std::make_unique<PseudoTerminal>();
        const QString portName = line->portName();
        LogCapture log;
        QSignalSpy ended(m_connection.get(), &IndicatorConnection::readerEnded);
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(portName), IndicatorConnection::OpenResult::opened);
        line->write(frame("000400") + frame("000500").left(7));
        QTRY_COMPARE(taken.count(), 1);

        line.reset();
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!m_connection->isReading());
        QVERIFY(m_connection->portName().isEmpty());
        // One ordinary line, no alarm.
        QVERIFY(log.lines().filter(QStringLiteral("Unhandled error")).isEmpty());
        const QStringList lost = log.lines().filter(portName + QStringLiteral(": line lost ("));
        QCOMPARE(lost.size(), 1);
        QVERIFY2(lost.first().endsWith(u')'), qPrintable(lost.first()));

        line = PseudoTerminal::reopen(portName);
        if (!line)
            QSKIP("another process took the pseudo-terminal's number");
        QCOMPARE(m_connection->open(portName), IndicatorConnection::OpenResult::opened);
        // The half frame of the old line is gone: the new line starts a frame of its own.
        line->write(frame("000600"));
        QTRY_COMPARE(taken.count(), 2);
        QCOMPARE(shownBy(taken.last()), QStringLiteral("000600"));
    }

    // Frames through a broken stream, on the real line: the first frame taken is a whole one.
    void brokenStreamsRealign_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray f1 = frame("001560"), f2 = frame("045320");
        QTest::newRow("opened in the middle of a frame") << f1.mid(5) + f2;
        QTest::newRow("a byte lost in the middle of a frame") << f1.left(6) + f1.mid(7) + f2;
        QTest::newRow("noise between frames") << f1.left(0) + QByteArray("\xFF\x02\x13junk") + f2;
    }

    void brokenStreamsRealign() {
        QFETCH(QByteArray, bytes);
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        line.write(bytes);
        QTRY_COMPARE(taken.count(), 1);
        QCOMPARE(shownBy(taken.first()), QStringLiteral("045320"));
        // And the stream stays in step.
        line.write(frame("045340"));
        QTRY_COMPARE(taken.count(), 2);
        QCOMPARE(shownBy(taken.last()), QStringLiteral("045340"));
    }

    // A frame that fails its check is dropped and counted; it neither shows nor keeps the line live.
    void failedFramesAreCountedAndNeverDelivered() {
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QSignalSpy rejected(m_connection.get(), &IndicatorConnection::frameRejected);
        QStringList delivered;
        QObject subscriber;
        m_connection->attach(&subscriber, [&delivered](const WeightReading& r) { delivered.append(r.text()); });
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        QByteArray changed = frame("045320");
        changed[3] = '9';
        line.write(frame("001560"));
        QTRY_COMPARE(taken.count(), 1);
        line.write(changed);
        QTRY_COMPARE(rejected.count(), 1);
        QCOMPARE(m_connection->rejectedFrames(), 1);
        QCOMPARE(taken.count(), 1);
        QCOMPARE(delivered, QStringList{"001560"});
        QCOMPARE(m_connection->lastReading()->text(), QStringLiteral("001560"));
        // One failed frame in two: the line is faulty and never stable.
        QCOMPARE(m_connection->state(), WeightState::faulty);
        QVERIFY(!m_connection->isStable());
    }

    void faultyLineRecoversOnceItsFramesPass() {
        PseudoTerminal line;
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        QByteArray badEnd = frame("045320");
        badEnd[11] = '\r';
        line.write(frame("045320") + badEnd + frame("045320"));
        QTRY_COMPARE(m_connection->rejectedFrames(), 1);
        QTRY_COMPARE(m_connection->state(), WeightState::faulty);
        // Ten frames that pass: one failed in twelve.
        for (int i = 0; i < 10; ++i)
            line.write(frame("045320"));
        QTRY_COMPARE(m_connection->state(), WeightState::live);
        QVERIFY(m_connection->isStable());
    }

    // Text without STX cannot be checked: it is no frame, and the weight goes stale as on a silent line.
    void textWithoutStartBytesIsNoWeight() {
        m_connection->setSettings({.staleAfter = std::chrono::milliseconds(300), .scaleIntervalKg = 20});
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        line.write(frame("045320"));
        QTRY_COMPARE(m_connection->state(), WeightState::live);
        QTimer writer;
        QObject::connect(&writer, &QTimer::timeout, &writer, [&line] { line.write(frame("045320").mid(1)); });
        writer.start(50);
        QTRY_COMPARE(m_connection->state(), WeightState::stale);
        QVERIFY(holdsFor(500, [&] { return m_connection->state() == WeightState::stale; }));
        QCOMPARE(taken.count(), 1);
        QCOMPARE(m_connection->rejectedFrames(), 0);
        QVERIFY(!m_connection->lastReading());
    }

    void weightGoesStaleInSilenceAndLiveOnTheNextFrame() {
        m_connection->setSettings({.staleAfter = std::chrono::milliseconds(300), .scaleIntervalKg = 20});
        PseudoTerminal line;
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        QCOMPARE(m_connection->state(), WeightState::stale); // open, nothing came yet
        line.write(frame("045320") + frame("045320") + frame("045320"));
        QTRY_COMPARE(m_connection->state(), WeightState::live);
        QVERIFY(m_connection->isStable());
        QVERIFY(holdsFor(150, [&] { return m_connection->state() == WeightState::live; }));
        QTRY_COMPARE(m_connection->state(), WeightState::stale);
        QVERIFY(!m_connection->isStable());
        line.write(frame("045320"));
        QTRY_COMPARE(m_connection->state(), WeightState::live);
        // The readings before the silence are forgotten: one frame is not yet stable.
        QVERIFY(!m_connection->isStable());
    }

    void pulledLineIsLostAndTriedAgainUntilItReturns() {
        auto line = std::make_unique<PseudoTerminal>();
        const QString portName = line->portName();
        QCOMPARE(m_connection->open(portName), IndicatorConnection::OpenResult::opened);
        line->write(frame("045320"));
        QTRY_COMPARE(m_connection->state(), WeightState::live);

        LogCapture log;
        line.reset();
        QTRY_COMPARE(m_connection->state(), WeightState::lost);

        // At once, before another process's pseudo-terminal can take the freed number.
        line = PseudoTerminal::reopen(portName);
        if (!line)
            QSKIP("another process took the pseudo-terminal's number");
        // Nobody asks: the connection opens the port again by itself.
        QTRY_VERIFY_WITH_TIMEOUT(m_connection->isReading(), 5000);
        line->write(frame("045340"));
        QTRY_COMPARE(m_connection->state(), WeightState::live);
        // One line per change of state (lost, opened, live), none per try.
        const QStringList changes = log.lines().filter(QStringLiteral("Scale indicator "));
        QCOMPARE(changes.size(), 3);
        QVERIFY2(changes.at(0).contains(QStringLiteral(": lost")), qPrintable(changes.at(0)));
        QVERIFY2(changes.at(2).contains(QStringLiteral(": live")), qPrintable(changes.at(2)));
    }

    void portThatCannotBeOpenedIsTriedAgain() {
        LockedPseudoTerminal locked;
        SKIP_UNLESS_SHUT(locked);
        LogCapture log;
        QCOMPARE(m_connection->open(locked.portName()), IndicatorConnection::OpenResult::refused);
        QCOMPARE(m_connection->state(), WeightState::lost);
        // Tries go on quietly while the port stays shut: the one line is the loss.
        QVERIFY(holdsFor(2 * int(IndicatorConnection::retryInterval.count()) + 500,
                         [&] { return m_connection->state() == WeightState::lost; }));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(locked.unlock());
        QTRY_VERIFY_WITH_TIMEOUT(m_connection->isReading(), 5000);
        QCOMPARE(m_connection->portName(), locked.portName());
        QCOMPARE(m_connection->state(), WeightState::stale);
    }

    void shutdownEndsTheTries() {
        LockedPseudoTerminal locked;
        SKIP_UNLESS_SHUT(locked);
        QCOMPARE(m_connection->open(locked.portName()), IndicatorConnection::OpenResult::refused);
        m_connection->shutdown();
        QVERIFY(locked.unlock());
        QVERIFY(holdsFor(int(IndicatorConnection::retryInterval.count()) + 500,
                         [&] { return !m_connection->isReading(); }));
    }

    // The system messages a lost line comes with: Windows' FormatMessage text for ERROR_NOT_READY (21) and
    // ERROR_GEN_FAILURE (31), glibc's strerror(EIO).
    void lineLostIsOnePlainLine_data() {
        QTest::addColumn<QString>("portName");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("unplugged USB adapter") << "COM5"
                                               << "The device is not ready.\r\n"
                                               << "COM5: line lost (The device is not ready)";
        QTest::newRow("short message") << "COM5"
                                       << "Not ready."
                                       << "COM5: line lost (Not ready)";
        QTest::newRow("driver failure") << "COM12"
                                        << "A device attached to the system is not functioning."
                                        << "COM12: line lost (A device attached to the system is not functioning)";
        QTest::newRow("pulled pseudo-terminal") << "/dev/pts/3"
                                                << "Input/output error"
                                                << "/dev/pts/3: line lost (Input/output error)";
    }

    void lineLostIsOnePlainLine() {
        QFETCH(QString, portName);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(IndicatorConnection::lineLostText(portName, message), line);
    }

    void unknownPortFails_data() {
        QTest::addColumn<QString>("portName");
#ifdef Q_OS_WIN
        QTest::newRow("no such COM port") << "COM199";
        QTest::newRow("not a serial device") << "NUL";
        QTest::newRow("a name from another system") << "/dev/ttyS0";
#else
        QTest::newRow("no such pseudo-terminal") << "/dev/pts/999999";
        QTest::newRow("not a serial device") << "/dev/null";
        QTest::newRow("a name from another system") << "COM3";
#endif
        QTest::newRow("empty") << "";
    }

    void unknownPortFails() {
        QFETCH(QString, portName);
        try {
            m_connection->open(portName);
            QFAIL("no error");
        } catch (const IndicatorError& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.startsWith("serial port " + portName + " not found: "), qPrintable(text));
        }
        QVERIFY(!m_connection->isReading());
    }

    void portThatCannotBeOpenedIsRefused() {
        LockedPseudoTerminal locked;
        SKIP_UNLESS_SHUT(locked);
        QVERIFY(!locked.portName().isEmpty());
        QCOMPARE(m_connection->open(locked.portName()), IndicatorConnection::OpenResult::refused);
        QVERIFY(!m_connection->isReading());
        QVERIFY(m_connection->portName().isEmpty());
    }

    void shutdownClosesEveryPortBeforeItReturns() {
        PseudoTerminal first, second;
        QCOMPARE(m_connection->open(first.portName()), IndicatorConnection::OpenResult::opened);
        // The first reader is still stopping when the shutdown comes.
        QCOMPARE(m_connection->open(second.portName()), IndicatorConnection::OpenResult::opened);
        m_connection->shutdown();
        QVERIFY(!first.portIsOpen());
        QVERIFY(!second.portIsOpen());
        QVERIFY(!m_connection->isReading());

        // Usable again afterwards.
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(second.portName()), IndicatorConnection::OpenResult::opened);
        second.write(frame("000700"));
        QTRY_COMPARE(taken.count(), 1);
    }

    // The connection belongs to the run's owners, which `main` keeps until its event loop has ended: when they
    // go, the port is closed with them.
    void leavingTheProgramClosesThePort() {
        PseudoTerminal line;
        const TerminalFolder folder;
        auto services = std::make_unique<CoreServices>(folder.paths(), AppConfig());
        QCOMPARE(services->indicator.open(line.portName()), IndicatorConnection::OpenResult::opened);
        QVERIFY(line.portIsOpen());
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        services.reset();
        // No reader is left holding the line.
        QVERIFY(!line.portIsOpen());
    }

    // Windows lists its COM ports, and the settings offer them: those that Wine maps to the bridge's lines too.
    void comPortsAreListed() {
#ifdef Q_OS_WIN
        PseudoTerminal line;
        const QStringList names = SerialPortList::systemNames();
        QVERIFY2(names.contains(line.portName()), qPrintable(names.join(QStringLiteral(", "))));
#else
        QSKIP("libserialport lists no pseudo-terminal (the tests' ports are listed on Windows)");
#endif
    }

    void idleLineCheckKeepsAHealthyLine() {
        // Where unplugging goes unreported, a silent line is asked for its configuration; a line that
        // answers keeps being read.
        m_connection->setIdleLineCheck(std::chrono::milliseconds(0));
        PseudoTerminal line;
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(line.portName()), IndicatorConnection::OpenResult::opened);
        QTRY_VERIFY(m_connection->idleLineChecks() >= 1);
        QVERIFY(m_connection->isReading());
        line.write(frame("000800"));
        QTRY_COMPARE(taken.count(), 1);
    }

    // The simulator as the process an operator starts, in each protocol, read by the connection as the weighing
    // page reads it: the weight, the indicator's own flags, and what they make of stability.
    // The simulator's PRINT press (--print-at): SWC bit 3 on the frames of the press alone, one run of them.
    void theSimulatorsPrintPressComesInOneRunOfFrames() {
#ifdef Q_OS_WIN
        QSKIP("the simulator makes its line on a pseudo-terminal of its own, which Windows has not");
#endif
        QProcess simulator;
        simulator.start(QStringLiteral(KORVEL_INDICATOR_SIM),
                        {"--protocol", "status-bytes", "--scenario", "still", "--print-at", "2"});
        QVERIFY2(simulator.waitForStarted(), qPrintable(simulator.errorString()));
        const auto stopSimulator = qScopeGuard([&simulator] {
            simulator.terminate();
            if (!simulator.waitForFinished())
                simulator.kill();
        });
        QTRY_VERIFY(simulator.canReadLine());
        const QString portName = QString::fromLocal8Bit(simulator.readLine().trimmed());
        IndicatorSettings settings;
        settings.protocol = IndicatorProtocol::statusBytes;
        m_connection->setSettings(settings);
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(portName), IndicatorConnection::OpenResult::opened);
        // Ten frames a second: the press, two seconds after the simulator's start, is over by three.
        QTRY_VERIFY_WITH_TIMEOUT(taken.count() >= 30, 8000);
        QString pattern;
        for (const QList<QVariant>& signal : taken)
            pattern += signal.at(0).value<WeightReading>().printRequest ? QLatin1Char('P') : QLatin1Char('.');
        static const QRegularExpression onePress(QStringLiteral("^\\.+P{1,4}\\.+$"));
        QVERIFY2(onePress.match(pattern).hasMatch(), qPrintable(pattern));
    }

    void theSimulatorProcessInEachProtocol_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<bool>("stable");
        QTest::addColumn<bool>("zero");
        QTest::addColumn<bool>("outOfRange");
        QTest::addColumn<bool>("motionFlag"); // the reading says whether the load moves
        for (const char* name : {"frame", "status-bytes", "text", "poll"}) {
            const QString protocol = QString::fromLatin1(name);
            const bool flags = protocol != QLatin1String("frame");
            QTest::addRow("%s, a truck standing still", name)
                << protocol << QStringList{"--scenario", "still"} << "045320" << true << false << false << flags;
            QTest::addRow("%s, the scale empty", name) << protocol << QStringList{"--scenario", "empty"} << "000000"
                                                       << true << (protocol == QLatin1String("poll")) << false << flags;
            if (flags) {
                QTest::addRow("%s, over range", name)
                    << protocol
                    << QStringList{"--scenario", "still", "--over-range"}
                    // a text line out of range has blanks for its digits
                    << (protocol == QLatin1String("text") ? "000000" : "045320") << false << false
                    << true
                    // "OL" says nothing of motion
                    << (protocol != QLatin1String("text"));
            }
        }
        // The indicator's settings as the simulator's options: the frames read as the manuals say.
        const QStringList still{"--scenario", "still"};
        QTest::newRow("status-bytes, SWA 101 in tonnes, no check bytes")
            << "status-bytes" << still + QStringList{"--swa-code", "5", "--unit", "t", "--no-check-bytes"} << "045.320"
            << true << false << false << true;
        QTest::newRow("status-bytes, SWA 000: two dummy zeros")
            << "status-bytes" << still + QStringList{"--swa-code", "0", "--no-tare"} << "00045300" << true << false
            << false << true;
        QTest::newRow("text, Dini, tonnes, CR alone")
            << "text" << still + QStringList{"--text-style", "dini", "--unit", "t", "--decimals", "3", "--cr-only"}
            << "045.320" << true << false << false << true;
        QTest::newRow("text, A&D, 3-character unit, decimal comma")
            << "text" << still + QStringList{"--unit-width", "3", "--unit", "t", "--decimals", "2", "--decimal-comma"}
            << "0045.32" << true << false << false << true;
        // A zero error: no weight, never stable, and no failed frame.
        QTest::newRow("poll, E: zero error")
            << "poll" << still + QStringList{"--poll-error", "E"} << "000000" << false << false << false << true;
    }

    void theSimulatorProcessInEachProtocol() {
        QFETCH(QString, protocol);
        QFETCH(QStringList, options);
        QFETCH(QString, weight);
        QFETCH(bool, stable);
        QFETCH(bool, zero);
        QFETCH(bool, outOfRange);
        QFETCH(bool, motionFlag);
#ifdef Q_OS_WIN
        QSKIP("the simulator makes its line on a pseudo-terminal of its own, which Windows has not");
#endif
        QProcess simulator;
        simulator.start(QStringLiteral(KORVEL_INDICATOR_SIM), QStringList{"--protocol", protocol} + options);
        QVERIFY2(simulator.waitForStarted(), qPrintable(simulator.errorString()));
        const auto stopSimulator = qScopeGuard([&simulator] {
            simulator.terminate();
            if (!simulator.waitForFinished())
                simulator.kill();
        });
        QTRY_VERIFY(simulator.canReadLine());
        const QString portName = QString::fromLocal8Bit(simulator.readLine().trimmed());

        IndicatorSettings settings;
        settings.protocol = *IndicatorProtocols::fromName(protocol);
        m_connection->setSettings(settings);
        QSignalSpy taken(m_connection.get(), &IndicatorConnection::readingTaken);
        QCOMPARE(m_connection->open(portName), IndicatorConnection::OpenResult::opened);
        // Stable from the flag at once, or from a second of still readings where the protocol has none.
        QTRY_VERIFY_WITH_TIMEOUT(taken.count() >= 5 && m_connection->isStable() == stable, 5000);
        const WeightReading reading = *m_connection->lastReading();
        QCOMPARE(reading.text(), weight);
        QCOMPARE(reading.motion.has_value(), motionFlag);
        QCOMPARE(reading.zero, zero);
        QCOMPARE(reading.outOfRange, outOfRange);
        // An indicator's fault, or a text line out of range with blanks for its digits, has no weight.
        QCOMPARE(reading.noWeight,
                 options.contains(QStringLiteral("--poll-error")) || (protocol == QLatin1String("text") && outOfRange));
        QCOMPARE(m_connection->state(), WeightState::live);
        QCOMPARE(m_connection->rejectedFrames(), 0);
        if (protocol == QLatin1String("poll"))
            QVERIFY(m_connection->pollsWritten() >= taken.count());
    }
};

QTEST_GUILESS_MAIN(TestIndicatorConnection)
#include "test_indicator_connection.moc"
