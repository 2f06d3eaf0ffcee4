#pragma once

#include "parts/type_failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

// Every JSON value of the system. Ordered, so writers keep field order and a read-and-written record keeps
// its key order; it also tells the integer 35000 from the number 35000.0.
using Json = nlohmann::ordered_json;

namespace JsonText {

// Values nested deeper than this are not taken as JSON: writing one out recurses once per level.
inline constexpr int maxDepth = 128;

// Parses UTF-8 JSON text; none when the text is not JSON (or nests deeper than maxDepth).
std::optional<Json> parse(const QByteArray& text);

// Compact JSON text. Never throws: text that is not valid UTF-8 is written with replacement characters.
QString dump(const Json& value);

// The value's kind for a failure text: "a map", "a list", "a text", "an integer", "a fractional number",
// "a boolean", "null"; integers that do not fit 64 signed bits are "an integer outside 64 bits".
std::string kindOf(const Json& value);

} // namespace JsonText

// Strict readers of one member of a JSON map; each throws TypeFailure naming the key when the member is
// absent or of another kind. "Optional" readers take an absent member and JSON null as none.
namespace JsonRead {

inline constexpr char absent[] = "absent";

// `value` itself must be a map; `what` names it in the failure.
const Json& object(const Json& value, const std::string& what);

QString text(const Json& object, const char* key);
std::optional<QString> optionalText(const Json& object, const char* key);
qint64 integer(const Json& object, const char* key);
std::optional<qint64> optionalInteger(const Json& object, const char* key);
// A list whose every element is a text.
QStringList textList(const Json& object, const char* key);
// A present list; the caller reads its elements.
const Json& list(const Json& object, const char* key);

} // namespace JsonRead
