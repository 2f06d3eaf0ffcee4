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

    WeightScenario(Kind kind, int load, unsigned int seed);

    static std::optional<Kind> kindFromName(const QString& name);

    // The weight shown `seconds` after the start, in kg, a multiple of `division`.
    int weightAt(double seconds);

private:
    int jitter(int amplitude);

    Kind m_kind;
    int m_load;
    std::mt19937 m_random;
};
