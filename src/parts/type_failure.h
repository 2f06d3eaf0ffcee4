#pragma once

#include <stdexcept>
#include <string>

// A JSON value lacked a key or held a value of the wrong kind. The one failure every reader throws;
// its text names the key (a path such as "rows[1].fullWeight") and both kinds, in English.
class TypeFailure final : public std::runtime_error {
public:
    TypeFailure(std::string key, std::string expected, std::string found);

    const std::string& key() const { return m_key; }
    const std::string& expected() const { return m_expected; }
    const std::string& found() const { return m_found; }

    // The same failure seen from the value that holds this one: `prefix` is prepended to the key path.
    TypeFailure within(const std::string& prefix) const;

private:
    std::string m_key;
    std::string m_expected;
    std::string m_found;
};
