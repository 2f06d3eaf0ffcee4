#pragma once

#include <QString>
#include <chrono>
#include <deque>
#include <optional>

// Stable equilibrium as legal metrology has it: the readings of the last second (at least three frames)
// are all numbers and differ by at most one scale interval.
class WeightStability final {
public:
    static constexpr std::chrono::milliseconds window{1000};
    static constexpr int minimumReadings = 3;

    explicit WeightStability(qint64 scaleIntervalKg);

    // A frame's weight text taken at `at` (a steady clock's time; never earlier than the one before).
    void add(std::chrono::milliseconds at, const QString& weightText);
    // Whether the readings within the window that ends at the newest one are stable.
    bool isStable() const;
    // Forgets every reading (a new line, or frames that stopped).
    void clear();

    qint64 scaleIntervalKg() const { return m_scaleIntervalKg; }

private:
    struct Reading {
        std::chrono::milliseconds at;
        std::optional<qint64> kilograms;
    };

    qint64 m_scaleIntervalKg;
    std::deque<Reading> m_readings;
};
