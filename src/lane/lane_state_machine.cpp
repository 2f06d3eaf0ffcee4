/*
 * Follows one truck over the weighing deck and derives the lights and the barrier from the stage
 * it is in. `update` takes the module's state and the weight and moves between idle, entering and
 * positioned; `capture` and then `recordKept` carry the truck on to captured and released, and
 * `update` returns it to idle once the deck is empty. A lost module or the operator puts the lane
 * in manual. Time comes in as `now`, the calls return the events they caused, and `outputs` only
 * reads the result.
 */
#include "lane/lane_state_machine.h"

#include <cstdlib>

LaneStateMachine::LaneStateMachine(Limits limits) : m_limits(limits) {}

// With an interval of 20 kg, -20 to 20 counts as zero and 21 does not. A missing, stale or moving
// weight is not zero, so it can neither empty the deck nor turn the entry green.
bool LaneStateMachine::deckAtZero(const LaneWeight& weight) const {
    return weight.live && weight.stable && weight.grossKg && std::llabs(*weight.grossKg) <= m_limits.scaleIntervalKg;
}

// The event carries the stage at the time of the call, so it matters whether a caller reports
// before or after `moveTo`.
void LaneStateMachine::report(LaneEventKind kind, std::chrono::milliseconds now, std::vector<LaneEvent>& events,
                              std::optional<qint64> kg) {
    LaneEvent event;
    event.kind = kind;
    event.from = m_stage;
    event.to = m_stage;
    event.at = now;
    event.kg = kg;
    events.push_back(std::move(event));
}

// The event is stored before the captured weight is cleared, so the transition to idle still
// carries it. Reaching idle or manual forgets everything about the truck.
void LaneStateMachine::moveTo(LaneStage stage, std::chrono::milliseconds now, std::vector<LaneEvent>& events) {
    if (stage == m_stage)
        return;
    LaneEvent event;
    event.kind = LaneEventKind::transition;
    event.from = m_stage;
    event.to = stage;
    event.at = now;
    event.kg = m_capturedKg;
    events.push_back(std::move(event));
    if (stage == LaneStage::idle || stage == LaneStage::manual) {
        m_exitOpen = false;
        m_exitHeld = false;
        m_capturedKg.reset();
        m_stayReported = false;
    }
    // `m_stage` is still the old stage here, so this must come before the assignment below. Moving
    // between entering and positioned does not restart the stay.
    if (m_stage == LaneStage::idle || m_stage == LaneStage::manual)
        m_truckSince = now;
    m_entryGreen = false;
    m_stage = stage;
}

std::vector<LaneEvent> LaneStateMachine::update(std::chrono::milliseconds now, const LaneIoState& io,
                                                const LaneWeight& weight) {
    std::vector<LaneEvent> events;
    // Repeated polls without an answer report the loss once, and `moveTo` does nothing when the
    // stage is already manual.
    if (!io.answering) {
        if (!m_moduleLost) {
            m_moduleLost = true;
            report(LaneEventKind::moduleLost, now, events);
        }
        moveTo(LaneStage::manual, now, events);
        return events;
    }
    // An unknown beam counts as broken, so the deck is never taken as empty on a missing reading.
    const bool beamBroken = io.anyBeamBroken();
    const bool zero = deckAtZero(weight);
    const bool empty = zero && !beamBroken;
    if (m_moduleLost) {
        m_moduleLost = false;
        if (m_everAnswered)
            report(LaneEventKind::moduleBack, now, events);
        m_everAnswered = true;
    }
    // The module's return does not end a manual mode the operator chose.
    if (m_operatorManual)
        return events;
    // Out of manual, a truck already on the deck is positioned afresh before its weight may be taken; anything
    // lighter is weight on an idle deck.
    const bool truckWeight = weight.grossKg && *weight.grossKg >= m_limits.minimumKg;
    // The switch below runs on the new stage in the same call, so one update can go from manual
    // through entering to positioned and return both transitions.
    if (m_stage == LaneStage::manual)
        moveTo(beamBroken || truckWeight ? LaneStage::entering : LaneStage::idle, now, events);

    const bool inPosition = !beamBroken && weight.live && weight.stable && truckWeight;
    switch (m_stage) {
    case LaneStage::idle:
        // Compares with the light as read back from the module, not as asked for; an unconfirmed
        // light counts as red.
        if (beamBroken) {
            if (!io.confirmed || !io.confirmed->entryGreen)
                report(LaneEventKind::enteredAgainstRed, now, events, weight.grossKg);
            m_idleWeightReported = false;
            moveTo(LaneStage::entering, now, events);
        } else if (zero) {
            m_idleWeightReported = false;
        } else if (weight.live && weight.grossKg && *weight.grossKg > m_limits.scaleIntervalKg &&
                   !m_idleWeightReported) {
            // Reported once until the deck reads zero or a truck enters. With an interval of 20
            // kg, 35 is reported and -35 is not.
            m_idleWeightReported = true;
            report(LaneEventKind::weightWhileIdle, now, events, weight.grossKg);
        }
        break;
    case LaneStage::entering:
        if (inPosition)
            moveTo(LaneStage::positioned, now, events);
        else if (empty)
            moveTo(LaneStage::idle, now, events);
        break;
    case LaneStage::positioned:
        // A broken beam or an unsteady weight takes the truck back to entering, so `capture` is
        // refused until it stands still again.
        if (!inPosition)
            moveTo(empty ? LaneStage::idle : LaneStage::entering, now, events);
        break;
    case LaneStage::captured:
        if (empty) {
            // Must come before `moveTo`, which clears the captured weight and changes the stage
            // the event carries.
            report(LaneEventKind::leftWithoutRecord, now, events, m_capturedKg);
            moveTo(LaneStage::idle, now, events);
        }
        break;
    case LaneStage::released:
        if (empty)
            moveTo(LaneStage::idle, now, events);
        break;
    case LaneStage::manual:
        break;
    }
    // Reported once per stay, and only past the limit: at exactly 10 minutes of a 10 minute limit
    // nothing is reported yet.
    if (m_stage != LaneStage::idle && m_stage != LaneStage::manual && !m_stayReported &&
        now - m_truckSince > m_limits.stayLimit) {
        m_stayReported = true;
        report(LaneEventKind::longStay, now, events, weight.grossKg);
    }
    // Comes last because `moveTo` turns the entry off; a deck that has just become idle and empty
    // gets its green in the same update.
    m_entryGreen = m_stage == LaneStage::idle && empty;
    return events;
}

// Outside positioned nothing is stored and no event is returned. A gross equal to the limit
// passes: with 40000, only 40001 and up holds the exit.
std::vector<LaneEvent> LaneStateMachine::capture(std::chrono::milliseconds now, qint64 grossKg,
                                                 std::optional<qint64> limitKg) {
    std::vector<LaneEvent> events;
    if (m_stage != LaneStage::positioned)
        return events;
    m_capturedKg = grossKg;
    moveTo(LaneStage::captured, now, events);
    if (limitKg && grossKg > *limitKg) {
        m_exitHeld = true;
        report(LaneEventKind::overLimit, now, events, grossKg);
        events.back().limitKg = limitKg;
    }
    return events;
}

// A held truck also becomes released, but its exit stays red until `openExit`.
std::vector<LaneEvent> LaneStateMachine::recordKept(std::chrono::milliseconds now) {
    std::vector<LaneEvent> events;
    if (m_stage != LaneStage::captured)
        return events;
    const bool held = m_exitHeld;
    moveTo(LaneStage::released, now, events);
    m_exitHeld = held;
    m_exitOpen = !held;
    return events;
}

// Needs a reason and a truck on the deck, but no capture: from entering, the event has no weight.
// If the truck is already released, only `exitOpened` is returned.
std::vector<LaneEvent> LaneStateMachine::openExit(std::chrono::milliseconds now, const QString& reason) {
    std::vector<LaneEvent> events;
    const QString trimmed = reason.trimmed();
    if (trimmed.isEmpty() || m_stage == LaneStage::idle || m_stage == LaneStage::manual)
        return events;
    const std::optional<qint64> kg = m_capturedKg;
    moveTo(LaneStage::released, now, events);
    m_capturedKg = kg;
    m_exitHeld = false;
    m_exitOpen = true;
    report(LaneEventKind::exitOpened, now, events, kg);
    events.back().reason = trimmed;
    return events;
}

// Going manual needs a reason, going back does not. Going back only clears the flag; the stage
// stays manual until the next `update` with an answering module picks entering or idle.
std::vector<LaneEvent> LaneStateMachine::setManual(std::chrono::milliseconds now, bool manual, const QString& reason) {
    std::vector<LaneEvent> events;
    const QString trimmed = reason.trimmed();
    if (manual == m_operatorManual || (manual && trimmed.isEmpty()))
        return events;
    m_operatorManual = manual;
    if (manual) {
        moveTo(LaneStage::manual, now, events);
        report(LaneEventKind::manualChosen, now, events);
    } else {
        report(LaneEventKind::automaticChosen, now, events);
    }
    events.back().reason = trimmed;
    return events;
}

// Each green needs its own stage, so entry and exit are never green together, and manual shows red
// both ways with the barrier down.
LaneOutputs LaneStateMachine::outputs() const {
    LaneOutputs outputs;
    outputs.entryGreen = m_stage == LaneStage::idle && m_entryGreen;
    outputs.exitGreen = m_stage == LaneStage::released && m_exitOpen && !m_exitHeld;
    outputs.barrierUp = outputs.exitGreen;
    return outputs;
}
