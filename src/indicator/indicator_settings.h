#pragma once

#include "indicator/indicator_decoder.h"
#include "indicator/line_settings.h"
#include "indicator/weight_reading.h"

#include <QtGlobal>
#include <chrono>

class PreferenceStore;

// What the weighing page reads from the preferences for the indicator connection: how long the line may
// be silent before the weight is stale (`weightStaleMs`), and the scale interval that bounds a stable
// weight's spread (`scaleIntervalKg`), what the indicator's number is in (`indicatorUnit`, "kg" or "t") and
// what its line speaks (`indicatorProtocol`: "frame", "status-bytes", "text" or "poll"), how the line is framed
// (LineSettings) and whether it sends check bytes (`indicatorCheckBytes`: "yes", "no" or "detect").
// A missing or unusable value keeps its default.
struct IndicatorSettings {
    static constexpr std::chrono::milliseconds defaultStaleAfter{1500};
    static constexpr qint64 defaultScaleIntervalKg = 20;

    std::chrono::milliseconds staleAfter = defaultStaleAfter;
    qint64 scaleIntervalKg = defaultScaleIntervalKg;
    WeightUnit unit = WeightUnit::kilogram;
    IndicatorProtocol protocol = IndicatorProtocol::frame;
    LineSettings line;
    CheckBytes checkBytes = CheckBytes::detect;

    static IndicatorSettings fromPreferences(const PreferenceStore& store);
};
