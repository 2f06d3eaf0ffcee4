/*
 * Builds the indicator connection's settings from stored text, starting at the struct's defaults
 * and replacing a field only when its preference is present and usable. Each preference is judged
 * by itself, so one bad value leaves the others in force, and the caller is told of no error.
 */
#include "indicator/indicator_settings.h"

#include "platform/preference_store.h"

#include <optional>

namespace {

// A whole number of at least `least`, or none.
std::optional<qint64> wholeNumber(const PreferenceStore& store, const char* key, qint64 least) {
    const std::optional<QString> text = store.value(QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    // Empty text, "1.5" or a number too large for qint64 leaves ok false. "0" parses, but is
    // refused for staleAfter, whose least is 1, and accepted for scaleIntervalKg.
    return ok && value >= least ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

IndicatorSettings IndicatorSettings::fromPreferences(const PreferenceStore& store) {
    IndicatorSettings settings;
    if (const std::optional<qint64> ms = wholeNumber(store, PreferenceKey::weightStaleMs, 1))
        settings.staleAfter = std::chrono::milliseconds(*ms);
    if (const std::optional<qint64> kg = wholeNumber(store, PreferenceKey::scaleIntervalKg, 0))
        settings.scaleIntervalKg = *kg;
    // The match is exact after trimming: " t " selects tonnes, while "T" or "kg" leaves the
    // default.
    if (const std::optional<QString> unit = store.value(QString::fromLatin1(PreferenceKey::indicatorUnit));
        unit && unit->trimmed() == QLatin1String("t"))
        settings.unit = WeightUnit::tonne;
    if (const std::optional<QString> name = store.value(QString::fromLatin1(PreferenceKey::indicatorProtocol))) {
        if (const std::optional<IndicatorProtocol> protocol = IndicatorProtocols::fromName(name->trimmed()))
            settings.protocol = *protocol;
    }
    settings.line = LineSettings::fromPreferences(store);
    if (const std::optional<QString> check = store.value(QString::fromLatin1(PreferenceKey::indicatorCheckBytes))) {
        if (const std::optional<CheckBytes> known = CheckBytesSetting::fromName(check->trimmed()))
            settings.checkBytes = *known;
    }
    return settings;
}
