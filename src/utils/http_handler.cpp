/*
 * Decodes a server reply and sorts it into a result or an error. HttpReply::decode picks JSON or
 * text from the content type; HttpHandler::handle then logs the reply and uses the handler's own
 * status, not the reply's, to choose between returning the body and building a new handler that
 * serves as the error. The helpers format the trace and the what() text.
 */
#include "utils/http_handler.h"

#include "platform/log.h"
#include "utils/http_reply.h"

#include <nlohmann/json.hpp>

namespace {

constexpr int kNotModified = 304;

// 25 + 11 + 26 characters give 62, the closing rule's width.
const QString kHandlerOpening =
    QString(25, QLatin1Char('+')) + QStringLiteral("API HANDLER") + QString(26, QLatin1Char('+'));
const QString kHandlerClosing = QString(62, QLatin1Char('+'));

bool isJsonMimeType(const QByteArray& contentType) {
    // Parameters after the semicolon are cut off: "application/json; charset=utf-8" compares as
    // "application/json". An empty header still gives one empty part, so constFirst() has an
    // element.
    const QByteArray mime = contentType.split(';').constFirst().trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

// The reply as the trace shows it. An access token never reaches the log.
QString replyText(const std::optional<HttpReply>& reply) {
    if (!reply)
        return QStringLiteral("null");
    if (const QString* text = std::get_if<QString>(&reply->body))
        return *text;
    const Json& body = std::get<Json>(reply->body);
    if (body.is_string())
        return QString::fromStdString(body.get_ref<const std::string&>());
    return logJson(body);
}

QString bodyKind(const std::optional<HttpReply>& reply) {
    if (!reply)
        return QStringLiteral("null");
    if (std::holds_alternative<QString>(reply->body))
        return QStringLiteral("text");
    switch (std::get<Json>(reply->body).type()) {
    case Json::value_t::object:
        return QStringLiteral("map");
    case Json::value_t::array:
        return QStringLiteral("list");
    case Json::value_t::string:
        return QStringLiteral("string");
    case Json::value_t::boolean:
        return QStringLiteral("boolean");
    // 5 parses as unsigned and -5 as signed; the trace shows both alike.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("integer");
    case Json::value_t::number_float:
        return QStringLiteral("float");
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return QStringLiteral("null");
}

QString orNull(const std::optional<int>& value) {
    return value ? QString::number(*value) : QStringLiteral("null");
}

std::string describe(const std::optional<int>& statusCode, const std::optional<QString>& message) {
    const QString text = QStringLiteral("HttpHandler(statusCode: ") + orNull(statusCode) +
                         QStringLiteral(", message: ") + (message ? *message : QStringLiteral("null")) +
                         QLatin1Char(')');
    return text.toStdString();
}

} // namespace

HttpReply HttpReply::decode(int statusCode, const QByteArray& contentType, const QByteArray& bytes) {
    if (isJsonMimeType(contentType)) {
        // A body declared JSON that does not parse drops through and is kept as text.
        if (std::optional<Json> json = JsonText::parse(bytes))
            return {statusCode, std::move(*json)};
    }
    return {statusCode, QString::fromUtf8(bytes)};
}

// m_text is declared last in the class, so describe() reads members already set, and what() can
// hand out the stored text without building anything.
HttpHandler::HttpHandler(std::optional<int> statusCode, std::optional<QString> message)
    : m_statusCode(statusCode), m_message(std::move(message)), m_text(describe(m_statusCode, m_message)) {}

std::variant<Json, HttpHandler> HttpHandler::handle(const std::optional<HttpReply>& reply) const {
    logLine(kHandlerOpening);
    logLine(QStringLiteral("HttpHandler: ") + replyText(reply) + QStringLiteral(", ") + orNull(m_statusCode) +
            QStringLiteral(" dataType:") + bodyKind(reply));
    logLine(kHandlerClosing);

    // Stays an empty map without a JSON body, so a 502 with an HTML page gives an error without a
    // message, not a TypeFailure.
    Json result = Json::object();
    if (reply) {
        if (const Json* body = std::get_if<Json>(&reply->body))
            result = *body;
    }

    // Every 2xx reply is a success: a 201 for a stored receipt must not look like a failed send.
    if (m_statusCode && (isSuccessStatus(*m_statusCode) || *m_statusCode == kNotModified))
        return result;

    const Json& errorBody = JsonRead::object(result, "error body");
    // The value is dropped; the call is here for its type check, which can throw.
    JsonRead::optionalText(errorBody, "code");
    return HttpHandler(m_statusCode, JsonRead::optionalText(errorBody, "message"));
}
