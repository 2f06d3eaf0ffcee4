#include "localdb/on_site_settings.h"

#include "platform/preference_store.h"

#include <optional>

namespace {

// Beyond this a count of hours or days is a typing slip, not a wish: it keeps its default.
constexpr qint64 kMostUnits = 100000;

// A whole number from 1 to kMostUnits, or none.
std::optional<qint64> positiveNumber(const PreferenceStore& store, const char* key) {
    const std::optional<QString> text = store.value(QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok && value >= 1 && value <= kMostUnits ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

OnSiteSettings OnSiteSettings::fromPreferences(const PreferenceStore& store) {
    OnSiteSettings settings;
    if (const std::optional<qint64> hours = positiveNumber(store, PreferenceKey::onSiteHours))
        settings.onSiteLimit = std::chrono::hours(*hours);
    if (const std::optional<qint64> days = positiveNumber(store, PreferenceKey::storedTareDays))
        settings.storedTareAge = std::chrono::days(*days);
    return settings;
}
