#include "indicator/frame_assembler.h"
#include "indicator_frame.h"
#include "weight_scenario.h"

#include <QTest>

// The simulator's frames must be what a real indicator sends, or every demo and benchmark built on it
// would show something the terminal never sees at the scale.
class TestIndicatorSim final : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        for (double t = 0.0; t < 12.0; t += 0.1) {
            const int weight = weights.weightAt(t);
            QVERIFY2(weight >= 0 && weight % WeightScenario::division == 0, qPrintable(QString::number(weight)));
            moved = moved || weight != previous;
            previous = weight;
        }
        QCOMPARE(weights.weightAt(60.0), atEnd);
        QCOMPARE(moved, atStart != atEnd);
        QVERIFY(!WeightScenario::kindFromName("Truck"));
    }
};

QTEST_GUILESS_MAIN(TestIndicatorSim)
#include "test_indicator_sim.moc"
