#include "utils/http_request.h"

#include "platform/log.h"
#include "platform/persistent_cookie_jar.h"
#include "utils/http_handler.h"
#include "utils/http_reply.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <coroutine>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

const QString kTraceRule = QString(51, QLatin1Char('+'));
const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kPut = QStringLiteral("PUT");
const QString kDelete = QStringLiteral("DELETE");

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Waits for a reply to finish and goes on inside its `finished` signal. QCoro's own wait goes on there in 0.8
// but only on the event loop's next turn from 0.10 on (the Windows build's 0.12): an abort() would then leave
// the call waiting after abortPending() returned, to go on into a client, a page or a store already gone.
class ReplyFinishedWait final {
public:
    explicit ReplyFinishedWait(QNetworkReply* reply) : m_reply(reply) {}
    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) const {
        QObject::connect(
            m_reply, &QNetworkReply::finished, m_reply, [waiting] { waiting.resume(); }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}

private:
    QNetworkReply* m_reply;
};

QList<std::pair<QByteArray, QByteArray>> headerSet(const std::optional<QString>& token) {
    return {
        {"authorization", "Bearer " + (token ? token->toUtf8() : QByteArray("null"))},
        {"device-token", ""},
        {"device_type", "MOS"},
        {"device_imei", "test-imei"},
        {"device_info", "iphone 13"},
    };
}

// The data as the trace shows it. A password never reaches the log.
QString bodyText(const std::optional<Json>& data) {
    return data ? logJson(*data) : QStringLiteral("null");
}

QByteArray jsonBody(const std::optional<Json>& data) {
    return data ? JsonText::dump(*data).toUtf8() : QByteArray();
}

void appendQueryItem(QByteArray& query, const QByteArray& name, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object:
        for (const auto& [key, member] : value.items()) {
            const QByteArray memberName = QByteArray::fromStdString(key);
            appendQueryItem(query, name.isEmpty() ? memberName : name + '[' + memberName + ']', member);
        }
        return;
    case Json::value_t::array:
        for (const Json& element : value)
            appendQueryItem(query, name, element);
        return;
    default:
        break;
    }
    const QByteArray text = value.is_string() ? QByteArray::fromStdString(value.get_ref<const std::string&>())
                            : value.is_null() ? QByteArray()
                                              : JsonText::dump(value).toUtf8();
    if (!query.isEmpty())
        query += '&';
    query += QUrl::toPercentEncoding(QString::fromUtf8(name)) + '=' + QUrl::toPercentEncoding(QString::fromUtf8(text));
}

// Errors of the connection itself (refused, dropped, a reply cut short, an unreadable reply) leave no
// usable reply even when a status line came; they fail like a connection problem. Every other error code
// is only Qt's name for the status (400 is "ProtocolInvalidOperationError"), and the reply is whole.
bool cutShort(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code > 0 && code < 100) || error == QNetworkReply::ProtocolFailure;
}

// `endedEarly`: the terminal ended the reply itself (a time-out, a reply too large).
std::optional<HttpReply> readReply(QNetworkReply& reply, bool endedEarly) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (endedEarly || !status.isValid() || cutShort(reply.error()))
        return std::nullopt;
    return HttpReply::decode(status.toInt(), reply.rawHeader("content-type"), reply.readAll());
}

std::chrono::milliseconds requestTimeout(int seconds) {
    const qint64 ms = qint64(seconds) * 1000;
    return std::chrono::milliseconds(std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max()));
}

} // namespace

HttpRequest::HttpRequest(HttpClientSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_client(std::make_unique<QNetworkAccessManager>()) {
    // A redirected POST would be re-sent as a GET without anybody noticing.
    m_client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // A reply that is deleted unfinished never resumes the call waiting on it, which then neither ends nor
    // frees its state. On quitting, pending calls fail while every page and store they return to still
    // exists.
    if (auto* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &HttpRequest::abortPending);
        // A client the application owns then goes on the application's last turn (deletions asked for while it
        // quits are carried out before exec() returns), so its network thread ends while the application is
        // whole. Left to the application's destructor, a request still connecting at the quit ran that thread
        // into Qt's own teardown.
        if (parent == application)
            connect(application, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    }
}

HttpRequest::~HttpRequest() {
    endNetwork();
}

void HttpRequest::abortPending() {
    if (!m_client)
        return;
    // abort() finishes the reply at once, and the waiting call goes on from there (ReplyFinishedWait).
    for (QNetworkReply* reply : m_client->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
        if (reply->isRunning())
            reply->abort();
}

void HttpRequest::endNetwork() {
    abortPending();
    // The manager's destructor ends its network thread and waits for it; the replies it still holds (their calls
    // already ended by the abort) go with it.
    m_client.reset();
}

PersistentCookieJar* HttpRequest::cookieStore() const {
    return m_cookieStore.data();
}

QByteArray HttpRequest::queryFrom(const Json& data) {
    QByteArray query;
    if (data.is_object())
        appendQueryItem(query, QByteArray(), data);
    return query;
}

void HttpRequest::attachCookieStore() {
    // Without a folder the client's own jar keeps the cookies for as long as it lives.
    if (m_settings.cookieFolder.isEmpty() || !m_client)
        return;
    auto* jar = new PersistentCookieJar(PersistentCookieJar::filePathIn(m_settings.cookieFolder));
    m_client->setCookieJar(jar); // the client owns it from here on
    m_cookieStore = jar;
}

QCoro::Task<Json> HttpRequest::request(QString path, QString method, std::optional<Json> data, ErrorDialog dialog,
                                       ExtraHeaders extraHeaders) {
    const QString url = m_settings.baseAddress + path;
    logLine(url);
    logLine(kTraceRule);
    logLine(QStringLiteral("handler: true"));
    logLine(kTraceRule + QLatin1Char(' '));

    try {
        if (!m_cookieStore)
            attachCookieStore();
        std::optional<QString> token;
        if (m_settings.accessToken)
            token = co_await m_settings.accessToken();
        m_defaultHeaders = headerSet(token);
    } catch (const std::exception& error) {
        logLine(QString::fromUtf8(error.what()));
    }

    if (method != kGet)
        logLine(QStringLiteral("body: ") + bodyText(data));

    QUrl target(url);
    if (method == kGet && data) {
        if (const QByteArray query = queryFrom(*data); !query.isEmpty())
            target.setQuery(target.hasQuery() ? target.query(QUrl::FullyEncoded) + QLatin1Char('&') + query
                                              : QString::fromLatin1(query),
                            QUrl::StrictMode);
    }
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : m_defaultHeaders)
        request.setRawHeader(name, value);
    for (const auto& [name, value] : extraHeaders)
        request.setRawHeader(name, value);
    if (method != kGet)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    QNetworkReply* sent = nullptr;
    if (!m_client) {
        // The network was ended (the terminal is closing): no reply can come.
        logLine(QStringLiteral("Not sent: the terminal's network is closed"));
        throw HttpHandler(std::nullopt);
    }
    if (method == kGet)
        sent = m_client->get(request);
    else if (method == kPost)
        sent = m_client->post(request, jsonBody(data));
    else if (method == kPut)
        sent = m_client->put(request, jsonBody(data));
    else if (method == kDelete)
        sent = m_client->sendCustomRequest(request, kDelete.toLatin1(), jsonBody(data));

    if (!sent) {
        // Nothing was sent. The handler's answer for no reply is an error object, which is not a body.
        HttpHandler(std::nullopt).handle(std::nullopt);
        throw TypeFailure("reply", "a body", "an error object");
    }

    const std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
    // A time-out, a reply too large and abort() end the reply alike, so the first two keep a flag.
    const auto endedEarly = std::make_shared<bool>(false);
    auto* timer = new QTimer(sent);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, sent, [sent, endedEarly] {
        *endedEarly = true;
        sent->abort();
    });
    // A reply is held whole in memory: one that announces or brings more than the cap is ended there.
    const auto refuseIfTooLarge = [sent, endedEarly, url](qint64 bytes) {
        if (bytes <= maxReplyBytes || *endedEarly)
            return;
        *endedEarly = true;
        logLine(QStringLiteral("Reply refused, larger than %1 bytes: ").arg(maxReplyBytes) + url);
        sent->abort();
    };
    connect(sent, &QNetworkReply::metaDataChanged, sent, [sent, refuseIfTooLarge] {
        if (const QVariant length = sent->header(QNetworkRequest::ContentLengthHeader); length.isValid())
            refuseIfTooLarge(length.toLongLong());
    });
    connect(sent, &QNetworkReply::downloadProgress, sent,
            [refuseIfTooLarge](qint64 received, qint64) { refuseIfTooLarge(received); });
    timer->start(requestTimeout(m_settings.timeoutSeconds));
    co_await ReplyFinishedWait(sent);
    timer->stop();

    const std::optional<HttpReply> answer = readReply(*reply, *endedEarly);
    if (answer && HttpHandler::isSuccessStatus(answer->statusCode)) {
        std::variant<Json, HttpHandler> outcome = HttpHandler(answer->statusCode).handle(answer);
        if (Json* body = std::get_if<Json>(&outcome)) {
            Q_EMIT succeeded();
            co_return std::move(*body);
        }
        throw TypeFailure("reply", "a body", "an error object");
    }

    HttpHandler handler(answer ? std::optional<int>(answer->statusCode) : std::nullopt);
    std::variant<Json, HttpHandler> outcome = handler.handle(answer);
    if (const Json* result = std::get_if<Json>(&outcome))
        throw TypeFailure("reply of status " + std::to_string(answer ? answer->statusCode : 0), "an error object",
                          JsonText::kindOf(*result));
    HttpHandler& error = std::get<HttpHandler>(outcome);
    if (answer)
        error.setRetryAfter(reply->rawHeader("retry-after"));
    if (error.message() && dialog == ErrorDialog::shown)
        Q_EMIT errorDialogAsked(*error.message());
    throw error;
}

QCoro::Task<Json> HttpRequest::get(QString path, std::optional<Json> data, ErrorDialog dialog) {
    try {
        co_return co_await request(std::move(path), kGet, std::move(data), dialog);
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("GET => ") + QString::fromUtf8(failure.what()));
        throw;
    }
}

QCoro::Task<Json> HttpRequest::get(QString path) {
    return get(std::move(path), std::nullopt);
}

QCoro::Task<Json> HttpRequest::post(QString path, std::optional<Json> data) {
    return post(std::move(path), std::move(data), ErrorDialog::shown, {});
}

QCoro::Task<Json> HttpRequest::post(QString path, std::optional<Json> data, ErrorDialog dialog,
                                    ExtraHeaders extraHeaders) {
    try {
        co_return co_await request(std::move(path), kPost, std::move(data), dialog, std::move(extraHeaders));
    } catch (const std::exception& failure) {
        logLine(QStringLiteral("POST => ") + QString::fromUtf8(failure.what()));
        throw;
    }
}
