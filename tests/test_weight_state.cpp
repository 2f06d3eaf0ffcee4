// Whether a weight can be trusted: a typed weight's text as a number, stability over the last second, what
// the indicator's own flags make of a reading, and the preferences that tune them.
#include "indicator/indicator_settings.h"
#include "indicator/weight_reading.h"
#include "indicator/weight_stability.h"
#include "indicator/weight_verdict.h"
#include "platform/preference_store.h"
#include "support/test_support.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// One reading: milliseconds since the first, and the weight in kg.
struct Reading {
    // A plain int for short tables; stability() turns it into chrono milliseconds.
    int at;
    qint64 kg;
};
using Readings = QList<Reading>;

} // namespace

// Needed for these types to travel through QFETCH, and placed outside the unnamed namespace
// because the macro specialises a Qt template at global scope.
Q_DECLARE_METATYPE(Readings)
Q_DECLARE_METATYPE(WeightVerdict::Mark)
Q_DECLARE_METATYPE(WeightState)

class TestWeightState final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Since a signed text is refused, no valid weight is negative and -1 is free to mean "no
    // number" in the table.
    void weightTextAsNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("kilograms"); // -1: not a number
        // The zeros are padding, not an octal prefix: read as octal, 045320 would give 19152.
        QTest::newRow("leading zeros") << "045320" << qint64(45320);
        QTest::newRow("all zeros") << "000000" << qint64(0);
        QTest::newRow("leading blanks") << "  1560" << qint64(1560);
        // Blanks alone are no weight, unlike 000000 above, which is a true zero.
        QTest::newRow("blank") << "      " << qint64(-1);
        QTest::newRow("sign") << "-00120" << qint64(-1);
        QTest::newRow("point") << "0015.5" << qint64(-1);
        QTest::newRow("letters") << "OVERLD" << qint64(-1);
        // Blanks are skipped only in front of the digits; one between them spoils the whole text.
        QTest::newRow("blank inside") << "04 320" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }

    void weightTextAsNumber() {
        QFETCH(QString, text);
        QFETCH(qint64, kilograms);
        QCOMPARE(WeightText::kilograms(text), kilograms < 0 ? std::nullopt : std::optional<qint64>(kilograms));
    }

    // The rows pin three rules together: at least three readings, all taken from the second that
    // ends at the newest one, and a spread between lowest and highest of at most the scale
    // interval, here 20 kg.
    void stability_data() {
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<bool>("stable");
        QTest::newRow("no readings") << Readings{} << false;
        QTest::newRow("two readings are too few") << Readings{{0, 45320}, {100, 45320}} << false;
        QTest::newRow("three equal readings") << Readings{{0, 45320}, {100, 45320}, {200, 45320}} << true;
        // The limit itself still counts as stable: 45340 - 45320 = 20. The next row goes one over,
        // 45341 - 45320 = 21.
        QTest::newRow("within one interval") << Readings{{0, 45320}, {100, 45340}, {200, 45330}, {300, 45320}} << true;
        QTest::newRow("one interval and a kilogram apart") << Readings{{0, 45320}, {100, 45341}, {200, 45330}} << false;
        QTest::newRow("a truck driving on") << Readings{{0, 12000}, {100, 18000}, {200, 24000}, {300, 30000}} << false;
        QTest::newRow("a negative load at rest") << Readings{{0, -20}, {100, -20}, {200, -20}} << true;
        // Each step is only 15 kg, but the spread is taken over the whole window and with the
        // sign: 15 - (-15) = 30.
        QTest::newRow("across zero") << Readings{{0, -15}, {100, 0}, {200, 15}} << false;
        // Only the last second counts: what moved before it is forgotten.
        QTest::newRow("settled after a second")
            << Readings{{0, 30000}, {400, 44000}, {1500, 45320}, {1700, 45320}, {1900, 45340}} << true;
        // The window runs from 200 to 1200, so 44000 at 0 is out, although it was within a second
        // of the reading at 1000.
        QTest::newRow("the window ends at the newest reading")
            << Readings{{0, 44000}, {1000, 45320}, {1100, 45320}, {1200, 45320}} << true;
        // All four readings lie within the second before 900, so the single jump counts even
        // though the last weight equals the first: 45600 - 45320 = 280.
        QTest::newRow("moved within the last second")
            << Readings{{0, 45320}, {300, 45320}, {600, 45600}, {900, 45320}} << false;
        // Four equal readings, but the window from 700 to 1700 holds only two of them, one short
        // of the minimum.
        QTest::newRow("too few within the last second")
            << Readings{{0, 45320}, {500, 45320}, {1600, 45320}, {1700, 45320}} << false;
    }

    void stability() {
        QFETCH(Readings, readings);
        QFETCH(bool, stable);
        WeightStability stability(IndicatorSettings::defaultScaleIntervalKg);
        // add takes millionths of a kilogram. The product needs the 64 bits of kg: 45320 becomes
        // 45 320 000 000, too big for a 32-bit int.
        for (const Reading& reading : readings)
            stability.add(std::chrono::milliseconds(reading.at), reading.kg * 1000000);
        QCOMPARE(stability.isStable(), stable);
        // Clearing has to forget the readings, so even a row that was just stable must have too
        // few again.
        stability.clear();
        QVERIFY(!stability.isStable());
    }

    // The saved values are columns of text so that unusable ones can be tried too. A null QString
    // means the key is never written, which is how the defaults are reached.
    void settingsFromPreferences_data() {
        QTest::addColumn<QString>("staleMs");
        QTest::addColumn<QString>("intervalKg");
        QTest::addColumn<qint64>("expectedStaleMs");
        QTest::addColumn<qint64>("expectedIntervalKg");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("tonnes");
        QTest::newRow("nothing saved") << QString() << QString() << qint64(1500) << qint64(20) << QString() << false;
        QTest::newRow("all saved") << "3000"
                                   << "50" << qint64(3000) << qint64(50) << "t" << true;
        // Zero is a valid interval, whereas the next row shows that a negative one is refused.
        QTest::newRow("an interval of zero: equal readings only") << "800"
                                                                  << "0" << qint64(800) << qint64(0) << "kg" << false;
        // Three different failures, each falling back on its own default: no number, a number
        // below zero and an unknown unit, which ends as kilograms.
        QTest::newRow("unusable values keep the defaults") << "soon"
                                                           << "-5" << qint64(1500) << qint64(20) << "lb" << false;
        // Each key is judged by itself: the refused stale limit does not stop the other two, whose
        // surrounding blanks are ignored.
        QTest::newRow("a stale limit of zero keeps the default")
            << "0"
            << " 10 " << qint64(1500) << qint64(10) << " t " << true;
    }

    // The indicator's own flags decide what the panel says and whether "Жин авах" and the PRINT key take the
    // weight: 35 000 kg as a whole-number frame shows it, with each flag the status-byte and poll layouts carry.
    void verdictOfTheIndicatorsFlags_data() {
        QTest::addColumn<WeightReading>("reading");
        QTest::addColumn<WeightState>("state");
        QTest::addColumn<bool>("stable");
        QTest::addColumn<WeightVerdict::Mark>("mark");
        QTest::addColumn<bool>("net");
        QTest::addColumn<qint64>("capturedKg"); // -1: not taken
        using Mark = WeightVerdict::Mark;
        // The row values are digits shifted by decimals, in the named unit; this base load, with
        // decimals left alone, reads 35000 kg.
        WeightReading load;
        load.digits = 35000;
        load.namedUnit = WeightUnit::kilogram;
        // Changes a copy, so one row's flag cannot show up in the next.
        const auto with = [&load](auto change) {
            WeightReading changed = load;
            change(changed);
            return changed;
        };
        QTest::newRow("live, stable") << load << WeightState::live << true << Mark::none << false << 35000LL;
        QTest::newRow("live, moving") << load << WeightState::live << false << Mark::none << false << -1LL;
        // Stable is true here and in the next row, so the state alone stops the capture. The mark
        // stays none because it comes from the reading's flags.
        QTest::newRow("stale") << load << WeightState::stale << true << Mark::none << false << -1LL;
        QTest::newRow("faulty") << load << WeightState::faulty << true << Mark::none << false << -1LL;
        QTest::newRow("out of range") << with([](WeightReading& r) { r.outOfRange = true; }) << WeightState::live
                                      << true << Mark::outOfRange << false << -1LL;
        QTest::newRow("not zeroed since power-up") << with([](WeightReading& r) { r.notZeroedSincePowerUp = true; })
                                                   << WeightState::live << true << Mark::notZeroed << false << -1LL;
        QTest::newRow("expanded display") << with([](WeightReading& r) { r.expandedDisplay = true; })
                                          << WeightState::live << true << Mark::expanded << false << -1LL;
        QTest::newRow("the indicator's own fault") << with([](WeightReading& r) { r.noWeight = true; })
                                                   << WeightState::live << true << Mark::noWeight << false << -1LL;
        // Only one mark can be shown, so order matters: noWeight goes before outOfRange, and in
        // the next row notZeroed before expanded.
        QTest::newRow("a fault over range: the fault first")
            << with([](WeightReading& r) { r.noWeight = r.outOfRange = true; }) << WeightState::live << true
            << Mark::noWeight << false << -1LL;
        QTest::newRow("not zeroed on the expanded display")
            << with([](WeightReading& r) { r.notZeroedSincePowerUp = r.expandedDisplay = true; }) << WeightState::live
            << true << Mark::notZeroed << false << -1LL;
        // A net weight blocks the capture without setting a mark; the verdict tells it through its
        // own net flag. The next row shows that both can be set at once.
        QTest::newRow("net") << with([](WeightReading& r) { r.basis = WeightBasis::net; }) << WeightState::live << true
                             << Mark::none << true << -1LL;
        QTest::newRow("net, out of range") << with([](WeightReading& r) {
            r.basis = WeightBasis::net;
            r.outOfRange = true;
        }) << WeightState::live << true << Mark::outOfRange
                                           << true << -1LL;
        QTest::newRow("the PRINT key alone changes nothing")
            << with([](WeightReading& r) { r.printRequest = true; }) << WeightState::live << true << Mark::none << false
            << 35000LL;
        QTest::newRow("a keyed tare on a gross weight changes nothing")
            << with([](WeightReading& r) { r.manualTare = true; }) << WeightState::live << true << Mark::none << false
            << 35000LL;
        // 35000 with three decimals is 35.000 t, hence 35000 kg. The unit named in the frame wins
        // over the kilogram passed to WeightVerdict::of; otherwise this would be 35 kg.
        QTest::newRow("35.000 t") << with([](WeightReading& r) {
            r.decimals = 3;
            r.namedUnit = WeightUnit::tonne;
        }) << WeightState::live << true
                                  << Mark::none << false << 35000LL;
        // 350005 with one decimal is 35000.5 kg. It is refused, not rounded, as the captured
        // weight is in whole kilograms.
        QTest::newRow("a fraction of a kilogram") << with([](WeightReading& r) {
            r.digits = 350005;
            r.decimals = 1;
        }) << WeightState::live << true << Mark::none
                                                  << false << -1LL;
        QTest::newRow("negative") << with([](WeightReading& r) { r.negative = true; }) << WeightState::live << true
                                  << Mark::none << false << -1LL;
    }

    void verdictOfTheIndicatorsFlags() {
        QFETCH(WeightReading, reading);
        QFETCH(WeightState, state);
        QFETCH(bool, stable);
        QFETCH(WeightVerdict::Mark, mark);
        QFETCH(bool, net);
        QFETCH(qint64, capturedKg);
        const WeightVerdict verdict = WeightVerdict::of(state, stable, reading, WeightUnit::kilogram);
        QCOMPARE(verdict.mark, mark);
        QCOMPARE(verdict.net, net);
        QCOMPARE(verdict.capturableKg, capturedKg < 0 ? std::nullopt : std::optional<qint64>(capturedKg));
        // Before the first reading nothing is said and nothing taken.
        QCOMPARE(WeightVerdict::of(state, stable, std::nullopt, WeightUnit::kilogram), WeightVerdict{});
    }

    void settingsFromPreferences() {
        QFETCH(QString, staleMs);
        QFETCH(QString, intervalKg);
        QFETCH(qint64, expectedStaleMs);
        QFETCH(qint64, expectedIntervalKg);
        QFETCH(QString, unit);
        QFETCH(bool, tonnes);
        TerminalFolder folder;
        PreferenceStore store(folder.preferenceFile());
        // isNull, not isEmpty: only a null column leaves the key out of the store.
        if (!staleMs.isNull())
            store.setValue(QString::fromLatin1(PreferenceKey::weightStaleMs), staleMs);
        if (!intervalKg.isNull())
            store.setValue(QString::fromLatin1(PreferenceKey::scaleIntervalKg), intervalKg);
        if (!unit.isNull())
            store.setValue(QString::fromLatin1(PreferenceKey::indicatorUnit), unit);
        const IndicatorSettings settings = IndicatorSettings::fromPreferences(store);
        QCOMPARE(settings.staleAfter.count(), expectedStaleMs);
        QCOMPARE(settings.scaleIntervalKg, expectedIntervalKg);
        QCOMPARE(settings.unit, tonnes ? WeightUnit::tonne : WeightUnit::kilogram);
    }
};

// Nothing here shows a widget, so the guiless macro with its QCoreApplication is enough and no
// display is needed.
QTEST_GUILESS_MAIN(TestWeightState)
#include "test_weight_state.moc"
