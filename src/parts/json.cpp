/*
 * Turns JSON text into values and back, and reads typed members out of them. Text that is
 * malformed or nested too deeply gives an empty result, while a member of the wrong kind throws a
 * TypeFailure with its key, the kind expected and the kind found. The optional readers take a
 * missing member and an explicit null alike, but still throw on another kind.
 */
#include "parts/json.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace JsonText {

namespace {

// Deepest nesting of maps and lists in the text, stopping as soon as it passes `limit`.
int nestingDepth(const QByteArray& text, int limit) {
    // One pass over the bytes, with no parsing. Brackets inside strings are skipped, so "[[["
    // within a text adds no depth. Bytes of multi-byte UTF-8 characters never equal a quote,
    // backslash or bracket.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
            break;
        case ']':
        case '}':
            // A closer without an opener takes the depth below zero; the parser rejects such text
            // at that closer.
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

} // namespace

std::optional<Json> parse(const QByteArray& text) {
    // The depth is measured on the raw text before any value is built, since later work on a
    // value, such as dump, recurses once per level.
    if (nestingDepth(text, maxDepth) > maxDepth)
        return std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value, as does empty text.
    Json value = Json::parse(text.cbegin(), text.cend(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QString dump(const Json& value) {
    // An indent of -1 writes everything on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string kindOf(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object:
        return "a map";
    case Json::value_t::array:
        return "a list";
    case Json::value_t::string:
        return "a text";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
        return "an integer";
    case Json::value_t::number_unsigned:
        // The parser stores non-negative whole numbers as unsigned, so 9223372036854775807 is
        // still an integer here and 9223372036854775808 is outside the signed range.
        return value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                   ? "an integer outside 64 bits"
                   : "an integer";
    case Json::value_t::number_float:
        return "a fractional number";
    case Json::value_t::null:
        return "null";
    case Json::value_t::binary:
        return "binary data";
    case Json::value_t::discarded:
        break;
    }
    return "nothing";
}

} // namespace JsonText

namespace JsonRead {

namespace {

// The pointer leads into the object and lasts only as long as that member does. Null means the key
// is missing, which differs from a member holding JSON null.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string kindOfMember(const Json* value) {
    return value ? JsonText::kindOf(*value) : absent;
}

bool isInt64(const Json& value) {
    // The library's integer test is also true for unsigned numbers, so these are excluded here and
    // checked against the signed maximum below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return true;
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
}

} // namespace

// Hands back the same reference it was given, so the caller must keep the value alive while using
// the result.
const Json& object(const Json& value, const std::string& what) {
    if (!value.is_object())
        throw TypeFailure(what, "a map", JsonText::kindOf(value));
    return value;
}

QString text(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        throw TypeFailure(key, "a text", kindOfMember(value));
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw TypeFailure(key, "a text or null", kindOfMember(value));
    return QString::fromStdString(value->get_ref<const std::string&>());
}

qint64 integer(const Json& object, const char* key) {
    const Json* value = member(object, key);
    // A number written as 5.0 is stored as floating point and is refused, not converted.
    if (!value || !isInt64(*value))
        throw TypeFailure(key, "an integer", kindOfMember(value));
    return value->get<qint64>();
}

std::optional<qint64> optionalInteger(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!isInt64(*value))
        throw TypeFailure(key, "an integer or null", kindOfMember(value));
    return value->get<qint64>();
}

QStringList textList(const Json& object, const char* key) {
    const Json& elements = list(object, key);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Json& element = elements[i];
        // The failure names the element from zero: for the key "names" holding ["a", 3] it reports
        // names[1].
        if (!element.is_string())
            throw TypeFailure(std::string(key) + "[" + std::to_string(i) + "]", "a text", JsonText::kindOf(element));
        texts.append(QString::fromStdString(element.get_ref<const std::string&>()));
    }
    return texts;
}

// An empty list passes. The result refers into the object, so it must not outlive it.
const Json& list(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_array())
        throw TypeFailure(key, "a list", kindOfMember(value));
    return *value;
}

} // namespace JsonRead
