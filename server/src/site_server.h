#pragma once

#include "connection_limits.h"
#include "sign_in_throttle.h"
#include "site_exchange.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class SiteDatabase;
struct MHD_Connection;
struct MHD_Daemon;

// The site's HTTP server: sign-in and the current user under "/aut/app", receipts under "/sca/api".
//
// One HTTP engine (GNU libmicrohttpd) reads every byte a client sends; it runs on the thread that made the
// server, driven by that thread's event loop, and every request is answered there, one at a time per
// connection and in the order they came. The engine holds the limits of ConnectionLimits: connections in
// all and per client address, the head's size (431) and the body's (413, from its Content-Length or as it
// streams, before it is buffered), idle time; the server adds each request's own time limit (from the
// connection's accept for its first request), keeps connections without a complete head to their share of
// the places, and refuses heads the engine would read one way and another program another (400, in
// RequestHead). The endpoints (site_api.cpp) answer what came; the engine's side (site_server.cpp) takes it
// in and sends the replies.
//
// Only the password check of a sign-in runs elsewhere, on a small pool of its own: its connection is
// suspended meanwhile (nothing more is read from it), and resumed with the reply when the check is done.
// Each request is logged in one line (time, method, path, status, duration) that never holds a body, a
// password or a token.
class SiteServer final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    static constexpr qint64 kDefaultPageLimit = 30;
    static constexpr qint64 kMaxPageLimit = 100;
    static constexpr std::chrono::seconds kDefaultSessionLifetime = std::chrono::hours(12);

    static constexpr int kFailedSignInLimit = SignInThrottle::kLimit;
    static constexpr qint64 kFailedSignInWindowSeconds = SignInThrottle::kWindowSeconds;
    static constexpr int kPasswordCheckThreads = 4;
    // Password checks under way (running or waiting for a thread) per client address and in all; a sign-in
    // beyond either is answered 429 at once.
    static constexpr int kMaxChecksPerAddress = 4;
    static constexpr int kMaxChecksInAll = 16;
    // Of those, the last few are kept for sign-ins from an address the user signed in from before, so that
    // guesses at other names from many addresses cannot keep an operator out.
    static constexpr int kChecksKeptForKnownAddresses = 4;

    explicit SiteServer(SiteDatabase& database, QObject* parent = nullptr);
    ~SiteServer() override;
    Q_DISABLE_COPY_MOVE(SiteServer)

    void setSessionLifetime(std::chrono::seconds lifetime) { m_sessionLifetime = lifetime; }
    // What the server takes as "now" for sessions and receipt times (tests move it forward).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // What a client may hold of the server; before listen() (tests shorten the times).
    void setConnectionLimits(const ConnectionLimits& limits) { m_limits = limits; }
    int openConnections() const { return static_cast<int>(m_connections.size()); }
    // Sign-ins whose password is being checked.
    int signInsUnderWay() const { return static_cast<int>(m_signIns.size()); }

    // Starts listening; returns the port (the chosen one when `port` is 0), or 0 when listening failed.
    quint16 listen(const QHostAddress& address, quint16 port);
    // A name besides the listen address and "localhost" that requests may give as their Host.
    void allowHost(const QString& name);
    // Serves HTTPS with this certificate and key (before listen()); false when they do not load.
    bool useTls(const QString& certificateFile, const QString& keyFile, QString& problem);

private:
    using Reply = SiteReply;
    using Request = SiteRequest;
    // The engine's side (site_server.cpp): a request on a connection, a connection, a sign-in whose password is
    // being checked, a refused connection read to its end, the engine's callbacks.
    struct Exchange;
    struct Connection;
    struct PendingSignIn;
    struct Lingering;
    struct Engine;
    using Handler = Reply (SiteServer::*)(const Request&);

    // Runs the engine for what is ready, then sets the timer for its next time limit.
    void drive();
    // Commits the receipts of the engine's last turn and lets the replies held for it go out (or, when the
    // commit fails, a server error in place of each that told of success).
    void commitTurn();
    int onRequest(MHD_Connection* handle, Exchange& exchange, const char* upload, size_t* uploadSize);
    void readHead(MHD_Connection* handle, Exchange& exchange, const char* method, const char* version);
    int queueReply(MHD_Connection* handle, Exchange& exchange, const Reply& reply, bool close = false);
    void refuseMidBody(MHD_Connection* handle, Exchange& exchange, const Reply& reply);
    // Writes a refusal on the connection past the engine, for the moments it takes none.
    void writeDirectly(Connection& connection, Exchange& exchange, const Reply& reply);
    void cutOff(Connection& connection);
    // Called for a connection the engine has just accepted: keeps the slots shared (ConnectionLimits).
    void makeRoomFor(Connection& arrived);
    // Closes the connection unanswered on the engine's next turn.
    void drop(Connection& connection);
    // Reads and drops what comes on `socket` (a copy of a refused connection's, which the engine has closed)
    // until the client closes it, lingerAfterRefusal passes or too much came.
    void linger(int socket);

    void logRequest(const Exchange& exchange, const QString& outcome) const;
    // Starts the password check of a sign-in; false when the sign-in was answered at once (`reply`).
    bool startSignIn(MHD_Connection* handle, Exchange& exchange, Reply& reply);
    void finishSignIn(quint64 id, bool passwordMatches);

    // The endpoints (site_api.cpp).
    // The checks every request passes, then `handle`; a refusal thrown on the way becomes the reply.
    Reply answer(const Request& request, const std::function<Reply()>& handle);
    static Handler route(const QByteArray& method, const QString& path);
    // A sign-in's body read and its check admitted (by the guessing limits, and the checks under way), or
    // the refusal in `refused`.
    std::optional<SignInCheck> admitSignIn(const Request& request, Reply& refused);
    // The reply once the password was checked.
    Reply signInOutcome(const SignInCheck& check, bool passwordMatches);
    Reply openSession(const SiteUser& user);
    Reply logout(const Request& request);
    Reply currentUser(const Request& request);
    Reply storeReceipt(const Request& request);
    Reply listReceipts(const Request& request);
    Reply notFound(const Request& request);

    SiteUser signedInUser(const Request& request);
    bool isAllowedHost(const QString& host) const;
    QDateTime now() const { return m_clock().toUTC(); }

    SiteDatabase& m_database;
    Clock m_clock;
    std::chrono::seconds m_sessionLifetime = kDefaultSessionLifetime;
    QHostAddress m_listenAddress;
    QSet<QString> m_allowedHosts;
    ConnectionLimits m_limits;
    QByteArray m_tlsCertificate;
    QByteArray m_tlsKey;
    MHD_Daemon* m_daemon = nullptr;
    std::unique_ptr<QSocketNotifier> m_engineEvents;
    QTimer m_engineTimer;
    bool m_stopping = false;
    std::map<MHD_Connection*, std::unique_ptr<Connection>> m_connections;
    // Numbers the moments connections begin to wait for a head or to idle, so that the oldest is known.
    quint64 m_lastStateChange = 0;
    std::map<int, std::unique_ptr<Lingering>> m_lingering;
    SignInThrottle m_signInThrottle;
    std::map<quint64, std::unique_ptr<PendingSignIn>> m_signIns;
    QHash<QString, int> m_checksPerAddress;
    quint64 m_lastSignIn = 0;
    // The connections whose replies wait for the turn's commit.
    std::vector<std::pair<MHD_Connection*, Exchange*>> m_awaitingCommit;
    // Last, so that it is gone (every check finished) before the rest of the server.
    QThreadPool m_passwordChecks;
};
