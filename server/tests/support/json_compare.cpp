/*
 * Member order counts in the text, since ordered_json keeps insertion order.
 */
#include "json_compare.h"

#include <nlohmann/json.hpp>

QString jsonText(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.dump());
}
