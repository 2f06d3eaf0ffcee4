#pragma once

#include "forms/form_values.h"
#include "parts/json.h"

#include <QString>
#include <optional>

// The signed-in operator as the current-user query returns it. The JSON mapping lives in parts/user.cpp.
struct User {
    std::optional<QString> id;
    std::optional<QString> email;
    std::optional<QString> username;

    // Each member absent or null gives none; any other value must be a text. Throws TypeFailure.
    static User fromJson(const Json& json);
    // "id", "email", "username" in this order, each only when it is not none.
    Json toJson() const;

    // The sign-in body: the form's "username" travels as "email", then "password"; nothing else.
    static Json toAuthJson(const FormValues& values);
    // The access token of a sign-in reply; it must be a text. Throws TypeFailure.
    static QString fromAuthJson(const Json& json);

    bool operator==(const User&) const = default;
};
