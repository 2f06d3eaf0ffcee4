#pragma once

#include "parts/json.h"

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct HttpReply;

// The reply interpreter and, at the same time, the error object a failed call throws: the status code
// (none when no reply came), the "message" of the server's error body (or none) and the reply's Retry-After.
class HttpHandler final : public std::exception {
public:
    explicit HttpHandler(std::optional<int> statusCode, std::optional<QString> message = std::nullopt);

    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<QString>& message() const { return m_message; }
    // The reply's Retry-After header as it came (when the server would take the request again); empty when
    // it had none or no reply came.
    const QByteArray& retryAfter() const { return m_retryAfter; }
    void setRetryAfter(QByteArray retryAfter) { m_retryAfter = std::move(retryAfter); }
    // "HttpHandler(statusCode: 401, message: ...)", "null" standing in for none.
    const char* what() const noexcept override { return m_text.c_str(); }

    // Writes the handler trace, then gives the decoded body (an empty map for a text body or no reply) when
    // this handler's status is 2xx or 304, and otherwise a new error object carrying the body's "message".
    // Never throws an error object; throws TypeFailure when the error body is not a map or its "code" or
    // "message" is neither a text nor absent.
    std::variant<Json, HttpHandler> handle(const std::optional<HttpReply>& reply) const;

    // The statuses whose reply the client delivers as a success; every other one is a failure.
    static bool isSuccessStatus(int statusCode) { return statusCode >= 200 && statusCode <= 299; }

private:
    std::optional<int> m_statusCode;
    std::optional<QString> m_message;
    QByteArray m_retryAfter;
    std::string m_text;
};
