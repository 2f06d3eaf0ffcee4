/*
 * Boils the line's state and newest reading down to a mark, a net flag and the kilograms that may
 * be taken; off a live line, or without a reading, the defaults stand.
 */
#include "indicator/weight_verdict.h"

WeightVerdict WeightVerdict::of(WeightState state, bool stable, const std::optional<WeightReading>& reading,
                                WeightUnit unit) {
    WeightVerdict verdict;
    // A weight that is not the scale's now carries no word of the indicator's.
    if (state != WeightState::live || !reading)
        return verdict;
    if (reading->noWeight)
        verdict.mark = Mark::noWeight;
    else if (reading->outOfRange)
        verdict.mark = Mark::outOfRange;
    else if (reading->notZeroedSincePowerUp)
        verdict.mark = Mark::notZeroed;
    else if (reading->expandedDisplay)
        verdict.mark = Mark::expanded;
    verdict.net = !reading->noWeight && reading->basis != WeightBasis::gross;
    // A unit named in the frame wins over `unit`: 45.320 tonnes gives 45320 kg.
    if (stable && verdict.mark == Mark::none && reading->basis == WeightBasis::gross)
        verdict.capturableKg = reading->wholeKilograms(reading->namedUnit.value_or(unit));
    return verdict;
}
