#pragma once

#include "lane/lane_io_state.h"

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>
#include <vector>

// Where a truck is in the lane.
enum class LaneStage : quint8 {
    idle,       // the deck is empty; the entry is green once it reads zero
    entering,   // a beam is broken: a truck is driving on (or off)
    positioned, // both beams clear, the weight stable and above the least a truck weighs: it may be taken
    captured,   // the weight is taken; the truck waits for its receipt or first weighing to be kept
    released,   // kept: the exit is green and the barrier up until the deck is empty again
    manual      // the operator waves trucks by hand: the module stopped answering, or the operator chose it
};

// What the lane reports beyond its own steps.
enum class LaneEventKind : quint8 {
    transition,        // the stage changed
    weightWhileIdle,   // weight on an idle deck with no beam broken: a person, or a truck on against red
    enteredAgainstRed, // a beam broken while the entry light was not green
    leftWithoutRecord, // the truck drove off with its weight taken but nothing kept
    longStay,          // a truck stayed on the deck longer than the lane allows
    overLimit,         // the gross taken is above the vehicle's or the site's limit: the exit is held red
    exitOpened,        // the operator opened the exit with a reason (a held exit among them)
    manualChosen,      // the operator switched the lane to manual, with a reason
    automaticChosen,   // the operator handed the lane back to the terminal
    moduleLost,        // the module stopped answering: every light red at its next write, weighing by hand
    moduleBack         // the module answers again
};

struct LaneEvent {
    LaneEventKind kind = LaneEventKind::transition;
    LaneStage from = LaneStage::idle;
    LaneStage to = LaneStage::idle;
    std::chrono::milliseconds at{0};
    std::optional<qint64> kg; // the weight the event is about, where it has one
    std::optional<qint64> limitKg;
    QString reason;

    friend bool operator==(const LaneEvent&, const LaneEvent&) = default;
};

// The live weight as the lane reads it: whether there is one now, whether it is stable, and the gross in
// whole kilograms (none for a reading that is no gross load: out of range, a fault, net or tare on display).
struct LaneWeight {
    bool live = false;
    bool stable = false;
    std::optional<qint64> grossKg;

    friend bool operator==(const LaneWeight&, const LaneWeight&) = default;
};

// The lane's stages and the outputs each asks of the module, with the time passed in (a steady clock's time,
// never earlier than the step before): no timer, no module, no widget. A step returns what happened in it,
// transitions first; every call that changes the lane does the same.
class LaneStateMachine final {
public:
    struct Limits {
        qint64 scaleIntervalKg = 20;
        qint64 minimumKg = 1000;
        std::chrono::milliseconds stayLimit{std::chrono::minutes(10)};
    };

    explicit LaneStateMachine(Limits limits);

    // What the module and the indicator say now.
    std::vector<LaneEvent> update(std::chrono::milliseconds now, const LaneIoState& io, const LaneWeight& weight);

    // Whether a weight may be taken now: only with the truck in position, or with the lane in manual.
    bool canCapture() const { return m_stage == LaneStage::positioned || m_stage == LaneStage::manual; }
    // The weight `grossKg` was taken (refused, with nothing returned, unless canCapture()). Above `limitKg`
    // the exit is held red until openExit() with a reason.
    std::vector<LaneEvent> capture(std::chrono::milliseconds now, qint64 grossKg, std::optional<qint64> limitKg);
    // The truck's receipt was stored or kept, or its first weighing kept: the exit opens (unless held).
    std::vector<LaneEvent> recordKept(std::chrono::milliseconds now);
    // The operator opens the exit (a held one too) with a reason; refused, with nothing returned, for a blank
    // reason or an empty lane.
    std::vector<LaneEvent> openExit(std::chrono::milliseconds now, const QString& reason);
    // The operator switches the lane to manual (a reason needed) or hands it back to the terminal.
    std::vector<LaneEvent> setManual(std::chrono::milliseconds now, bool manual, const QString& reason);

    LaneStage stage() const { return m_stage; }
    LaneOutputs outputs() const;
    bool exitHeld() const { return m_exitHeld; }
    bool moduleLost() const { return m_moduleLost; }
    bool operatorManual() const { return m_operatorManual; }

private:
    bool deckAtZero(const LaneWeight& weight) const;
    void moveTo(LaneStage stage, std::chrono::milliseconds now, std::vector<LaneEvent>& events);
    void report(LaneEventKind kind, std::chrono::milliseconds now, std::vector<LaneEvent>& events,
                std::optional<qint64> kg = std::nullopt);

    Limits m_limits;
    LaneStage m_stage = LaneStage::manual;
    bool m_moduleLost = true;
    bool m_operatorManual = false;
    bool m_entryGreen = false;
    bool m_exitOpen = false;
    bool m_exitHeld = false;
    std::optional<qint64> m_capturedKg;
    std::chrono::milliseconds m_truckSince{0};
    // Reported once per truck (or per spell of weight on an idle deck).
    bool m_stayReported = false;
    bool m_idleWeightReported = false;
    bool m_everAnswered = false;
};
