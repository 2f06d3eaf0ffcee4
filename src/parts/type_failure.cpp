/*
 * Composes the failure text from key, expected and found kinds, and composes it anew when an outer
 * reader extends the path.
 */
#include "parts/type_failure.h"

namespace {

std::string describe(const std::string& key, const std::string& expected, const std::string& found) {
    return "type failure: \"" + key + "\" must be " + expected + ", found " + found;
}

} // namespace

// The base is initialised before the members, so describe sees the strings before they are moved
// away.
TypeFailure::TypeFailure(std::string key, std::string expected, std::string found)
    : std::runtime_error(describe(key, expected, found))
    , m_key(std::move(key))
    , m_expected(std::move(expected))
    , m_found(std::move(found)) {}

TypeFailure TypeFailure::within(const std::string& prefix) const {
    // An index joins without a dot: "page" and "[2]" give "page[2]", "rows[1]" and "fullWeight"
    // give "rows[1].fullWeight".
    const bool indexed = !m_key.empty() && m_key.front() == '[';
    return TypeFailure(prefix + (indexed ? "" : ".") + m_key, m_expected, m_found);
}
