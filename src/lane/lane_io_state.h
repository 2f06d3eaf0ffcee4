#pragma once

#include "lane/lane_settings.h"

#include <QMetaType>
#include <QtGlobal>
#include <array>
#include <optional>

// What the terminal asks of the lane: which lights are green and whether the barrier is up. A light that is
// not green is red: the terminal drives both lamps of a light, never neither.
struct LaneOutputs {
    bool entryGreen = false;
    bool exitGreen = false;
    bool barrierUp = false;

    // Every light red and the barrier down: what the lane shows whenever the terminal is unsure.
    static constexpr LaneOutputs allRed() { return {}; }
    // The module's coils for these outputs, in the map's order.
    std::array<bool, LaneMap::coilCount> coils() const;

    friend bool operator==(const LaneOutputs&, const LaneOutputs&) = default;
};

// Why the last poll of the module did not end well.
enum class LaneFault : quint8 {
    none,
    unavailable,      // this build has no Modbus library, or the module's link could not be made
    connectionFailed, // the module cannot be reached, or the link broke
    timedOut,         // no reply within the reply time (a module that answers late is one that does not answer)
    exceptionReply,   // the module refused a request with an exception code
    malformedReply,   // a reply that is not the answer to the request
    otherUnit,        // a reply from another unit id
    readBackMismatch  // the coils read back are not what was written
};

// How many polls ended in each fault since the module's link was made.
struct LaneFaultCounts {
    quint64 connectionFailed = 0;
    quint64 timedOut = 0;
    quint64 exceptionReply = 0;
    quint64 malformedReply = 0;
    quint64 otherUnit = 0;
    quint64 readBackMismatch = 0;

    quint64 total() const {
        return connectionFailed + timedOut + exceptionReply + malformedReply + otherUnit + readBackMismatch;
    }
    friend bool operator==(const LaneFaultCounts&, const LaneFaultCounts&) = default;
};

// The lane as the last poll read it.
struct LaneIoState {
    // The last poll wrote the outputs and read back exactly what it wrote, and the beams: the lane is the
    // terminal's to drive. False after any fault, a coil read back other than written among them.
    bool answering = false;
    // The outputs the coils were read back as, when they are exactly what was written; none while the lights are
    // unknown (no answer, a refusal, a coil not as written).
    std::optional<LaneOutputs> confirmed;
    // The coils as read back (none while unknown), in the map's order.
    std::optional<std::array<bool, LaneMap::coilCount>> coils;
    // Whether each beam is broken; none while unknown.
    std::optional<bool> frontBroken;
    std::optional<bool> backBroken;
    LaneFault fault = LaneFault::unavailable;
    int exceptionCode = 0;
    LaneFaultCounts counts;

    bool anyBeamBroken() const { return frontBroken.value_or(true) || backBroken.value_or(true); }

    friend bool operator==(const LaneIoState&, const LaneIoState&) = default;
};
Q_DECLARE_METATYPE(LaneIoState)
