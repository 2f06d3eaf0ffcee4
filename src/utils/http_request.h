#pragma once

#include "parts/json.h"
#include "utils/access_token_source.h"
#include "utils/error_dialog.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class PersistentCookieJar;

// What one HTTP client is made with: the server, how long a reply may take, where the cookies are kept
// and where the access token is read.
struct HttpClientSettings {
    QString baseAddress;
    int timeoutSeconds = 60;
    // The folder of the persistent cookie file; empty: cookies live as long as the client.
    QString cookieFolder;
    // Read before every request; none: requests carry no token ("Bearer null").
    AccessTokenSource accessToken;
};

// Headers one request carries beside the usual set (name, value).
using ExtraHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Every call to the server goes through one of these: one per endpoint group, each with its own
// long-lived HTTP client and, from its first request on, the persistent cookie store. It traces every
// request to the console (never a password or an access token), sends the access token and the device
// headers, and lets HttpHandler turn the reply into the decoded body or a thrown error object. Whoever
// shows the server's messages, or wants to know that the server answers, listens to its signals.
class HttpRequest final : public QObject {
    Q_OBJECT

public:
    // The largest reply body taken in; a larger one is ended and fails as an unreadable reply does.
    static constexpr qint64 maxReplyBytes = qint64(8) * 1024 * 1024;

    explicit HttpRequest(HttpClientSettings settings, QObject* parent = nullptr);
    ~HttpRequest() override;
    Q_DISABLE_COPY_MOVE(HttpRequest)

    const QString& baseAddress() const { return m_settings.baseAddress; }

    // `method` is "GET", "POST", "PUT" or "DELETE"; GET data travels as the query, any other method's as
    // the JSON body. Gives the decoded body of a 2xx reply. Throws the error object (HttpHandler) for a
    // reply outside 2xx, a connection problem, a time-out or a reply larger than maxReplyBytes, and
    // TypeFailure for a reply that cannot be interpreted; an error body's "message" is first announced by
    // errorDialogAsked unless the dialog is quiet.
    QCoro::Task<Json> request(QString path, QString method, std::optional<Json> data,
                              ErrorDialog dialog = ErrorDialog::shown, ExtraHeaders extraHeaders = {});
    // request() with "GET"; a failure is logged ("GET => ...") and passed on.
    QCoro::Task<Json> get(QString path, std::optional<Json> data, ErrorDialog dialog = ErrorDialog::shown);
    QCoro::Task<Json> get(QString path);
    // request() with "POST"; a failure is logged ("POST => ...") and passed on.
    QCoro::Task<Json> post(QString path, std::optional<Json> data);
    QCoro::Task<Json> post(QString path, std::optional<Json> data, ErrorDialog dialog, ExtraHeaders extraHeaders);

    // Ends every request still waiting for its reply as a connection problem would (error object with no
    // status), so that no caller waits for ever. Runs by itself when the application is about to quit.
    void abortPending();
    // abortPending(), then ends the client's network thread and waits for it. Every request after it fails as a
    // connection problem would. The last step of a client's life: the terminal's end runs it before any window
    // or page goes, so that no network thread is still at work while they are taken down.
    void endNetwork();

    // The cookie store; none before the first request.
    PersistentCookieJar* cookieStore() const;

    // A map as query parameters in bracket notation ({"offset": {"page": 1}} gives offset[page]=1),
    // percent-encoded; an empty nested map gives nothing.
    static QByteArray queryFrom(const Json& data);

Q_SIGNALS:
    // A 2xx reply came and the call has its result: the server is reachable.
    void succeeded();
    // A failed call's error body carried this message for the operator.
    void errorDialogAsked(const QString& message);

private:
    void attachCookieStore();

    HttpClientSettings m_settings;
    // Held apart so that endNetwork() can end it (and its thread) before the client itself goes.
    std::unique_ptr<QNetworkAccessManager> m_client;
    QPointer<PersistentCookieJar> m_cookieStore;
    // Rewritten by every request, with the same values, before it is sent.
    QList<std::pair<QByteArray, QByteArray>> m_defaultHeaders;
};
