#pragma once

#include <chrono>

class PreferenceStore;

// What the on-site weighing reads from the preferences: how long a vehicle may stay on site before the list marks
// it (`onSiteHours`), and how old a stored empty weight may be and still serve a one-pass weighing
// (`storedTareDays`). A missing or unusable value (not a whole number, or below 1) keeps its default.
struct OnSiteSettings {
    static constexpr std::chrono::hours defaultOnSiteLimit{12};
    static constexpr std::chrono::days defaultStoredTareAge{30};

    std::chrono::hours onSiteLimit = defaultOnSiteLimit;
    std::chrono::days storedTareAge = defaultStoredTareAge;

    static OnSiteSettings fromPreferences(const PreferenceStore& store);
};
