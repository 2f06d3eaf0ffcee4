#include "indicator/weight_stability.h"

#include "indicator/weight_reading.h"

#include <algorithm>

WeightStability::WeightStability(qint64 scaleIntervalKg) : m_scaleIntervalKg(std::max<qint64>(scaleIntervalKg, 0)) {}

void WeightStability::add(std::chrono::milliseconds at, const QString& weightText) {
    m_readings.push_back({at, WeightText::kilograms(weightText)});
    while (m_readings.front().at <= at - window)
        m_readings.pop_front();
}

bool WeightStability::isStable() const {
    if (std::ssize(m_readings) < minimumReadings)
        return false;
    qint64 lightest = 0;
    qint64 heaviest = 0;
    bool first = true;
    for (const Reading& reading : m_readings) {
        if (!reading.kilograms)
            return false;
        lightest = first ? *reading.kilograms : std::min(lightest, *reading.kilograms);
        heaviest = first ? *reading.kilograms : std::max(heaviest, *reading.kilograms);
        first = false;
    }
    return heaviest - lightest <= m_scaleIntervalKg;
}

void WeightStability::clear() {
    m_readings.clear();
}
