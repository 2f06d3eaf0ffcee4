// Whether a weight can be trusted: its text as a number, stability over the last second, and the
// preferences that tune both.
#include "indicator/indicator_settings.h"
#include "indicator/weight_reading.h"
#include "indicator/weight_stability.h"
#include "platform/preference_store.h"
#include "support/test_support.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// One reading: milliseconds since the first, and the weight text.
struct Reading {
    int at;
    QString text;
};
using Readings = QList<Reading>;

} // namespace

Q_DECLARE_METATYPE(Readings)

class TestWeightState final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void weightTextAsNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("kilograms"); // -1: not a number
        QTest::newRow("leading zeros") << "045320" << qint64(45320);
        QTest::newRow("all zeros") << "000000" << qint64(0);
        QTest::newRow("leading blanks") << "  1560" << qint64(1560);
        QTest::newRow("blank") << "      " << qint64(-1);
        QTest::newRow("sign") << "-00120" << qint64(-1);
        QTest::newRow("point") << "0015.5" << qint64(-1);
        QTest::newRow("letters") << "OVERLD" << qint64(-1);
        QTest::newRow("blank inside") << "04 320" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }

    void weightTextAsNumber() {
        QFETCH(QString, text);
        QFETCH(qint64, kilograms);
        QCOMPARE(WeightText::kilograms(text), kilograms < 0 ? std::nullopt : std::optional<qint64>(kilograms));
    }

    void stability_data() {
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<bool>("stable");
        QTest::newRow("no readings") << Readings{} << false;
        QTest::newRow("two readings are too few") << Readings{{0, "045320"}, {100, "045320"}} << false;
        QTest::newRow("three equal readings") << Readings{{0, "045320"}, {100, "045320"}, {200, "045320"}} << true;
        QTest::newRow("within one interval")
            << Readings{{0, "045320"}, {100, "045340"}, {200, "045330"}, {300, "045320"}} << true;
        QTest::newRow("one interval and a kilogram apart")
            << Readings{{0, "045320"}, {100, "045341"}, {200, "045330"}} << false;
        QTest::newRow("a truck driving on")
            << Readings{{0, "012000"}, {100, "018000"}, {200, "024000"}, {300, "030000"}} << false;
        QTest::newRow("one reading that is not a number")
            << Readings{{0, "045320"}, {100, "OVERLD"}, {200, "045320"}, {300, "045320"}} << false;
        // Only the last second counts: what moved before it is forgotten.
        QTest::newRow("settled after a second")
            << Readings{{0, "030000"}, {400, "044000"}, {1500, "045320"}, {1700, "045320"}, {1900, "045340"}} << true;
        QTest::newRow("the window ends at the newest reading")
            << Readings{{0, "044000"}, {1000, "045320"}, {1100, "045320"}, {1200, "045320"}} << true;
        QTest::newRow("moved within the last second")
            << Readings{{0, "045320"}, {300, "045320"}, {600, "045600"}, {900, "045320"}} << false;
        QTest::newRow("too few within the last second")
            << Readings{{0, "045320"}, {500, "045320"}, {1600, "045320"}, {1700, "045320"}} << false;
    }

    void stability() {
        QFETCH(Readings, readings);
        QFETCH(bool, stable);
        WeightStability stability(IndicatorSettings::defaultScaleIntervalKg);
        for (const Reading& reading : readings)
            stability.add(std::chrono::milliseconds(reading.at), reading.text);
        QCOMPARE(stability.isStable(), stable);
        stability.clear();
        QVERIFY(!stability.isStable());
    }

    void settingsFromPreferences_data() {
        QTest::addColumn<QString>("staleMs");
        QTest::addColumn<QString>("intervalKg");
        QTest::addColumn<qint64>("expectedStaleMs");
        QTest::addColumn<qint64>("expectedIntervalKg");
        QTest::newRow("nothing saved") << QString() << QString() << qint64(1500) << qint64(20);
        QTest::newRow("both saved") << "3000"
                                    << "50" << qint64(3000) << qint64(50);
        QTest::newRow("an interval of zero: equal readings only") << "800"
                                                                  << "0" << qint64(800) << qint64(0);
        QTest::newRow("unusable values keep the defaults") << "soon"
                                                           << "-5" << qint64(1500) << qint64(20);
        QTest::newRow("a stale limit of zero keeps the default") << "0"
                                                                 << " 10 " << qint64(1500) << qint64(10);
    }

    void settingsFromPreferences() {
        QFETCH(QString, staleMs);
        QFETCH(QString, intervalKg);
        QFETCH(qint64, expectedStaleMs);
        QFETCH(qint64, expectedIntervalKg);
        IsolatedPreferences isolated;
        PreferenceStore store(isolated.preferenceFile());
        if (!staleMs.isNull())
            store.setValue(QString::fromLatin1(PreferenceKey::weightStaleMs), staleMs);
        if (!intervalKg.isNull())
            store.setValue(QString::fromLatin1(PreferenceKey::scaleIntervalKg), intervalKg);
        const IndicatorSettings settings = IndicatorSettings::fromPreferences(store);
        QCOMPARE(settings.staleAfter.count(), expectedStaleMs);
        QCOMPARE(settings.scaleIntervalKg, expectedIntervalKg);
    }
};

QTEST_GUILESS_MAIN(TestWeightState)
#include "test_weight_state.moc"
