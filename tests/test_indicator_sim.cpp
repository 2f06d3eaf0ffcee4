#include "indicator/frame_assembler.h"
#include "indicator/indicator_decoder.h"
#include "indicator_frame.h"
#include "protocol_frame.h"
#include "weight_scenario.h"

#include <QTest>

// The simulator's frames must be what a real indicator sends, or every demo and benchmark built on it
// would show something the terminal never sees at the scale.
class TestIndicatorSim final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The simulator's frames in every protocol read by the terminal's own decoders: the weight and the flags
    // arrive as the scenario set them (the text protocol has no zero flag, the frame none at all).
    void protocolsReadByTheTerminal_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("motion");
        QTest::addColumn<bool>("overRange");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags"); // 1: motion, 2: zero, 4: out of range, 8: the protocol has a motion flag

        for (const char* name : {"status-bytes", "text", "poll"}) {
            const QString protocol = QString::fromLatin1(name);
            const bool zeroFlag = protocol == QLatin1String("poll");
            QTest::addRow("%s, still", name) << protocol << 45320 << false << false << "045320" << 8;
            QTest::addRow("%s, driving on", name) << protocol << 12040 << true << false << "012040" << 9;
            QTest::addRow("%s, empty", name) << protocol << 0 << false << false << "000000" << (zeroFlag ? 10 : 8);
            // An overload line says nothing of motion, and a text one has blanks for its digits (A&D AD-4402
            // manual, data format).
            const bool text = protocol == QLatin1String("text");
            QTest::addRow("%s, over range", name)
                << protocol << 45320 << false << true << (text ? "000000" : "045320") << (text ? 4 : 12);
            QTest::addRow("%s, negative", name) << protocol << -40 << false << false << "-000040" << 8;
        }
        QTest::newRow("frame, driving on") << "frame" << 12040 << true << false << "012040" << 0;
    }

    void protocolsReadByTheTerminal() {
        QFETCH(QString, protocol);
        QFETCH(int, weight);
        QFETCH(bool, motion);
        QFETCH(bool, overRange);
        QFETCH(QString, text);
        QFETCH(int, flags);
        const ProtocolFrame::Reading sent{
            .weight = weight, .motion = motion, .zero = weight == 0, .overRange = overRange};
        const QByteArray bytes = ProtocolFrame::encode(*ProtocolFrame::fromName(protocol), sent);
        const std::unique_ptr<IndicatorDecoder> decoder =
            IndicatorDecoder::make(*IndicatorProtocols::fromName(protocol));
        // A status-byte frame is known whole at the next frame's first byte.
        decoder->append(QByteArray(bytes + bytes));
        IndicatorDecoder::Frame frame;
        // The first check is that a frame was cut from the bytes, the second that it holds a
        // reading, which the comparisons below dereference.
        QVERIFY(decoder->next(frame));
        QVERIFY(frame);
        QCOMPARE(frame->text(), text);
        // Whether motion is known is checked apart from its value. For the text protocol's
        // overload the flags are 4, so the optional must be empty, and value_or(false) then agrees
        // with the unset bit 1.
        QCOMPARE(frame->motion.has_value(), (flags & 8) != 0);
        QCOMPARE(frame->motion.value_or(false), (flags & 1) != 0);
        QCOMPARE(frame->zero, (flags & 2) != 0);
        QCOMPARE(frame->outOfRange, (flags & 4) != 0);
    }

    // The simulator's status-byte frames byte for byte as the manuals lay them out (Mettler Toledo Wildcat
    // technical manual, appendix 2: SWA code 010 a whole number with increment x1 is 0x2A, SWB kg 0x30,
    // SWC 0x20; the check byte worked by hand, see test_indicator_frames), with the indicator's settings.
    void statusBytesAsTheManualsLayThemOut_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("swaCode");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("checkBytes");
        QTest::addColumn<bool>("print");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("35 000 kg, whole number")
            << 35000 << 2 << "kg" << true << false << QByteArray("\x02*0 035000000000\r/");
        QTest::newRow("without check byte")
            << 35000 << 2 << "kg" << false << false << QByteArray("\x02*0 035000000000\r");
        // 0x2F - 0x08: the PRINT bit adds 8 to the sum, so the check byte is 8 less.
        QTest::newRow("PRINT pressed: SWC bit 3")
            << 35000 << 2 << "kg" << true << true << QByteArray("\x02*0(035000000000\r'");
        // Code 000: the field is the display / 100; the sum is 3 less than 035000's (0, 3, 5 for 3, 5, 0).
        QTest::newRow("SWA 000, two dummy zeros")
            << 35000 << 0 << "kg" << false << false << QByteArray("\x02(0 000350000000\r");
        QTest::newRow("SWA 101 in tonnes: 35.000 t") << 35000 << 5 << "t" << false << false
                                                     << QByteArray("\x02-0\x22"
                                                                   "035000000000\r");
    }

    void statusBytesAsTheManualsLayThemOut() {
        QFETCH(int, weight);
        QFETCH(int, swaCode);
        QFETCH(QString, unit);
        QFETCH(bool, checkBytes);
        QFETCH(bool, print);
        QFETCH(QByteArray, expected);
        ProtocolFrame::Options options;
        options.swaCode = swaCode;
        options.unit = *ProtocolFrame::unitFromName(unit);
        options.checkBytes = checkBytes;
        const ProtocolFrame::Reading reading{.weight = weight, .printRequest = print};
        QCOMPARE(ProtocolFrame::encode(ProtocolFrame::Protocol::statusBytes, reading, options), expected);
    }

    // Bit 7 as a 7E1 or 7O1 line carries it, worked by hand: STX 0x02 has one bit set (even parity sets bit
    // 7), '*' 0x2A three, '0' 0x30 two, CR 0x0D three, '/' 0x2F five.
    void parityInBitSeven_data() {
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("none") << "none" << QByteArray("\x02*0\r/");
        QTest::newRow("even") << "even" << QByteArray("\x82\xAA\x30\x8D\xAF");
        QTest::newRow("odd") << "odd" << QByteArray("\x02\x2A\xB0\x0D\x2F");
    }

    void parityInBitSeven() {
        QFETCH(QString, parity);
        QFETCH(QByteArray, expected);
        QCOMPARE(ProtocolFrame::withParity(QByteArray("\x02*0\r/"), *ProtocolFrame::parityFromName(parity)), expected);
    }

    // The simulator's text lines byte for byte as the manuals print them: A&D AD-4402 data format (a signed,
    // zero-padded eight-character weight, the unit in 2 characters or 3 with CF07, CR LF or CR alone, blanks
    // for the digits out of range) and Dini Argeo DGT4X standard string (blank-padded, unsigned when positive,
    // a comma before the unit, UL under range).
    void textAsTheManualsPrintIt_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("overRange");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("unitWidth");
        QTest::addColumn<bool>("comma");
        QTest::addColumn<bool>("crOnly");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("A&D, kg") << 45320 << false << "ad"
                                 << "kg" << 0 << 2 << false << false << QByteArray("ST,GS,+0045320kg\r\n");
        QTest::newRow("A&D, tonnes, two decimals")
            << 45320 << false << "ad"
            << "t" << 2 << 2 << false << false << QByteArray("ST,GS,+0045.32 t\r\n");
        QTest::newRow("A&D CF07, a 3-character unit")
            << 45320 << false << "ad"
            << "kg" << 0 << 3 << false << false << QByteArray("ST,GS,+0045320 kg\r\n");
        QTest::newRow("A&D, negative") << -40 << false << "ad"
                                       << "kg" << 0 << 2 << false << false << QByteArray("ST,GS,-0000040kg\r\n");
        QTest::newRow("A&D, a decimal comma") << 45320 << false << "ad"
                                              << "t" << 3 << 2 << true << false << QByteArray("ST,GS,+045,320 t\r\n");
        QTest::newRow("A&D, CR alone") << 45320 << false << "ad"
                                       << "kg" << 0 << 2 << false << true << QByteArray("ST,GS,+0045320kg\r");
        QTest::newRow("A&D, over range: blank digits")
            << 45320 << true << "ad"
            << "kg" << 0 << 2 << false << false << QByteArray("OL,GS,+       kg\r\n");
        QTest::newRow("Dini") << 45320 << false << "dini"
                              << "kg" << 0 << 2 << false << false << QByteArray("ST,GS,   45320,kg\r\n");
        QTest::newRow("Dini, negative") << -40 << false << "dini"
                                        << "kg" << 0 << 2 << false << false << QByteArray("ST,GS,     -40,kg\r\n");
        QTest::newRow("Dini, under range") << -40 << true << "dini"
                                           << "kg" << 0 << 2 << false << false << QByteArray("UL,GS,     -  ,kg\r\n");
    }

    void textAsTheManualsPrintIt() {
        QFETCH(int, weight);
        QFETCH(bool, overRange);
        QFETCH(QString, style);
        QFETCH(QString, unit);
        QFETCH(int, decimals);
        QFETCH(int, unitWidth);
        QFETCH(bool, comma);
        QFETCH(bool, crOnly);
        QFETCH(QByteArray, expected);
        ProtocolFrame::Options options;
        options.textStyle = *ProtocolFrame::textStyleFromName(style);
        options.unit = *ProtocolFrame::unitFromName(unit);
        options.decimals = decimals;
        options.unitWidth = unitWidth;
        options.decimalComma = comma;
        options.carriageReturnOnly = crOnly;
        const ProtocolFrame::Reading reading{.weight = weight, .overRange = overRange};
        QCOMPARE(ProtocolFrame::encode(ProtocolFrame::Protocol::text, reading, options), expected);
    }

    // The simulator's SMA answers byte for byte (Cardinal 190 manual, SMA serial protocol: LF, s, r, n, m, f,
    // ten characters of weight, three of unit, CR; dashes with E, I and T; LF '?' CR and LF '!' CR).
    void pollAsTheManualsPrintIt_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("motion");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("stable") << 45320 << false << "kg" << 0 << "none" << QByteArray("\n 1G       45320kg \r");
        QTest::newRow("motion") << 45320 << true << "kg" << 0 << "none" << QByteArray("\n 1GM      45320kg \r");
        QTest::newRow("centre of zero") << 0 << false << "kg" << 0 << "none" << QByteArray("\nZ1G           0kg \r");
        QTest::newRow("tonnes") << 45320 << false << "t" << 3 << "none" << QByteArray("\n 1G      45.320t  \r");
        QTest::newRow("E: zero error") << 45320 << false << "kg" << 0 << "E" << QByteArray("\nE1G  ----------kg \r");
        QTest::newRow("T: tare error") << 45320 << false << "kg" << 0 << "T" << QByteArray("\nT1G  ----------kg \r");
        QTest::newRow("?") << 45320 << false << "kg" << 0 << "?" << QByteArray("\n?\r");
        QTest::newRow("!") << 45320 << false << "kg" << 0 << "!" << QByteArray("\n!\r");
    }

    void pollAsTheManualsPrintIt() {
        QFETCH(int, weight);
        QFETCH(bool, motion);
        QFETCH(QString, unit);
        QFETCH(int, decimals);
        QFETCH(QString, state);
        QFETCH(QByteArray, expected);
        ProtocolFrame::Options options;
        options.unit = *ProtocolFrame::unitFromName(unit);
        options.decimals = decimals;
        options.pollState = *ProtocolFrame::pollStateFromName(state);
        const ProtocolFrame::Reading reading{.weight = weight, .motion = motion, .zero = weight == 0};
        const QByteArray answer = ProtocolFrame::encode(ProtocolFrame::Protocol::poll, reading, options);
        QCOMPARE(answer, expected);
        QCOMPARE(QByteArray(ProtocolFrame::pollRequest), QByteArray("\nW\r"));
    }

    // The expected bytes are 0x02, the sign, six digits, the number of decimals, two check
    // characters and 0x03. The check is the XOR of the sign up to the decimals, in upper-case hex:
    // for +0015600 the zeros cancel out, 0x31 ^ 0x35 ^ 0x36 = 0x32, and 0x2B ^ 0x32 = 0x19, sent
    // as "19".
    void encode_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("1560 kg") << 1560 << 0
                                 << QByteArray::fromHex("022B303031353630303139"
                                                        "03");
        QTest::newRow("empty scale") << 0 << 0
                                     << QByteArray::fromHex("022B303030303030303142"
                                                            "03");
        QTest::newRow("negative") << -40 << 0
                                  << QByteArray("\x02-0000400"
                                                "19\x03");
        QTest::newRow("one decimal place") << 12345 << 1
                                           << QByteArray("\x02+0123451"
                                                         "1B\x03");
        // Seven digits do not fit, so the largest weight that does is sent; cutting a digit off
        // would show a believable but wrong weight.
        QTest::newRow("capped at six digits") << 1234567 << 0
                                              << QByteArray("\x02+9999990"
                                                            "1B\x03");
    }

    void encode() {
        QFETCH(int, weight);
        QFETCH(int, decimals);
        QFETCH(QByteArray, expected);
        const QByteArray frame = IndicatorFrame::encode(weight, decimals);
        QCOMPARE(frame.size(), IndicatorFrame::length);
        QCOMPARE(frame, expected);
    }

    // Every frame the simulator sends passes the terminal's check and reads as it was meant; a frame that
    // line noise changed fails it, whichever digit changed and however.
    void terminalReadsTheSimulatorsFrames_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("45320 kg") << 45320 << 0 << "045320";
        QTest::newRow("empty scale") << 0 << 0 << "000000";
        QTest::newRow("negative") << -40 << 0 << "-000040";
        // The weight counts units of the last decimal place, so 45320 with three places reads
        // 045.320.
        QTest::newRow("three decimal places") << 45320 << 3 << "045.320";
    }

    void terminalReadsTheSimulatorsFrames() {
        QFETCH(int, weight);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        const QByteArray frame = IndicatorFrame::encode(weight, decimals);
        const std::optional<WeightReading> reading = FrameAssembler::decode(frame);
        QVERIFY(reading);
        QCOMPARE(reading->text(), text);
        // Each digit position is tried with each of nine changes. One changed character always
        // alters an XOR, so no such frame may decode.
        for (int index = 0; index < IndicatorFrame::digitCount; ++index) {
            for (int change = 1; change <= 9; ++change)
                QVERIFY(!FrameAssembler::decode(IndicatorFrame::withChangedDigit(frame, index, change)));
        }
    }

    void scenarios_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("atStart");
        QTest::addColumn<int>("atEnd");
        QTest::newRow("empty") << "empty" << 0 << 0;
        QTest::newRow("truck drives on") << "truck" << 0 << 45320;
        QTest::newRow("standing still") << "still" << 45320 << 45320;
        QTest::newRow("truck drives off") << "off" << 45320 << 0;
    }

    void scenarios() {
        QFETCH(QString, scenario);
        QFETCH(int, atStart);
        QFETCH(int, atEnd);
        const std::optional<WeightScenario::Kind> kind = WeightScenario::kindFromName(scenario);
        QVERIFY(kind);
        WeightScenario weights(*kind, 45320, 7);
        QCOMPARE(weights.weightAt(0.0), atStart);
        int previous = atStart;
        bool moved = false;
        // Samples about every tenth of a second for 12 seconds: a weight is never negative and is
        // a multiple of the scale's division.
        for (double t = 0.0; t < 12.0; t += 0.1) {
            const int weight = weights.weightAt(t);
            QVERIFY2(weight >= 0 && weight % WeightScenario::division == 0, qPrintable(QString::number(weight)));
            moved = moved || weight != previous;
            previous = weight;
        }
        // Long after the sampled stretch the scenario must rest at its final weight.
        QCOMPARE(weights.weightAt(60.0), atEnd);
        // A scenario that ends where it began may not change at any sample, and one that ends
        // elsewhere must be seen changing within the 12 seconds.
        QCOMPARE(moved, atStart != atEnd);
        // Names are matched with their case, so "Truck" is no scenario although "truck" is.
        QVERIFY(!WeightScenario::kindFromName("Truck"));
    }
};

QTEST_GUILESS_MAIN(TestIndicatorSim)
#include "test_indicator_sim.moc"
