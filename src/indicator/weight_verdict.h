#pragma once

#include "indicator/weight_reading.h"

#include <QtGlobal>
#include <optional>

// What the weighing page makes of the line's state and its newest reading: what the indicator itself says of
// the weight (the line under the number) and whether "Жин авах" and the indicator's PRINT key may take it.
// The indicator's own flags decide: a weight it reports no weight for, over or under its range, not zeroed
// since it was switched on, or on its expanded display is shown, never taken. Pure.
struct WeightVerdict {
    // The indicator's word on the weight, most serious first: it shows in place of the stability.
    enum class Mark : quint8 {
        none,
        noWeight,   // the indicator reports a fault of its own: no weight is shown
        outOfRange, // over or under its range
        notZeroed,  // not zeroed since it was switched on
        expanded,   // its expanded display (one digit more than its interval, for testing)
    };

    Mark mark = Mark::none;
    // Less a tare taken on the indicator.
    bool net = false;
    // The weight "Жин авах" takes, in kilograms: a live, stable, checked gross weight the indicator puts no mark
    // on, a whole number of kilograms that is not negative. None otherwise.
    std::optional<qint64> capturableKg;

    static WeightVerdict of(WeightState state, bool stable, const std::optional<WeightReading>& reading,
                            WeightUnit unit);

    friend bool operator==(const WeightVerdict&, const WeightVerdict&) = default;
};
