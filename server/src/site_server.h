#pragma once

#include "connection_guard.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class SiteDatabase;
struct SiteUser;

// The site's HTTP server: sign-in and the current user under "/aut/app", receipts under "/sca/api".
// Every request is answered on the thread that made the server, one at a time, and logged in one line
// (time, method, path, status, duration) that never holds a body, a password or a token. Only the password
// check of a sign-in runs elsewhere, on a small pool of its own; its reply follows when the check is done.
class SiteServer final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    static constexpr qint64 kDefaultPageLimit = 30;
    static constexpr qint64 kMaxPageLimit = 100;
    static constexpr std::chrono::seconds kDefaultSessionLifetime = std::chrono::hours(12);

    explicit SiteServer(SiteDatabase& database, QObject* parent = nullptr);
    ~SiteServer() override;
    Q_DISABLE_COPY_MOVE(SiteServer)

    void setSessionLifetime(std::chrono::seconds lifetime) { m_sessionLifetime = lifetime; }
    // What the server takes as "now" for sessions and receipt times (tests move it forward).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // What a client may hold of the server; before listen() (tests shorten the times).
    void setConnectionLimits(const ConnectionLimits& limits) { m_limits = limits; }
    int openConnections() const;
    // Sign-ins whose password is being checked.
    int signInsUnderWay() const { return static_cast<int>(m_signIns.size()); }

    // Starts listening; returns the port (the chosen one when `port` is 0), or 0 when listening failed.
    quint16 listen(const QHostAddress& address, quint16 port);
    // A name besides the listen address and "localhost" that requests may give as their Host.
    void allowHost(const QString& name);
    // Serves HTTPS with this certificate and key (before listen()); false when they do not load.
    bool useTls(const QString& certificateFile, const QString& keyFile, QString& problem);

    static constexpr int kFailedSignInLimit = 5;
    static constexpr qint64 kFailedSignInWindowSeconds = 60;
    static constexpr int kPasswordCheckThreads = 4;

private:
    struct Reply;
    struct PendingSignIn;

    // What the request's log line needs, kept for replies that come later.
    struct RequestLine {
        explicit RequestLine(const QHttpServerRequest& request);
        QDateTime started;
        QString method;
        QString path;
        QElapsedTimer elapsed;
    };

    // Wrong passwords per user name and per client address within the last window.
    class FailedSignIns {
    public:
        static constexpr int limit = kFailedSignInLimit;
        static constexpr qint64 window = kFailedSignInWindowSeconds;
        // Seconds until another try is taken for `key`; 0 now.
        qint64 waitFor(const QString& key, const QDateTime& now);
        void record(const QString& key, const QDateTime& now);
        // Takes back one of the key's attempts (a check counted while it ran turned out right).
        void forgetOne(const QString& key);

    private:
        QHash<QString, QList<QDateTime>> m_times;
    };
    using Handler = Reply (SiteServer::*)(const QHttpServerRequest&);

    void addRoute(const char* path, QHttpServerRequest::Method method, Handler handler);
    QHttpServerResponse serve(const QHttpServerRequest& request, Handler handler);
    // The checks every request passes, then `handle`; a refusal thrown on the way becomes the reply.
    Reply answer(const QHttpServerRequest& request, const std::function<Reply()>& handle);
    // What `handle` returns, or the reply for the refusal or error it throws.
    static Reply settle(const std::function<Reply()>& handle);
    static QHttpServerResponse respond(const RequestLine& line, const Reply& reply);
    static void logRequest(const RequestLine& line, const QString& outcome);

    void login(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    std::unique_ptr<PendingSignIn> startSignIn(const QHttpServerRequest& request, const RequestLine& line,
                                               QHttpServerResponder& responder);
    void finishSignIn(quint64 id, bool passwordMatches);
    Reply openSession(const SiteUser& user);
    Reply logout(const QHttpServerRequest& request);
    Reply currentUser(const QHttpServerRequest& request);
    Reply storeReceipt(const QHttpServerRequest& request);
    Reply listReceipts(const QHttpServerRequest& request);
    Reply notFound(const QHttpServerRequest& request);

    SiteUser signedInUser(const QHttpServerRequest& request);
    bool isAllowedHost(const QString& host) const;
    QDateTime now() const { return m_clock().toUTC(); }

    SiteDatabase& m_database;
    QHttpServer m_http;
    Clock m_clock;
    std::chrono::seconds m_sessionLifetime = kDefaultSessionLifetime;
    QHostAddress m_listenAddress;
    QSet<QString> m_allowedHosts;
    ConnectionLimits m_limits;
    std::unique_ptr<ConnectionGuard> m_guard;
    std::optional<QSslConfiguration> m_tls;
    FailedSignIns m_failedSignIns;
    std::map<quint64, std::unique_ptr<PendingSignIn>> m_signIns;
    quint64 m_lastSignIn = 0;
    // Last, so that it is gone (every check finished) before the rest of the server.
    QThreadPool m_passwordChecks;
};
