/*
 * Joins the module's I/O, the indicator and the stage machine. Readings, weight state changes,
 * module states and the timer all end in step(), which updates the machine and hands its events to
 * take(). The operator's calls pass through take() as well, so outputs, journal rows and signals
 * leave by one path. Without a configured module there is no LaneIo, and these calls do nothing.
 */
#include "lane/lane_controller.h"

#include "indicator/indicator_connection.h"
#include "lane/lane_journal.h"
#include "localdb/journal.h"
#include "platform/log.h"

#include <QTimer>
#include <QUuid>

namespace {

// The lane's events' pictures go under a name of their own.
const QString kLanePictures = QStringLiteral("lane-");

} // namespace

// The machine's limits are read from m_settings, not from the moved-from parameter, which relies
// on m_settings being declared before m_machine.
LaneController::LaneController(LaneSettings settings, qint64 scaleIntervalKg, IndicatorConnection& indicator,
                               Journal& journal, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_scaleIntervalKg(scaleIntervalKg)
    , m_indicator(indicator)
    , m_journal(journal)
    , m_machine(LaneStateMachine::Limits{scaleIntervalKg, m_settings.minimumKg, m_settings.stayLimit})
    , m_tick(new QTimer(this))
    , m_clockStart(std::chrono::steady_clock::now()) {
    connect(&m_indicator, &IndicatorConnection::readingTaken, this, &LaneController::step);
    connect(&m_indicator, &IndicatorConnection::weightStateChanged, this, &LaneController::step);
    m_tick->setInterval(tickInterval);
    connect(m_tick, &QTimer::timeout, this, &LaneController::step);
    makeModule();
}

LaneController::~LaneController() {
    stop();
}

void LaneController::makeModule() {
    m_module.reset();
    m_io = LaneIoState{};
    // Forgetting what was shown makes the next take() emit changed() even if the new module's
    // state equals the old one's.
    m_shown.reset();
    if (!m_settings.configured())
        return;
    m_module = std::make_unique<LaneIo>(m_settings);
    // LaneIo emits this from its poll thread; with `this` as context the call is queued to the
    // controller's thread, so m_io and the machine need no lock.
    connect(m_module.get(), &LaneIo::stateChanged, this, [this](const LaneIoState& state) {
        m_io = state;
        step();
    });
}

void LaneController::configure(LaneSettings settings) {
    // stop() clears m_started, so its value is kept first.
    const bool wasStarted = m_started;
    stop();
    m_settings = std::move(settings);
    m_machine =
        LaneStateMachine(LaneStateMachine::Limits{m_scaleIntervalKg, m_settings.minimumKg, m_settings.stayLimit});
    makeModule();
    if (wasStarted)
        start();
    Q_EMIT changed();
}

void LaneController::start() {
    // Set even without a module, so that a later configure() which brings one also starts it.
    m_started = true;
    if (!m_module)
        return;
    logLine(QStringLiteral("lane: driving the module at ") + m_settings.link->text());
    m_module->setOutputs(m_machine.outputs());
    m_module->start();
    m_tick->start();
}

void LaneController::stop() {
    m_started = false;
    m_tick->stop();
    // Blocks until the poll thread has ended.
    if (m_module)
        m_module->stop();
}

void LaneController::setPictureTaker(QObject* owner, PictureTaker take) {
    // The owner is held by a QPointer: once it is destroyed, take() no longer calls the function.
    m_pictureOwner = owner;
    m_takePictures = std::move(take);
}

std::chrono::milliseconds LaneController::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_clockStart);
}

// A refused reading leaves grossKg unset here, while live and stable are still passed on.
// Fractions are cut towards zero: 4532.5 kg gives 4532, and -0.5 kg gives 0.
LaneWeight LaneController::weightOf(const IndicatorConnection& indicator) {
    LaneWeight weight;
    weight.live = indicator.state() == WeightState::live;
    weight.stable = indicator.isStable();
    const std::optional<WeightReading>& reading = indicator.lastReading();
    // Only a gross load the indicator vouches for is a weight to the lane: not out of range, no fault, not
    // before the indicator was zeroed, not on its testing display.
    if (weight.live && reading && reading->basis == WeightBasis::gross && !reading->outOfRange && !reading->noWeight &&
        !reading->notZeroedSincePowerUp && !reading->expandedDisplay)
        weight.grossKg = reading->milligrams(indicator.unit()) / WeightReading::milligramsPerKilogram;
    return weight;
}

bool LaneController::canCapture() const {
    return !m_module || m_machine.canCapture();
}

void LaneController::weightCaptured(qint64 grossKg) {
    if (m_module)
        take(m_machine.capture(now(), grossKg, m_settings.siteMaximumGrossKg));
}

void LaneController::recordKept() {
    if (m_module)
        take(m_machine.recordKept(now()));
}

bool LaneController::openExit(const QString& reason) {
    if (!m_module)
        return false;
    const std::vector<LaneEvent> events = m_machine.openExit(now(), reason);
    take(events);
    return !events.empty();
}

bool LaneController::setManual(bool manual, const QString& reason) {
    if (!m_module)
        return false;
    const std::vector<LaneEvent> events = m_machine.setManual(now(), manual, reason);
    take(events);
    // Steps at once, so the new mode meets the present weight and inputs without waiting for a
    // reading or a tick. The result below rests on setManual()'s own events, not on those of this
    // step.
    step();
    return !events.empty();
}

void LaneController::step() {
    if (!m_module)
        return;
    take(m_machine.update(now(), m_io, weightOf(m_indicator)));
}

// Needs a module; the callers check for one. The outputs go out before the pictures and the
// journal, so neither holds up the lights or the barrier.
void LaneController::take(const std::vector<LaneEvent>& events) {
    const LaneOutputs outputs = m_machine.outputs();
    m_module->setOutputs(outputs);
    const QString operatorName = m_operatorName ? m_operatorName() : QString();
    for (const LaneEvent& event : events) {
        QStringList pictures;
        if (event.kind != LaneEventKind::transition && m_pictureOwner && m_takePictures)
            pictures = m_takePictures(kLanePictures + QUuid::createUuid().toString(QUuid::Id128));
        logLine(QStringLiteral("lane: ") +
                (event.kind == LaneEventKind::transition
                     ? LaneJournal::stageName(event.from) + QStringLiteral(" -> ") + LaneJournal::stageName(event.to)
                     : LaneJournal::eventName(event.kind)));
        // A journal that throws must not stop the lane: the failure is logged and the event is
        // still reported.
        try {
            m_journal.append(event.kind == LaneEventKind::transition ? Journal::Event::laneTransition
                                                                     : Journal::Event::laneEvent,
                             operatorName, LaneJournal::details(event, pictures));
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Journal: the lane's event was not recorded: ") + QString::fromUtf8(error.what()));
        }
        if (event.kind != LaneEventKind::transition)
            Q_EMIT reported(event);
    }
    // A step that changed nothing the lane shows is not drawn again (the lane steps on every reading).
    const Shown shown{m_machine.stage(), outputs, m_machine.exitHeld(), m_io};
    if (shown == m_shown)
        return;
    // Stored before the signal, so a slot that leads back into take() compares with the new state
    // and does not announce it twice.
    m_shown = shown;
    Q_EMIT changed();
}
