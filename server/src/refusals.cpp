/*
 * Builds the refusals the server answers with and turns them into replies. Each function in
 * Refusals pairs an HTTP status with a machine-readable code and a Mongolian sentence and returns
 * that value; throwing it is left to the caller. settle() runs a handler, catches what it throws
 * and goes through replyFor(), which writes the JSON body and, where a wait is set, the
 * Retry-After header. Nothing here keeps state between calls.
 */
#include "refusals.h"

#include "platform/log.h"

#include <exception>

namespace Refusals {

// The wait goes out twice: 42 seconds appears in the sentence and again as "Retry-After: 42".
Refusal tooManySignIns(qint64 seconds) {
    return {429, QStringLiteral("too_many_attempts"),
            QStringLiteral("Нэвтрэх оролдлого хэт олон байна. %1 секундын дараа дахин оролдоно уу.").arg(seconds),
            seconds};
}

// One answer for both causes, so the reply does not tell whether the user name exists.
Refusal badCredentials() {
    return {401, QStringLiteral("invalid_credentials"), QStringLiteral("Нэвтрэх нэр эсвэл нууц үг буруу байна.")};
}

Refusal notSignedIn() {
    return {401, QStringLiteral("unauthorized"), QStringLiteral("Нэвтрээгүй байна. Дахин нэвтэрнэ үү.")};
}

// Shares status 401 with notSignedIn(); only the code lets a client tell a session that ran out
// from a missing or unknown one.
Refusal sessionExpired() {
    return {401, QStringLiteral("token_expired"),
            QStringLiteral("Нэвтрэлтийн хугацаа дууссан байна. Дахин нэвтэрнэ үү.")};
}

Refusal bodyProblem(const QString& code, const QString& field) {
    const QString quoted = QLatin1Char('"') + field + QLatin1Char('"');
    if (code == QLatin1String("invalid_json"))
        return {400, code, QStringLiteral("Хүсэлтийн бие JSON биш байна.")};
    if (code == QLatin1String("invalid_body"))
        return {400, code, QStringLiteral("Хүсэлтийн бие JSON объект байх ёстой.")};
    if (code == QLatin1String("duplicate_key"))
        return {400, code, quoted + QStringLiteral(" талбар давхардсан байна.")};
    if (code == QLatin1String("missing_field"))
        return {400, code, quoted + QStringLiteral(" талбар байхгүй байна.")};
    if (code == QLatin1String("unknown_field"))
        return {400, code, quoted + QStringLiteral(" талбар танигдсангүй.")};
    // Any code not matched above is answered as invalid_field, so a new code from the body reader
    // needs its own branch to reach the client.
    return {400, QStringLiteral("invalid_field"), quoted + QStringLiteral(" талбарын утга буруу байна.")};
}

// `allowed` is a Mongolian phrase set into the middle of the sentence, such as "1-ээс 100
// хүртэлх", so it must fit the grammar around it.
Refusal badQuery(const QString& key, const QString& allowed) {
    return {400, QStringLiteral("invalid_query"),
            QLatin1Char('"') + key + QStringLiteral("\" нь ") + allowed + QStringLiteral(" бүхэл тоо байх ёстой.")};
}

Refusal malformedRequest() {
    return {400, QStringLiteral("bad_request"), QStringLiteral("Хүсэлтийн бүтэц буруу байна.")};
}

Refusal tooLarge(qsizetype maxBodyBytes) {
    // Whole KiB, rounded down: a limit of 1536 bytes reads as 1.
    return {413, QStringLiteral("payload_too_large"),
            QStringLiteral("Хүсэлт хэт том байна (%1 KiB-аас ихгүй).").arg(maxBodyBytes / 1024)};
}

Refusal requestTimedOut() {
    return {408, QStringLiteral("request_timeout"), QStringLiteral("Хүсэлт бүрэн ирэхээс өмнө хугацаа дууслаа.")};
}

Refusal headTooLarge() {
    return {431, QStringLiteral("headers_too_large"), QStringLiteral("Хүсэлтийн толгой хэт том байна.")};
}

Refusal notJson() {
    return {415, QStringLiteral("unsupported_media_type"),
            QStringLiteral("Хүсэлтийн бие JSON (Content-Type: application/json) байх ёстой.")};
}

Refusal unknownHost() {
    return {421, QStringLiteral("misdirected_request"), QStringLiteral("Энэ серверийн хаяг биш байна.")};
}

Refusal keyReused() {
    return {422, QStringLiteral("idempotency_key_reused"),
            QStringLiteral("Энэ Idempotency-Key түлхүүрээр өөр баримт илгээгдсэн байна.")};
}

Refusal badKey() {
    return {400, QStringLiteral("invalid_idempotency_key"),
            QStringLiteral("Idempotency-Key толгойн утга буруу байна.")};
}

Refusal noSuchPath() {
    return {404, QStringLiteral("not_found"), QStringLiteral("Хүссэн хаяг олдсонгүй.")};
}

Refusal internalError() {
    return {500, QStringLiteral("internal_error"), QStringLiteral("Серверт алдаа гарлаа.")};
}

} // namespace Refusals

namespace {

nlohmann::ordered_json errorBody(const Refusal& refusal) {
    nlohmann::ordered_json body;
    body["code"] = refusal.code.toStdString();
    body["message"] = refusal.message.toStdString();
    return body;
}

} // namespace

SiteReply replyFor(const Refusal& refusal) {
    SiteReply reply;
    reply.status = refusal.status;
    reply.body = errorBody(refusal);
    // The field defaults to 0, so refusals that set no wait get no header.
    if (refusal.retryAfterSeconds > 0)
        reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(refusal.retryAfterSeconds)});
    return reply;
}

SiteReply settle(const std::function<SiteReply()>& handle) {
    try {
        return handle();
    } catch (const Refusal& refusal) {
        // Refusal does not derive from std::exception, so without this clause it would leave
        // settle() uncaught.
        return replyFor(refusal);
    } catch (const std::exception& error) {
        // The exception's text goes to the log alone; the client gets the general 500 message.
        logLine(QStringLiteral("request failed: ") + QString::fromUtf8(error.what()));
        return replyFor(Refusals::internalError());
    }
}
