/*
 * Computes the weight a simulated scale shows at a given time, and whether the load counts as
 * moving then. Both answers come from the same pause, ramp and settling times, so a change to one
 * timeline must be made in the other. Weights also draw from a seeded generator, so repeating a
 * run needs the same seed and the same sequence of weight calls.
 */
#include "weight_scenario.h"

#include <algorithm>
#include <cmath>

namespace {
// Before a truck drives on or off, the scale shows its start for a moment.
constexpr double kPauseSeconds = 1.0;
// While the truck rolls the reading swings by up to this share of the load, less as it settles.
constexpr double kRollingJitterShare = 0.04;
constexpr double kSettleSeconds = 2.0;

int toDivision(double weight) {
    return static_cast<int>(std::lround(weight / WeightScenario::division)) * WeightScenario::division;
}
} // namespace

// The ramp is held to at least 0.1 s because weightAt divides by it.
WeightScenario::WeightScenario(Kind kind, int load, unsigned int seed, double rampSeconds)
    : m_kind(kind), m_load(load), m_rampSeconds(std::max(0.1, rampSeconds)), m_random(seed) {}

std::optional<WeightScenario::Kind> WeightScenario::kindFromName(const QString& name) {
    if (name == QLatin1String("empty"))
        return Kind::empty;
    if (name == QLatin1String("truck"))
        return Kind::truck;
    if (name == QLatin1String("still"))
        return Kind::still;
    if (name == QLatin1String("off"))
        return Kind::off;
    return std::nullopt;
}

int WeightScenario::jitter(int amplitude) {
    if (amplitude <= 0)
        return 0;
    std::uniform_int_distribution<int> spread(-amplitude, amplitude);
    return spread(m_random);
}

// With a load of 45320 and a 6 s ramp, 4 s is halfway up: 22660 plus or minus 1812, rounded to a
// division.
int WeightScenario::weightAt(double seconds) {
    const double rolling = kRollingJitterShare * m_load;
    switch (m_kind) {
    case Kind::empty:
        return 0;
    case Kind::still:
        return toDivision(m_load);
    case Kind::truck: {
        if (seconds < kPauseSeconds)
            return 0;
        const double progress = std::min(1.0, (seconds - kPauseSeconds) / m_rampSeconds);
        // Near the start the jitter can outweigh the load, so the result is kept from going below
        // zero.
        if (progress < 1.0)
            return std::max(0, toDivision(m_load * progress + jitter(static_cast<int>(rolling))));
        // Falls from 1 to 0 after the ramp: at 8 s it is 0.5, a swing of 906, and from 9 s the
        // load stands still.
        const double settling = std::max(0.0, 1.0 - (seconds - kPauseSeconds - m_rampSeconds) / kSettleSeconds);
        return toDivision(m_load + jitter(static_cast<int>(rolling * settling)));
    }
    case Kind::off: {
        if (seconds < kPauseSeconds)
            return toDivision(m_load);
        const double progress = std::min(1.0, (seconds - kPauseSeconds) / m_rampSeconds);
        if (progress < 1.0)
            return std::max(0, toDivision(m_load * (1.0 - progress) + jitter(static_cast<int>(rolling))));
        return 0;
    }
    }
    return 0;
}

bool WeightScenario::movingAt(double seconds) const {
    switch (m_kind) {
    case Kind::empty:
    case Kind::still:
        return false;
    case Kind::truck:
        return seconds >= kPauseSeconds && seconds < kPauseSeconds + m_rampSeconds + kSettleSeconds;
    case Kind::off:
        return seconds >= kPauseSeconds && seconds < kPauseSeconds + m_rampSeconds;
    }
    return false;
}
