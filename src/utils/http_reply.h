#pragma once

#include "parts/json.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <variant>

// A reply of the server: its status code and its decoded body. It holds a JSON value, so this header
// brings the whole JSON library; only the request layer and the reply interpreter include it.
struct HttpReply {
    int statusCode = 0;
    // The decoded JSON when the reply declared JSON and its text is JSON; otherwise the body's text.
    std::variant<Json, QString> body;

    static HttpReply decode(int statusCode, const QByteArray& contentType, const QByteArray& bytes);
};
