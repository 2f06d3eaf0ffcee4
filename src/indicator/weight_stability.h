#pragma once

#include <QtGlobal>
#include <chrono>
#include <deque>

// Stable equilibrium as legal metrology has it: the readings of the last second (at least three frames)
// differ by at most one scale interval.
class WeightStability final {
public:
    static constexpr std::chrono::milliseconds window{1000};
    static constexpr int minimumReadings = 3;

    explicit WeightStability(qint64 scaleIntervalKg);

    // A checked frame's weight in milligrams, taken at `at` (a steady clock's time; never earlier than the
    // one before).
    void add(std::chrono::milliseconds at, qint64 milligrams);
    // Whether the readings within the window that ends at the newest one are stable.
    bool isStable() const;
    // Forgets every reading (a new line, or frames that stopped).
    void clear();

    qint64 scaleIntervalKg() const { return m_scaleIntervalKg; }

private:
    struct Reading {
        std::chrono::milliseconds at;
        qint64 milligrams;
    };

    qint64 m_scaleIntervalKg;
    std::deque<Reading> m_readings;
};
