#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/info/scale_info.h"
#include "components/info/vehicle_info.h"
#include "components/lane/lane_panel.h"
#include "components/ui/button.h"
#include "components/ui/form_field_frame.h"
#include "forms/form_state.h"
#include "indicator/indicator_connection.h"
#include "lane/lane_controller.h"
#include "lane_module_sim.h"
#include "localdb/journal.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "provider/user_provider.h"
#include "pseudo_terminal.h"
#include "support/indicator_frames.h"
#include "support/test_support.h"
#include "support/weighing_form_driver.h"
#include "widgets/alert_banner.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

// The weighing page reading the indicator through the terminal's connection, the real libserialport and a
// pseudo-terminal (the serial test library, linked into this executable, lets libserialport accept one).
namespace {

const QString kScaleRoute = QStringLiteral("scale");
const QString kCoverRoute = QStringLiteral("cover");

using IndicatorFrames::frame;
using IndicatorFrames::pollReply;
using IndicatorFrames::statusFrame;
using IndicatorFrames::textLine;

// An indicator streaming 20 frames a second, cycling through its frames (one frame: a scale at rest).
class Streamer final {
public:
    explicit Streamer(PseudoTerminal& line) : m_line(line) {
        m_timer.setInterval(kPeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this] { m_line.write(m_frames.at(m_next++ % m_frames.size())); });
    }
    // Frames of these six digits each.
    void stream(const QList<QByteArray>& weights) {
        QList<QByteArray> frames;
        for (const QByteArray& weight : weights)
            frames.append(frame(weight));
        streamFrames(frames);
    }
    void streamFrames(const QList<QByteArray>& frames) {
        m_frames = frames;
        m_next = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

private:
    static constexpr int kPeriodMs = 50;
    PseudoTerminal& m_line;
    QTimer m_timer;
    QList<QByteArray> m_frames;
    qsizetype m_next = 0;
};

// An indicator that answers only when asked: every "W" CR the terminal writes is answered with the next of
// its answers, in a cycle; with no answers it stays silent and only counts the polls.
class PollAnswerer final {
public:
    explicit PollAnswerer(PseudoTerminal& line)
        : m_line(line), m_notifier(line.masterDescriptor(), QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { readPolls(); });
    }
    void answerWith(const QList<QByteArray>& answers) {
        m_answers = answers;
        m_next = 0;
    }
    int polls() const { return m_polls; }

private:
    void readPolls() {
        char bytes[256];
        const ssize_t got = ::read(m_line.masterDescriptor(), bytes, sizeof bytes);
        if (got <= 0)
            return;
        m_heard.append(bytes, got);
        qsizetype at = 0;
        while ((at = m_heard.indexOf("W\r")) >= 0) {
            m_heard.remove(0, at + 2);
            ++m_polls;
            if (!m_answers.isEmpty())
                m_line.write(m_answers.at(m_next++ % m_answers.size()));
        }
    }

    PseudoTerminal& m_line;
    QSocketNotifier m_notifier;
    QByteArray m_heard;
    QList<QByteArray> m_answers;
    qsizetype m_next = 0;
    int m_polls = 0;
};

// A status-byte frame as the Mettler Toledo Wildcat technical manual (Appendix 2, continuous output) lays it
// out: STX, status bytes A, B and C, six weight digits, six tare digits, CR and the checksum (the two's
// complement of the seven low bits of the sum of every byte before it). SWA 0x2A: bit 5, increment x1 (bit 3),
// code 010 (a whole number). SWB 0x30: bit 5, kilograms (bit 4), gross, positive, in range, still. SWC 0x20: bit 5.
QByteArray toledoFrame(char swb = 0x30, char swc = 0x20, const QByteArray& weight = "035000") {
    QByteArray bytes;
    bytes.append('\x02').append('\x2A').append(swb).append(swc).append(weight).append("000000").append('\r');
    int sum = 0;
    for (const char c : bytes)
        sum += static_cast<unsigned char>(c);
    bytes.append(static_cast<char>(-sum & 0x7F));
    return bytes;
}

// `bytes` as a 7E1 line sends them: each byte's eighth bit set so that the byte holds an even number of ones.
QByteArray evenParity(const QByteArray& bytes) {
    QByteArray framed;
    for (const char c : bytes) {
        int ones = 0;
        for (int bit = 0; bit < 7; ++bit)
            ones += (c >> bit) & 1;
        framed.append(static_cast<char>((c & 0x7F) | (ones % 2 == 1 ? 0x80 : 0)));
    }
    return framed;
}

} // namespace

class TestScalePage final : public QObject {
    Q_OBJECT

private:
    // The lines outlive the connection's readers, so no line is pulled behind a test's back.
    std::vector<std::unique_ptr<PseudoTerminal>> m_lines;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;

    PseudoTerminal& newLine() {
        m_lines.push_back(std::make_unique<PseudoTerminal>());
        return *m_lines.back();
    }

    IndicatorConnection& connection() { return m_services->indicator; }

    void savePort(const QString& name) { awaitOutcome(m_app->userProvider().setSelectedSerialPort(name)); }

    // Pushes a weighing page and waits until its reading step has run.
    ScalePage* pushScalePage() {
        auto* page = qobject_cast<ScalePage*>(m_app->routeStack().push(kScaleRoute));
        QSignalSpy ended(page, &ScalePage::readingStepEnded);
        if (!ended.wait(10000))
            return nullptr;
        return page;
    }

    static QString shownWeight(ScalePage* page) { return page->findChild<QLabel*>("weight")->text(); }
    static QString shownState(ScalePage* page) { return page->findChild<ScaleInfo*>()->stateText(); }
    static QLineEdit* input(ScalePage* page, const char* key) {
        return page->findChild<FormFieldFrame*>(QString::fromLatin1(key))->input();
    }
    static Button* captureButton(ScalePage* page, const char* key) {
        return page->findChild<VehicleInfo*>()->captureButton(QString::fromLatin1(key));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        m_services = std::make_unique<AppServices>(m_folder->paths(), AppConfig());
        // Open, and its tables made, as the outbox leaves it a turn after the terminal's first frame: the page's
        // start reads the vehicles on site from it, and the cases below count what the reading step logs.
        m_services->localDatabase.open();
        m_app = std::make_unique<MyApp>(*m_services, [](const QString& name, AppContext& context) -> QWidget* {
            if (name == kScaleRoute)
                return new ScalePage(context);
            auto* cover = new QWidget;
            cover->setObjectName(name);
            return cover;
        });
        m_app->resize(1280, 800);
        m_app->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
    }

    void cleanup() {
        m_app.reset();
        // The connection's readers end with it.
        m_services.reset();
        m_lines.clear();
        m_folder.reset();
    }

    void startsWithItsStateAndAQuietBanner() {
        int taps = 0;
        m_app->alertBanner().setTapAction([&taps](const QVariantMap&) { ++taps; });
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        QCOMPARE(page->weightText(), QStringLiteral("000000"));
        QCOMPARE(shownWeight(page), QStringLiteral("000000"));
        QVERIFY(!page->isBusy());

        AlertBanner& banner = m_app->alertBanner();
        banner.showAlert(AlertKind::success, "title", "message", {{"data", "content"}});
        QTest::mouseClick(&banner, Qt::LeftButton);
        QVERIFY(!banner.isVisible());
        QCOMPARE(taps, 0);
    }

    void framesChangeTheWeight_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QString>("weight");
        QTest::newRow("one frame") << QList<QByteArray>{frame("001560")} << "001560";
        QTest::newRow("in pieces") << QList<QByteArray>{frame("045320").left(5), frame("045320").mid(5)} << "045320";
        QTest::newRow("the last of several")
            << QList<QByteArray>{frame("000020") + frame("000040"), frame("000060")} << "000060";
        QTest::newRow("a changed frame between two good ones is never shown")
            << QList<QByteArray>{frame("000020"), frame("000040").replace("40", "90"), frame("000060")} << "000060";
    }

    void framesChangeTheWeight() {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QString, weight);
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        QCOMPARE(connection().portName(), line.portName());
        for (const QByteArray& bytes : writes)
            line.write(bytes);
        QTRY_COMPARE(page->weightText(), weight);
        QTRY_COMPARE(shownWeight(page), weight);
    }

    // A full line (a frame every 12.5 ms, each a new weight): the screen follows at most every redraw interval,
    // keeps following while the line runs, and shows the last weight once the line stops.
    void aRunningLineIsShownAtTheRedrawRateAndItsLastWeightStays() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        QTRY_VERIFY(connection().isReading());
        auto* weight = page->findChild<QLabel*>("weight");

        QStringList shown;
        QList<qint64> shownAt;
        QElapsedTimer clock;
        clock.start();
        // Told after the page has handled the frame: what the label says then, when a redraw changed it.
        const QString before = weight->text();
        QObject::connect(page, &ScalePage::weightTextChanged, weight, [&] {
            if (weight->text() != (shown.isEmpty() ? before : shown.constLast())) {
                shown.append(weight->text());
                shownAt.append(clock.elapsed());
            }
        });
        constexpr int kFrames = 48;
        int written = 0;
        QTimer writer;
        writer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&writer, &QTimer::timeout, &writer, [&] {
            line.write(frame(QByteArray::number(100000 + 10 * ++written)));
            if (written == kFrames)
                writer.stop();
        });
        writer.start(12);
        QTRY_VERIFY(!writer.isActive());
        const QString last = QString::number(100000 + 10 * kFrames);
        QTRY_COMPARE(weight->text(), last);

        // Followed all along: about one weight in three or four shows (fewer on a loaded machine).
        QVERIFY2(shown.size() >= 4, qPrintable(shown.join(' ')));
        QVERIFY2(shown.size() < kFrames / 2, qPrintable(shown.join(' ')));
        for (qsizetype i = 1; i < shownAt.size(); ++i)
            QVERIFY2(shownAt[i] - shownAt[i - 1] >= ScalePage::shortestRedrawIntervalMs - 2,
                     qPrintable(QStringLiteral("%1 ms between two redraws").arg(shownAt[i] - shownAt[i - 1])));

        // A weight that comes right after a redraw, with nothing after it, shows too. (The first of the two comes
        // after a quiet stretch, so it is shown at once.)
        QTest::qWait(2 * ScalePage::shortestRedrawIntervalMs);
        QObject::connect(page, &ScalePage::weightTextChanged, weight, [&](const QString& text) {
            if (text == QLatin1String("200000") && weight->text() == text)
                line.write(frame("200010"));
        });
        line.write(frame("200000"));
        QTRY_COMPARE(weight->text(), QStringLiteral("200010"));
        // Shown while the line still counts as live, not only by the redraw that tells it went quiet.
        QCOMPARE(page->weightState(), WeightState::live);
    }

    void frameRedrawsTheWeightBoxOnly() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        auto* plate = page->findChild<FormFieldFrame*>(QStringLiteral("vehiclePlateNo"));
        QTest::keyClicks(plate->input(), QStringLiteral("1234AB"));
        plate->input()->setFocus();
        plate->input()->setCursorPosition(2);
        auto* form = qobject_cast<FormState*>(page->formHandle());
        const FormValues before = form->values();
        const QList<FormFieldFrame*> fields = page->findChildren<FormFieldFrame*>();

        line.write(frame("012340"));
        QTRY_COMPARE(page->findChild<ScaleInfo*>()->weightText(), QStringLiteral("012340"));
        // The same controls, with what was typed, where the cursor was.
        QCOMPARE(page->findChildren<FormFieldFrame*>(), fields);
        QCOMPARE(form->values(), before);
        QCOMPARE(plate->input()->text(), QStringLiteral("1234AB"));
        QCOMPARE(plate->input()->cursorPosition(), 2);
        QCOMPARE(m_app->focusWidget(), plate->input());
        QVERIFY(!page->isBusy());
    }

    void nothingSavedOpensNothingAndLogsNothing() {
        LogCapture log;
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        QVERIFY(!connection().isReading());
        QCOMPARE(page->weightText(), QStringLiteral("000000"));
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(page->weightState(), WeightState::lost);
        QCOMPARE(shownState(page), ScaleInfo::lostText);
    }

    void unknownPortIsLogged_data() {
        QTest::addColumn<QString>("portName");
        QTest::newRow("no such device") << "/dev/pts/999999";
        QTest::newRow("a name from another system") << "COM3";
    }

    void unknownPortIsLogged() {
        QFETCH(QString, portName);
        savePort(portName);
        LogCapture log;
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        // The weight is lost (one line) and the failure is logged (one line); the tries that follow are quiet.
        QCOMPARE(log.lines().size(), 2);
        QVERIFY2(log.lines().first().startsWith("Scale indicator " + portName + ": lost"),
                 qPrintable(log.lines().first()));
        QVERIFY2(log.lines().last().startsWith("Unhandled error: serial port " + portName + " not found"),
                 qPrintable(log.lines().last()));
        QVERIFY(!connection().isReading());
        QCOMPARE(page->weightText(), QStringLiteral("000000"));
        QCOMPARE(shownState(page), ScaleInfo::lostText);
    }

    void portThatCannotBeOpenedStaysQuiet() {
        // A pseudo-terminal never unlocked: the port exists, but opening it fails.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0);
        QVERIFY(grantpt(master) == 0);
        char name[64];
        QVERIFY(ptsname_r(master, name, sizeof name) == 0);
        savePort(QString::fromLocal8Bit(name));
        LogCapture log;
        ScalePage* page = pushScalePage();
        ::close(master);
        QVERIFY(page);
        // Nothing but the one line of the lost weight, which the panel shows.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("Scale indicator " + QString::fromLocal8Bit(name) + ": lost"),
                 qPrintable(log.lines().first()));
        QVERIFY(!connection().isReading());
        QCOMPARE(page->weightText(), QStringLiteral("000000"));
        QCOMPARE(shownState(page), ScaleInfo::lostText);
    }

    void pulledLineKeepsTheWeightAndANewPageReadsAgain() {
        auto line = std::make_unique<PseudoTerminal>();
        const QString portName = line->portName();
        savePort(portName);
        QPointer<ScalePage> first = pushScalePage();
        QVERIFY(first);
        line->write(frame("012340"));
        QTRY_COMPARE(first->weightText(), QStringLiteral("012340"));

        LogCapture log;
        QSignalSpy ended(&connection(), &IndicatorConnection::readerEnded);
        line.reset();
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(log.contains(portName + ": line lost ("));
        QVERIFY(!connection().isReading());
        QCOMPARE(first->weightText(), QStringLiteral("012340"));

        QTRY_COMPARE(shownState(first), ScaleInfo::lostText);

        line = PseudoTerminal::reopen(portName);
        if (!line)
            QSKIP("another process took the pseudo-terminal's number");
        ScalePage* second = pushScalePage();
        QVERIFY(second);
        QVERIFY(connection().isReading());
        line->write(frame("000980"));
        QTRY_COMPARE(second->weightText(), QStringLiteral("000980"));
        QCOMPARE(first->weightText(), QStringLiteral("012340"));
    }

    void destroyedPageReceivesNothing() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        QPointer<ScalePage> page = pushScalePage();
        QVERIFY(page);
        QSignalSpy taken(&connection(), &IndicatorConnection::readingTaken);
        // A chunk already queued for the UI thread when the page goes, and frames after it.
        line.write(frame("000100"));
        delete page.data();
        line.write(frame("000200") + frame("000300"));
        QTRY_COMPARE(taken.count(), 3);
        QVERIFY(!page);
    }

    void coveredPageReceivesNothing() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        line.write(frame("000100"));
        QTRY_COMPARE(shownWeight(page), QStringLiteral("000100"));

        QSignalSpy taken(&connection(), &IndicatorConnection::readingTaken);
        m_app->routeStack().push(kCoverRoute);
        line.write(frame("000200"));
        QTRY_COMPARE(taken.count(), 1);
        QCOMPARE(page->weightText(), QStringLiteral("000100"));
        QCOMPARE(shownWeight(page), QStringLiteral("000100"));
    }

    void newPageOnTheSamePortTakesItOver() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* first = pushScalePage();
        QVERIFY(first);
        line.write(frame("000100"));
        QTRY_COMPARE(first->weightText(), QStringLiteral("000100"));

        QSignalSpy ended(&connection(), &IndicatorConnection::readerEnded);
        ScalePage* second = pushScalePage();
        QVERIFY(second);
        line.write(frame("000200"));
        QTRY_COMPARE(second->weightText(), QStringLiteral("000200"));
        QCOMPARE(first->weightText(), QStringLiteral("000100"));
        QCOMPARE(ended.count(), 0);
        QVERIFY(line.portIsOpen());
    }

    void newPageOnAnotherPortClosesTheOldOne() {
        PseudoTerminal& old = newLine();
        PseudoTerminal& current = newLine();
        savePort(old.portName());
        ScalePage* first = pushScalePage();
        QVERIFY(first);
        QVERIFY(old.portIsOpen());

        savePort(current.portName());
        ScalePage* second = pushScalePage();
        QVERIFY(second);
        QTRY_VERIFY(!old.portIsOpen());
        current.write(frame("000500"));
        QTRY_COMPARE(second->weightText(), QStringLiteral("000500"));
        QCOMPARE(first->weightText(), QStringLiteral("000000"));
    }

    // The panel says whether the weight is the scale's now: live and stable or not, stale, lost.
    void panelFollowsTheLine() {
        m_services->preferences.setValue(QString::fromLatin1(PreferenceKey::weightStaleMs), "300");
        auto line = std::make_unique<PseudoTerminal>();
        savePort(line->portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        // Open, but no frame yet: the weight shown is not the scale's.
        QCOMPARE(shownState(page), ScaleInfo::staleText);

        Streamer indicator(*line);
        indicator.stream({"045320", "045340"});
        QTRY_COMPARE(shownState(page), ScaleInfo::stableText);
        QCOMPARE(page->weightState(), WeightState::live);
        QVERIFY(page->isWeightStable());
        indicator.stream({"045320", "045600"});
        QTRY_COMPARE(shownState(page), ScaleInfo::unstableText);
        QVERIFY(!page->isWeightStable());

        // Silence past the preference's limit.
        indicator.stop();
        QTRY_COMPARE(shownState(page), ScaleInfo::staleText);
        const QString lastWeight = shownWeight(page);
        line->write(frame(lastWeight.toLatin1()));
        QTRY_COMPARE(page->weightState(), WeightState::live);

        line.reset();
        QTRY_COMPARE(shownState(page), ScaleInfo::lostText);
        QCOMPARE(page->weightState(), WeightState::lost);
    }

    // "Жин авах" takes the live weight into the field, and the net weight follows.
    // The lane on the page: no panel without a module; with one (the simulated module through libmodbus), "Жин
    // авах" takes a weight only from a truck in position, the exit stays red until a record is kept or the
    // operator opens it with a reason, and a blank reason opens nothing.
    void laneLetsTheWeightBeTakenOnlyInPosition() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* plain = pushScalePage();
        QVERIFY(plain);
        QVERIFY(!plain->findChild<LanePanel*>());

        LaneModuleSim module;
        QVERIFY(module.start());
        m_services->preferences.setValue(QString::fromLatin1(PreferenceKey::laneModbus),
                                         QStringLiteral("tcp://127.0.0.1:%1").arg(module.port()));
        m_services->lane.configure(LaneSettings::fromPreferences(m_services->preferences));
        const auto letGo = qScopeGuard([this] { m_services->lane.configure(LaneSettings{}); });
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        auto* panel = page->findChild<LanePanel*>();
        QVERIFY(panel);
        Button* full = captureButton(page, "fullWeight");
        Streamer indicator(line);
        indicator.stream({"000000"});
        QTRY_COMPARE_WITH_TIMEOUT(panel->entryLight(), QStringLiteral("green"), 10000);
        QVERIFY(module.coil(1) && !module.coil(0));

        // A truck on, its front beam broken: still and heavy, and not taken.
        module.setInput(0, true);
        QTRY_COMPARE_WITH_TIMEOUT(panel->entryLight(), QStringLiteral("red"), 5000);
        indicator.stream({"045320"});
        QTRY_VERIFY_WITH_TIMEOUT(page->isWeightStable() && page->weightText() == QLatin1String("045320"), 5000);
        QVERIFY(holdsFor(500, [&] { return !full->isEnabled(); }));

        module.setInput(0, false);
        QTRY_VERIFY_WITH_TIMEOUT(full->isEnabled(), 5000);
        QTest::mouseClick(full, Qt::LeftButton);
        QCOMPARE(input(page, "fullWeight")->text(), QStringLiteral("45320"));
        QCOMPARE(m_services->lane.stage(), LaneStage::captured);
        QVERIFY(holdsFor(300, [&] { return panel->exitLight() == QLatin1String("red") && !module.coil(3); }));

        auto* openExit = panel->findChild<QPushButton*>(QStringLiteral("laneOpenExit"));
        auto* reason = panel->findChild<QLineEdit*>(QStringLiteral("laneReason"));
        QVERIFY(openExit && reason);
        QTest::mouseClick(openExit, Qt::LeftButton);
        QVERIFY(panel->findChild<QLabel*>(QStringLiteral("laneReasonError"))->isVisibleTo(panel));
        QCOMPARE(m_services->lane.stage(), LaneStage::captured);
        reason->setText(QStringLiteral("Жолооч буцаж гарна")); // QTest types Latin-1 only
        QTest::mouseClick(openExit, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(panel->exitLight(), QStringLiteral("green"), 5000);
        QVERIFY(module.coil(3) && module.coil(4) && !module.coil(2));

        bool journalled = false;
        for (const JournalEntry& entry : m_services->journal.entries(1, 1000))
            journalled = journalled || (entry.kind == QLatin1String("lane_event") &&
                                        entry.details.contains(QStringLiteral("exit_opened")) &&
                                        entry.details.contains(QStringLiteral("Жолооч буцаж гарна")));
        QVERIFY(journalled);
        indicator.stop();
    }

    void captureTakesTheStableWeight() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        Button* unladed = captureButton(page, "unladedWeight");
        Button* full = captureButton(page, "fullWeight");
        QVERIFY(unladed && full);
        QCOMPARE(unladed->label(), VehicleInfo::captureCaption);
        QVERIFY(!unladed->isEnabled()); // nothing came yet

        Streamer indicator(line);
        indicator.stream({"015200", "015600"});
        QTRY_COMPARE(page->weightState(), WeightState::live);
        QVERIFY(holdsFor(300, [&] { return !unladed->isEnabled(); })); // moving
        indicator.stream({"015200"});
        QTRY_VERIFY(unladed->isEnabled());
        QTest::mouseClick(unladed, Qt::LeftButton);
        QCOMPARE(input(page, "unladedWeight")->text(), QStringLiteral("15200"));
        QCOMPARE(input(page, "totalWeight")->text(), QString()); // no full weight yet

        indicator.stream({"068400"});
        QTRY_VERIFY(full->isEnabled() && page->weightText() == QLatin1String("068400"));
        QTest::mouseClick(full, Qt::LeftButton);
        QCOMPARE(input(page, "fullWeight")->text(), QStringLiteral("68400"));
        QCOMPARE(input(page, "totalWeight")->text(), QStringLiteral("53200"));

        // The operator's own net weight stays.
        input(page, "totalWeight")->clear();
        QTest::keyClicks(input(page, "totalWeight"), "53000");
        QTest::mouseClick(full, Qt::LeftButton);
        QCOMPARE(input(page, "totalWeight")->text(), QStringLiteral("53000"));

        // Typing stays possible, and a negative weight is never taken, however still it stands.
        QTest::keyClicks(input(page, "unladedWeight"), "7");
        QCOMPARE(input(page, "unladedWeight")->text(), QStringLiteral("152007"));
        indicator.streamFrames({frame("000020", '-')});
        QTRY_COMPARE(page->weightText(), QStringLiteral("-000020"));
        QVERIFY(holdsFor(1500, [&] { return !full->isEnabled() && !unladed->isEnabled(); }));
        indicator.stop();
    }

    // Frames of every kind through the real line into the panel and the capture buttons: what shows, what
    // the panel says, and what "Жин авах" would write (in kilograms, or nothing).
    void checkedFramesOnThePanel_data() {
        QTest::addColumn<QByteArray>("frameBytes");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("captured"); // -1: capture stays off

        const auto changedDigit = [](QByteArray bytes) {
            bytes[4] = bytes[4] == '9' ? '8' : '9';
            return bytes;
        };
        const auto endByte = [](QByteArray bytes) {
            bytes[11] = '\r';
            return bytes;
        };
        QTest::newRow("kg") << frame("045320") << "kg"
                            << "045320" << ScaleInfo::stableText << 45320LL;
        QTest::newRow("negative") << frame("000020", '-') << "kg"
                                  << "-000020" << ScaleInfo::stableText << -1LL;
        QTest::newRow("kg, one decimal, whole") << frame("453200", '+', '1') << "kg"
                                                << "45320.0" << ScaleInfo::stableText << 45320LL;
        QTest::newRow("kg, one decimal, a fraction") << frame("453205", '+', '1') << "kg"
                                                     << "45320.5" << ScaleInfo::stableText << -1LL;
        QTest::newRow("kg, two decimals") << frame("045320", '+', '2') << "kg"
                                          << "0453.20" << ScaleInfo::stableText << -1LL;
        QTest::newRow("kg, three decimals") << frame("045000", '+', '3') << "kg"
                                            << "045.000" << ScaleInfo::stableText << 45LL;
        QTest::newRow("t, no decimals") << frame("000045") << "t"
                                        << "000045" << ScaleInfo::stableText << 45000LL;
        QTest::newRow("t, one decimal") << frame("000453", '+', '1') << "t"
                                        << "00045.3" << ScaleInfo::stableText << 45300LL;
        QTest::newRow("t, two decimals") << frame("004532", '+', '2') << "t"
                                         << "0045.32" << ScaleInfo::stableText << 45320LL;
        QTest::newRow("t, three decimals") << frame("045320", '+', '3') << "t"
                                           << "045.320" << ScaleInfo::stableText << 45320LL;
        QTest::newRow("t, negative") << frame("000120", '-', '3') << "t"
                                     << "-000.120" << ScaleInfo::stableText << -1LL;
        QTest::newRow("a digit changed under the old check") << changedDigit(frame("045320")) << "kg"
                                                             << "000000" << ScaleInfo::faultyText << -1LL;
        QTest::newRow("wrong end byte") << endByte(frame("045320")) << "kg"
                                        << "000000" << ScaleInfo::faultyText << -1LL;
        QTest::newRow("no STX") << frame("045320").mid(1) << "kg"
                                << "000000" << ScaleInfo::staleText << -1LL;
    }

    void checkedFramesOnThePanel() {
        QFETCH(QByteArray, frameBytes);
        QFETCH(QString, unit);
        QFETCH(QString, shown);
        QFETCH(QString, state);
        QFETCH(qint64, captured);
        m_services->preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorUnit), unit);
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        QSignalSpy rejected(&connection(), &IndicatorConnection::frameRejected);
        Streamer indicator(line);
        indicator.streamFrames({frameBytes});

        QTRY_COMPARE(shownState(page), state);
        QCOMPARE(shownWeight(page), shown);
        Button* full = captureButton(page, "fullWeight");
        if (captured < 0) {
            // However long the line stands still.
            QVERIFY(holdsFor(1200, [&] { return !full->isEnabled(); }));
        } else {
            QTRY_VERIFY(full->isEnabled());
            QTest::mouseClick(full, Qt::LeftButton);
            QCOMPARE(input(page, "fullWeight")->text(), QString::number(captured));
        }
        // A frame that fails its check is counted; bytes that are no frame at all are not.
        QCOMPARE(rejected.isEmpty(), state != ScaleInfo::faultyText);
        indicator.stop();
    }

    // Every protocol's frames through the real line into the panel and the capture buttons. Where the protocol
    // carries a motion flag the indicator's flag says whether the weight is stable, from the first frame; over
    // or under range and a net weight are never captured.
    void protocolFramesOnThePanel_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QByteArray>("frameBytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("captured"); // -1: capture stays off

        const QString stable = ScaleInfo::stableText;
        const QString moving = ScaleInfo::unstableText;
        const QString over = ScaleInfo::outOfRangeText;
        const QString net = ScaleInfo::netText + QStringLiteral(" · ") + ScaleInfo::stableText;
        const QString faulty = ScaleInfo::faultyText;
        const auto badCheck = [](QByteArray bytes) {
            bytes[bytes.size() - 1] = char(bytes.back() ^ 0x01);
            return bytes;
        };
        const auto badStatus = [](QByteArray bytes) {
            bytes[1] = 'X';
            return bytes;
        };

        QTest::newRow("frame, inferred") << "frame" << frame("045320") << "045320" << stable << 45320LL;

        // SWA 0x22: bits 2-1-0 = 010, a whole number; 101 three decimals. SWB: 0x01 net, 0x02 negative, 0x04 out of
        // range, 0x08 motion, 0x10 kg.
        QTest::newRow("status-bytes, stable")
            << "status-bytes" << statusFrame(2, 0x10, "045320", "000000") << "045320" << stable << 45320LL;
        QTest::newRow("status-bytes, motion")
            << "status-bytes" << statusFrame(2, 0x18, "045320") << "045320" << moving << -1LL;
        QTest::newRow("status-bytes, zero")
            << "status-bytes" << statusFrame(2, 0x10, "000000") << "000000" << stable << 0LL;
        QTest::newRow("status-bytes, over range")
            << "status-bytes" << statusFrame(2, 0x14, "999999") << "999999" << over << -1LL;
        QTest::newRow("status-bytes, negative")
            << "status-bytes" << statusFrame(2, 0x12, "000020") << "-000020" << stable << -1LL;
        QTest::newRow("status-bytes, net")
            << "status-bytes" << statusFrame(2, 0x11, "012000", "033320") << "012000" << net << -1LL;
        QTest::newRow("status-bytes, three decimals")
            << "status-bytes" << statusFrame(5, 0x10, "045000") << "045.000" << stable << 45LL;
        QTest::newRow("status-bytes, short form without check")
            << "status-bytes" << statusFrame(2, 0x10, "015200", {}, false) << "015200" << stable << 15200LL;
        QTest::newRow("status-bytes, a bad check")
            << "status-bytes" << badCheck(statusFrame(2, 0x10, "045320")) << "000000" << faulty << -1LL;

        QTest::newRow("text, stable, in tonnes")
            << "text" << textLine("ST,GS,+045.320 t") << "045.320" << stable << 45320LL;
        QTest::newRow("text, motion") << "text" << textLine("US,GS,+0045320kg") << "045320" << moving << -1LL;
        QTest::newRow("text, zero") << "text" << textLine("ST,GS,+000.000kg") << "000.000" << stable << 0LL;
        QTest::newRow("text, overload") << "text" << textLine("OL,GS,+0999999kg") << "999999" << over << -1LL;
        QTest::newRow("text, negative") << "text" << textLine("ST,GS,-0000020kg") << "-000020" << stable << -1LL;
        QTest::newRow("text, net") << "text" << textLine("ST,NT,+0012000kg") << "012000" << net << -1LL;
        QTest::newRow("text, a bad line") << "text" << textLine("ST,GX,+0045320kg") << "000000" << faulty << -1LL;

        QTest::newRow("poll, stable") << "poll" << pollReply(' ', 'G', ' ', "45320") << "045320" << stable << 45320LL;
        QTest::newRow("poll, motion") << "poll" << pollReply(' ', 'G', 'M', "45320") << "045320" << moving << -1LL;
        QTest::newRow("poll, centre of zero") << "poll" << pollReply('Z', 'G', ' ', "0") << "000000" << stable << 0LL;
        QTest::newRow("poll, over") << "poll" << pollReply('O', 'G', ' ', "99999") << "099999" << over << -1LL;
        QTest::newRow("poll, under") << "poll" << pollReply('U', 'G', ' ', "-120") << "-000120" << over << -1LL;
        QTest::newRow("poll, negative with decimals")
            << "poll" << pollReply(' ', 'G', ' ', "-45.320") << "-045.320" << stable << -1LL;
        QTest::newRow("poll, net") << "poll" << pollReply(' ', 'N', ' ', "12000") << "012000" << net << -1LL;
        QTest::newRow("poll, tonnes") << "poll" << pollReply(' ', 'G', ' ', "45.32", "t  ") << "0045.32" << stable
                                      << 45320LL;
        QTest::newRow("poll, a bad status")
            << "poll" << badStatus(pollReply(' ', 'G', ' ', "45320")) << "000000" << faulty << -1LL;
    }

    void protocolFramesOnThePanel() {
        QFETCH(QString, protocol);
        QFETCH(QByteArray, frameBytes);
        QFETCH(QString, shown);
        QFETCH(QString, state);
        QFETCH(qint64, captured);
        m_services->preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorProtocol), protocol);
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        QSignalSpy rejected(&connection(), &IndicatorConnection::frameRejected);
        Streamer indicator(line);
        PollAnswerer answerer(line);
        if (protocol == QLatin1String("poll"))
            answerer.answerWith({frameBytes});
        else
            indicator.streamFrames({frameBytes});

        QTRY_COMPARE(shownState(page), state);
        // The state may be drawn a redraw before the weight that brought it.
        QTRY_COMPARE(shownWeight(page), shown);
        Button* full = captureButton(page, "fullWeight");
        Button* unladed = captureButton(page, "unladedWeight");
        if (captured < 0) {
            QVERIFY(holdsFor(1200, [&] { return !full->isEnabled() && !unladed->isEnabled(); }));
        } else {
            QTRY_VERIFY(full->isEnabled());
            QTest::mouseClick(full, Qt::LeftButton);
            QCOMPARE(input(page, "fullWeight")->text(), QString::number(captured));
        }
        QCOMPARE(rejected.isEmpty(), state != ScaleInfo::faultyText);
        if (protocol == QLatin1String("poll"))
            QVERIFY(answerer.polls() > 0);
        indicator.stop();
    }

    // The terminal asks a polled indicator every period and the weight stays live while each poll is
    // answered; an indicator that never answers is shown as silent, and the terminal keeps asking.
    void pollIsAnsweredAndASilentIndicatorIsShown() {
        m_services->preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorProtocol), "poll");
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        PollAnswerer answerer(line);
        answerer.answerWith({pollReply(' ', 'G', ' ', "15200"), pollReply(' ', 'G', ' ', "15200")});
        QTRY_VERIFY(captureButton(page, "fullWeight")->isEnabled());
        const int answered = answerer.polls();
        QTRY_VERIFY(answerer.polls() >= answered + 5);
        QCOMPARE(page->weightState(), WeightState::live);

        answerer.answerWith({});
        QTRY_COMPARE_WITH_TIMEOUT(shownState(page), ScaleInfo::staleText, 5000);
        QVERIFY(!captureButton(page, "fullWeight")->isEnabled());
        const int silent = answerer.polls();
        QTRY_VERIFY(answerer.polls() > silent);
        QVERIFY(connection().pollsWritten() >= answerer.polls());
    }

    // A failed frame now and then leaves the weight usable; more than one in ten greys it and stops capture
    // until the line is clean again.
    void aNoisyLineIsFaultyUntilItIsCleanAgain() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        Button* full = captureButton(page, "fullWeight");
        QByteArray changed = frame("015200");
        changed[5] = '9';
        Streamer indicator(line);
        // One in twenty failed: usable.
        QList<QByteArray> rarely(19, frame("015200"));
        rarely.append(changed);
        indicator.streamFrames(rarely);
        QTRY_VERIFY(full->isEnabled());
        QCOMPARE(shownState(page), ScaleInfo::stableText);

        // One in four failed.
        indicator.streamFrames({frame("015200"), frame("015200"), frame("015200"), changed});
        QTRY_COMPARE(shownState(page), ScaleInfo::faultyText);
        QCOMPARE(page->weightState(), WeightState::faulty);
        QVERIFY(!full->isEnabled());
        QCOMPARE(shownWeight(page), QStringLiteral("015200"));

        // Clean again: once the failed frames are a tenth of the last five seconds or fewer.
        indicator.stream({"015200"});
        QTRY_VERIFY_WITH_TIMEOUT(full->isEnabled(), 10000);
        QCOMPARE(shownState(page), ScaleInfo::stableText);
        indicator.stop();
    }

    // A page made while the line runs starts from the line's state and newest weight, never from a
    // capturable "000000".
    void aNewPageStartsFromTheLine() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* first = pushScalePage();
        QVERIFY(first);
        Streamer indicator(line);
        indicator.stream({"015200"});
        QTRY_VERIFY(captureButton(first, "fullWeight")->isEnabled());
        indicator.stop();

        ScalePage* second = pushScalePage();
        QVERIFY(second);
        QCOMPARE(second->weightText(), QStringLiteral("015200"));
        QCOMPARE(shownWeight(second), QStringLiteral("015200"));
        QCOMPARE(second->weightState(), WeightState::live);
        QCOMPARE(second->findChild<VehicleInfo*>()->capturableWeight(), std::optional<qint64>(15200));
    }

    // The indicator's own flags, as the makers' manuals lay them out, through a 7E1 line (the parity bits set by
    // this test) into the panel: what it says, in which colour, and that nothing flagged is ever taken.
    void theIndicatorsFlagsOnThePanel_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QByteArray>("frameBytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("errorColour");
        QTest::addColumn<qint64>("captured"); // -1: capture stays off
        // Mettler Toledo Wildcat technical manual, Appendix 2.
        QTest::newRow("Toledo, 35 000 kg, whole number")
            << "status-bytes" << toledoFrame() << "035000" << ScaleInfo::stableText << false << 35000LL;
        QTest::newRow("Toledo, SWB bit 6: power up, not zeroed")
            << "status-bytes" << toledoFrame(0x70) << "035000" << ScaleInfo::notZeroedText << false << -1LL;
        QTest::newRow("Toledo, SWC bit 4: expanded display")
            << "status-bytes" << toledoFrame(0x30, 0x30) << "035000" << ScaleInfo::expandedText << false << -1LL;
        QTest::newRow("Toledo, SWB bit 2: out of range")
            << "status-bytes" << toledoFrame(0x34) << "035000" << ScaleInfo::outOfRangeText << true << -1LL;
    }

    void theIndicatorsFlagsOnThePanel() {
        QFETCH(QString, protocol);
        QFETCH(QByteArray, frameBytes);
        QFETCH(QString, shown);
        QFETCH(QString, state);
        QFETCH(bool, errorColour);
        QFETCH(qint64, captured);
        PreferenceStore& preferences = m_services->preferences;
        preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorProtocol), protocol);
        LineSettings{9600, 7, LineParity::even, 1}.save(preferences);
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        Streamer indicator(line);
        PollAnswerer answerer(line);
        if (protocol == QLatin1String("poll"))
            answerer.answerWith({evenParity(frameBytes)});
        else
            indicator.streamFrames({evenParity(frameBytes)});
        QTRY_COMPARE(shownState(page), state);
        QTRY_COMPARE(shownWeight(page), shown);
        const QColor colour = page->findChild<QLabel*>("weightState")->palette().color(QPalette::WindowText);
        QCOMPARE(colour == ToolkitColors::error, errorColour);
        Button* full = captureButton(page, "fullWeight");
        if (captured < 0) {
            QVERIFY(holdsFor(1200, [&] { return !full->isEnabled(); }));
        } else {
            QTRY_VERIFY(full->isEnabled());
            QTest::mouseClick(full, Qt::LeftButton);
            QCOMPARE(input(page, "fullWeight")->text(), QString::number(captured));
        }
        QCOMPARE(connection().rejectedFrames(), 0);
        indicator.stop();
    }

    // The indicator's PRINT key (SWC bit 3, Mettler Toledo Wildcat technical manual, Appendix 2) on a 7E1 line:
    // each press takes the stable weight into the field the operator chose last (the unladed one before any),
    // however many frames the press lasts; a press while the weight moves takes nothing. Each is logged.
    void thePrintKeyTakesTheWeight() {
        PreferenceStore& preferences = m_services->preferences;
        preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorProtocol), "status-bytes");
        LineSettings{9600, 7, LineParity::even, 1}.save(preferences);
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        LogCapture log;
        Streamer indicator(line);
        indicator.streamFrames({evenParity(toledoFrame(0x30, 0x20, "015200"))});
        QTRY_VERIFY(captureButton(page, "unladedWeight")->isEnabled());
        // A press lasts three frames.
        QByteArray pressed = evenParity(toledoFrame(0x30, 0x28, "015200"));
        // One press, then the indicator streams on without the flag.
        const auto press = [&](const QByteArray& still) {
            // The key is up between two presses: a frame without the flag comes first.
            QSignalSpy taken(&connection(), &IndicatorConnection::readingTaken);
            QVERIFY(QTest::qWaitFor([&taken] {
                return std::any_of(taken.begin(), taken.end(), [](const QList<QVariant>& signal) {
                    return !signal.at(0).value<WeightReading>().printRequest;
                });
            }));
            indicator.stop();
            line.write(pressed + pressed + pressed);
            indicator.streamFrames({still});
        };
        press(evenParity(toledoFrame(0x30, 0x20, "015200")));
        QTRY_COMPARE(input(page, "unladedWeight")->text(), QStringLiteral("15200"));
        QVERIFY(page->findChild<QLabel*>("unladedWeightSource")->text().startsWith(QStringLiteral("Жингээс ")));
        QVERIFY(holdsFor(300, [&] { return input(page, "fullWeight")->text().isEmpty(); }));
        QCOMPARE(log.lines().filter(QStringLiteral("PRINT key")).size(), 1);

        // The operator moves into "Ачаатай жин"; the truck is loaded.
        input(page, "fullWeight")->setFocus();
        QTRY_VERIFY(input(page, "fullWeight")->hasFocus());
        indicator.streamFrames({evenParity(toledoFrame(0x30, 0x20, "068400"))});
        QTRY_COMPARE(page->weightText(), QStringLiteral("068400"));
        QTRY_VERIFY(captureButton(page, "fullWeight")->isEnabled());
        pressed = evenParity(toledoFrame(0x30, 0x28, "068400"));
        press(evenParity(toledoFrame(0x30, 0x20, "068400")));
        QTRY_COMPARE(input(page, "fullWeight")->text(), QStringLiteral("68400"));
        QCOMPARE(input(page, "unladedWeight")->text(), QStringLiteral("15200"));
        QCOMPARE(input(page, "totalWeight")->text(), QStringLiteral("53200"));
        QTRY_COMPARE(log.lines().filter(QStringLiteral("PRINT key")).size(), 2);

        // Pressed while the load moves (SWB bit 3): nothing is taken.
        input(page, "fullWeight")->clear();
        const QByteArray moving = evenParity(toledoFrame(0x38, 0x28, "070000"));
        indicator.streamFrames({moving, moving, evenParity(toledoFrame(0x38, 0x20, "070000"))});
        QTRY_COMPARE(log.lines().filter(QStringLiteral("nothing taken")).size() >= 1, true);
        QCOMPARE(input(page, "fullWeight")->text(), QString());

        // The truck's first weighing, taken with PRINT into the field chosen and kept, clears the form for the
        // next truck, whose PRINT goes to "Ачаагүй жин" again.
        WeighingFormDriver::type(*page, QStringLiteral("vehiclePlateNo"), QStringLiteral("1187УБА"));
        indicator.streamFrames({evenParity(toledoFrame(0x30, 0x20, "014800"))});
        QTRY_VERIFY(captureButton(page, "fullWeight")->isEnabled());
        pressed = evenParity(toledoFrame(0x30, 0x28, "014800"));
        press(evenParity(toledoFrame(0x30, 0x20, "014800")));
        QTRY_COMPARE(input(page, "fullWeight")->text(), QStringLiteral("14800"));
        page->storeFirstWeighing();
        QTRY_COMPARE(input(page, "fullWeight")->text(), QString());
        QCOMPARE(input(page, "vehiclePlateNo")->text(), QString());
        QCOMPARE(page->findChild<VehicleInfo*>()->chosenWeightField(), VehicleInfo::unladedKey);
        press(evenParity(toledoFrame(0x30, 0x20, "014800")));
        QTRY_COMPARE(input(page, "unladedWeight")->text(), QStringLiteral("14800"));
        QCOMPARE(input(page, "fullWeight")->text(), QString());
        indicator.stop();
    }

    // A full weight below the unladed one gives no net weight.
    void noNetWeightBelowZero() {
        PseudoTerminal& line = newLine();
        savePort(line.portName());
        ScalePage* page = pushScalePage();
        QVERIFY(page);
        QTest::keyClicks(input(page, "unladedWeight"), "20000");
        Streamer indicator(line);
        indicator.stream({"015200"});
        QTRY_VERIFY(captureButton(page, "fullWeight")->isEnabled());
        QTest::mouseClick(captureButton(page, "fullWeight"), Qt::LeftButton);
        QCOMPARE(input(page, "fullWeight")->text(), QStringLiteral("15200"));
        QCOMPARE(input(page, "totalWeight")->text(), QString());
        indicator.stop();
    }
};

QTEST_MAIN(TestScalePage)
#include "test_scale_page.moc"
