/*
 * Keeps the recent readings in order of time and compares the spread between the lightest and the
 * heaviest with the scale interval.
 */
#include "indicator/weight_stability.h"

#include "indicator/weight_reading.h"

#include <algorithm>

WeightStability::WeightStability(qint64 scaleIntervalKg) : m_scaleIntervalKg(std::max<qint64>(scaleIntervalKg, 0)) {}

void WeightStability::add(std::chrono::milliseconds at, qint64 milligrams) {
    m_readings.push_back({at, milligrams});
    // A reading exactly 1000 ms old is dropped. The one just added is newer than the limit, so the
    // loop ends before the queue is empty.
    while (m_readings.front().at <= at - window)
        m_readings.pop_front();
}

bool WeightStability::isStable() const {
    if (std::ssize(m_readings) < minimumReadings)
        return false;
    const auto [lightest, heaviest] =
        std::minmax_element(m_readings.cbegin(), m_readings.cend(),
                            [](const Reading& a, const Reading& b) { return a.milligrams < b.milligrams; });
    return heaviest->milligrams - lightest->milligrams <= m_scaleIntervalKg * WeightReading::milligramsPerKilogram;
}

void WeightStability::clear() {
    m_readings.clear();
}
