/*
 * Sends one request at a time and blocks the caller in a nested event loop until the reply has
 * finished, then copies status, body and headers into a plain value. Because the loop keeps
 * running events, a server living on the same thread can answer meanwhile. The JSON helpers parse
 * the body anew on each call and give an empty result for a body of another shape, so tests can
 * call them on any reply.
 */
#include "raw_http.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

namespace {
// Only a guard against a hung test; no test measures time.
constexpr int kHangGuardMs = 60000;
} // namespace

// The name matches in any case; the first of several equal headers wins, and an absent one gives
// an empty array.
QByteArray RawReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

nlohmann::ordered_json RawReply::json() const {
    // The last argument turns exceptions off: a body that does not parse yields a discarded value,
    // for which is_object() is false in code() and message().
    return nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

QString RawReply::code() const {
    const auto value = json();
    return value.is_object() && value.contains("code") && value["code"].is_string()
               ? QString::fromStdString(value["code"].get<std::string>())
               : QString();
}

QString RawReply::message() const {
    const auto value = json();
    return value.is_object() && value.contains("message") && value["message"].is_string()
               ? QString::fromStdString(value["message"].get<std::string>())
               : QString();
}

RawHttp::RawHttp() {
    m_manager.setTransferTimeout(kHangGuardMs);
    // Redirects are not followed, so a test sees the 3xx reply itself.
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

RawReply RawHttp::send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                       const QList<QPair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(url);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // The request reads from this buffer while it is sent, so it has to live until the loop below
    // ends.
    QBuffer data;
    data.setData(body);
    data.open(QIODevice::ReadOnly);
    QNetworkReply* reply = body.isEmpty() ? m_manager.sendCustomRequest(request, method)
                                          : m_manager.sendCustomRequest(request, method, &data);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that had already finished would not emit the signal again, and the loop would wait
    // forever.
    if (!reply->isFinished())
        loop.exec();

    RawReply result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

// A null token sends no authorization header, while an empty but non-null one sends "Bearer " with
// nothing after it.
RawReply RawHttp::get(const QUrl& url, const QString& token) {
    return send(QByteArrayLiteral("GET"), url, {},
                token.isNull() ? QList<QPair<QByteArray, QByteArray>>{} : bearer(token));
}

RawReply RawHttp::post(const QUrl& url, const QByteArray& body, const QString& token) {
    return send(QByteArrayLiteral("POST"), url, body,
                token.isNull() ? QList<QPair<QByteArray, QByteArray>>{} : bearer(token));
}

QList<QPair<QByteArray, QByteArray>> bearer(const QString& token) {
    return {{QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}
