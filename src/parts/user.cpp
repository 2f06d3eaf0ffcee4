/*
 * Reads and writes user records whose members may each be none, and handles the two sides of
 * signing in: the request made from form values and the token taken from the reply.
 */
#include "models/user.h"

#include <nlohmann/json.hpp>

namespace {

// Keeps the key with null for a missing value, whereas toJson leaves the key out.
Json optionalTextValue(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

User User::fromJson(const Json& json) {
    const Json& object = JsonRead::object(json, "user");
    User user;
    user.id = JsonRead::optionalText(object, "id");
    user.email = JsonRead::optionalText(object, "email");
    user.username = JsonRead::optionalText(object, "username");
    return user;
}

Json User::toJson() const {
    Json json = Json::object();
    if (id)
        json["id"] = id->toStdString();
    if (email)
        json["email"] = email->toStdString();
    if (username)
        json["username"] = username->toStdString();
    return json;
}

Json User::toAuthJson(const FormValues& values) {
    Json json = Json::object();
    // The form's "username" value travels under the key "email".
    json["email"] = optionalTextValue(values.value(QStringLiteral("username")));
    json["password"] = optionalTextValue(values.value(QStringLiteral("password")));
    return json;
}

// Throws TypeFailure when the reply is not a map or holds no text token.
QString User::fromAuthJson(const Json& json) {
    return JsonRead::text(JsonRead::object(json, "reply"), "accessToken");
}
