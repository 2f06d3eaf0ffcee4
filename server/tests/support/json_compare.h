#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

// JSON values compared in tests as their compact text, so QCOMPARE shows both sides when they differ
// (QCOMPARE cannot take a JSON value itself: its conversions clash with Qt Test's overloads).
QString jsonText(const nlohmann::ordered_json& value);
