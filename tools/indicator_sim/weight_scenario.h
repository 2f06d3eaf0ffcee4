#pragma once

#include <QString>
#include <optional>
#include <random>

// What the scale does while the simulator streams: an empty scale, a truck driving on (a ramp with
// jitter that settles at the load), a truck standing still, or a truck driving off.
class WeightScenario final {
public:
    enum class Kind { empty, truck, still, off };

    // Indicators show the weight in steps of one division.
    static constexpr int division = 20;
    static constexpr int defaultLoad = 45320;
    // How long a truck takes to drive on or off.
    static constexpr double defaultRampSeconds = 6.0;

    WeightScenario(Kind kind, int load, unsigned int seed, double rampSeconds = defaultRampSeconds);

    static std::optional<Kind> kindFromName(const QString& name);

    // The weight shown `seconds` after the start, in kg, a multiple of `division`.
    int weightAt(double seconds);
    // Whether the load is in motion `seconds` after the start: while a truck drives on or off and settles.
    bool movingAt(double seconds) const;

private:
    int jitter(int amplitude);

    Kind m_kind;
    int m_load;
    double m_rampSeconds;
    std::mt19937 m_random;
};
