// The engine glue: libmicrohttpd's options and run loop, the connections it holds and their time limits,
// suspending and resuming a connection (a sign-in's password check, a turn's commit), and the few replies
// written past the engine.

#include "site_server.h"

#include "credentials.h"
#include "platform/log.h"
#include "refusals.h"
#include "request_head.h"
#include "site_database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kJsonType = QByteArrayLiteral("application/json");
// Room in a connection's memory beyond its head: the reply's head and the engine's own bookkeeping.
constexpr qsizetype kConnectionMemoryBesidesHead = 4 * 1024;
// How much a refused client may go on sending before the connection is cut.
constexpr qint64 kMaxDroppedBytes = 16 * 1024 * 1024;
// Turns of the engine, each with its commit, in one call of drive().
constexpr int kTurnsPerDrive = 4;
// Connections the engine takes beyond ConnectionLimits::maxConnections, so that the server sees one that
// comes when all places are taken and can free a place for it (SiteServer::makeRoomFor).
constexpr int kRoomBeyondTheLimit = 1;

QHostAddress addressOf(const sockaddr* address) {
    return address ? QHostAddress(address) : QHostAddress();
}

} // namespace

// One request on a connection, from its request line until its reply is sent (or the connection ends).
struct SiteServer::Exchange {
    explicit Exchange(const char* uri) : target(uri) { elapsed.start(); }

    QByteArray target; // as the request line gave it
    QDateTime started = QDateTime::currentDateTimeUtc();
    QElapsedTimer elapsed;
    QString loggedPath; // percent-encoded, without the query: one request is one line of the log
    Request request;
    bool headRead = false;
    bool signIn = false;
    std::optional<Reply> reply; // a sign-in's, once its password was checked
    bool clientGone = false;    // the client closed its side while its password was checked
    int status = 0;             // the status queued, once a reply was
};

// One client's connection as long as the engine keeps it.
struct SiteServer::Connection {
    MHD_Connection* handle = nullptr;
    int socket = -1;
    QHostAddress peer;
    // The connection's time limit: the idle one while nothing is under way, the request's while one is.
    QTimer deadline;
    // From its accept, or a later request line, until its head is complete.
    bool awaitingHead = true;
    // When it began to wait for its head, or to idle (m_lastStateChange).
    quint64 since = 0;
    bool dropped = false; // shut by the server, to be closed by the engine
    std::unique_ptr<Exchange> exchange;
    // A copy of the socket, kept open past the engine's close when a refusal was sent before the body was read.
    int lingerSocket = -1;
};

struct SiteServer::Lingering {
    std::unique_ptr<QSocketNotifier> readable;
    QTimer end;
    qint64 dropped = 0;
};

// A sign-in whose password is being checked on the worker pool; its connection is suspended meanwhile.
struct SiteServer::PendingSignIn {
    MHD_Connection* handle;
    Exchange* exchange;
    SignInCheck check;
};

// The engine's calls into the server, all on the server's thread (from within MHD_run).
struct SiteServer::Engine {
    static MHD_Result request(void* server, MHD_Connection* handle, const char*, const char* method,
                              const char* version, const char* upload, size_t* uploadSize, void** context) {
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange)
            return MHD_NO;
        auto* self = static_cast<SiteServer*>(server);
        if (!exchange->headRead) {
            exchange->headRead = true;
            if (const auto found = self->m_connections.find(handle); found != self->m_connections.end())
                found->second->awaitingHead = false;
            const Reply refused = settle([&] {
                self->readHead(handle, *exchange, method, version);
                return Reply{0, {}, {}};
            });
            if (refused.status != 0)
                return static_cast<MHD_Result>(self->queueReply(handle, *exchange, refused, true));
            return MHD_YES;
        }
        return static_cast<MHD_Result>(self->onRequest(handle, *exchange, upload, uploadSize));
    }

    // The request line has come: a request is under way on the connection.
    static void* requestLine(void* server, const char* uri, MHD_Connection* handle) {
        auto* self = static_cast<SiteServer*>(server);
        const auto found = self->m_connections.find(handle);
        if (found == self->m_connections.end())
            return nullptr;
        Connection& connection = *found->second;
        connection.exchange = std::make_unique<Exchange>(uri);
        // The first request's time began when the connection was accepted; a later one's begins here.
        if (!connection.awaitingHead) {
            connection.awaitingHead = true;
            connection.since = ++self->m_lastStateChange;
            connection.deadline.start(self->m_limits.readTimeout);
        }
        return connection.exchange.get();
    }

    static void completed(void* server, MHD_Connection* handle, void** context, MHD_RequestTerminationCode why) {
        auto* self = static_cast<SiteServer*>(server);
        const auto* exchange = static_cast<Exchange*>(*context);
        *context = nullptr;
        if (exchange) {
            const int status = exchange->status != 0 ? exchange->status : exchange->reply ? exchange->reply->status : 0;
            if (status != 0)
                self->logRequest(*exchange, why == MHD_REQUEST_TERMINATED_COMPLETED_OK
                                                ? QString::number(status)
                                                : QString::number(status) + QStringLiteral(" (client gone)"));
        }
        const auto found = self->m_connections.find(handle);
        if (found == self->m_connections.end())
            return;
        Connection& connection = *found->second;
        // A request the engine refused itself (a head too large for its memory, a length that is no number):
        // its refusal is sent and the connection closes with what the client still sends unread.
        if (why != MHD_REQUEST_TERMINATED_COMPLETED_OK && connection.lingerSocket < 0 && !self->m_stopping)
            connection.lingerSocket = ::fcntl(connection.socket, F_DUPFD_CLOEXEC, 0);
        if (connection.exchange.get() == exchange)
            connection.exchange.reset();
        connection.awaitingHead = false;
        connection.since = ++self->m_lastStateChange;
        if (!connection.dropped)
            connection.deadline.start(self->m_limits.idleTimeout);
    }

    static void connection(void* server, MHD_Connection* handle, void**, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<SiteServer*>(server);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            const auto found = self->m_connections.find(handle);
            if (found == self->m_connections.end())
                return;
            if (found->second->lingerSocket >= 0)
                self->linger(found->second->lingerSocket);
            self->m_connections.erase(found);
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->handle = handle;
        connection->socket = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        connection->peer = addressOf(MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr);
        connection->deadline.setSingleShot(true);
        Connection* watched = connection.get();
        QObject::connect(&connection->deadline, &QTimer::timeout, self, [self, watched] { self->cutOff(*watched); });
        // From the accept to a complete head, whatever comes meanwhile: the request's own time limit.
        connection->since = ++self->m_lastStateChange;
        connection->deadline.start(self->m_limits.readTimeout);
        self->m_connections[handle] = std::move(connection);
        self->makeRoomFor(*watched);
    }
};

SiteServer::SiteServer(SiteDatabase& database, QObject* parent)
    : QObject(parent), m_database(database), m_clock([] { return QDateTime::currentDateTimeUtc(); }) {
    // Each check holds 64 MiB (Argon2id's interactive setting) while it runs.
    m_passwordChecks.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kPasswordCheckThreads));
    m_engineTimer.setSingleShot(true);
    connect(&m_engineTimer, &QTimer::timeout, this, &SiteServer::drive);
}

SiteServer::~SiteServer() {
    // A check still running would post its result to this server; the sign-ins it belongs to go unanswered.
    m_passwordChecks.waitForDone();
    m_stopping = true;
    if (!m_daemon)
        return;
    // The engine must have every connection back before it stops; a resumed sign-in is closed unanswered.
    for (const auto& [id, signIn] : m_signIns)
        MHD_resume_connection(signIn->handle);
    if (!m_signIns.empty())
        MHD_run(m_daemon);
    m_signIns.clear();
    m_engineEvents.reset();
    MHD_stop_daemon(m_daemon);
    m_connections.clear();
    for (const auto& [socket, lingering] : m_lingering)
        ::close(socket);
    m_lingering.clear();
}

quint16 SiteServer::listen(const QHostAddress& address, quint16 port) {
    if (m_daemon)
        return 0;
    m_listenAddress = address;
    unsigned int flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    sockaddr_in ipv4{};
    sockaddr_in6 ipv6{};
    const sockaddr* bound = nullptr;
    if (address.protocol() == QAbstractSocket::IPv4Protocol || address == QHostAddress::AnyIPv4) {
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
        bound = reinterpret_cast<const sockaddr*>(&ipv4);
    } else {
        flags |= address == QHostAddress::Any ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address == QHostAddress::Any ? Q_IPV6ADDR{} : address.toIPv6Address();
        std::memcpy(&ipv6.sin6_addr, &bytes, sizeof bytes);
        ipv6.sin6_scope_id = address.scopeId().toUInt();
        bound = reinterpret_cast<const sockaddr*>(&ipv6);
    }
    std::vector<MHD_OptionItem> tls;
    if (!m_tlsCertificate.isEmpty()) {
        flags |= MHD_USE_TLS;
        tls.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m_tlsCertificate.constData())});
        tls.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m_tlsKey.constData())});
    }
    tls.push_back({MHD_OPTION_END, 0, nullptr});

    // The engine's own idle limit is in whole seconds: the server's timer cuts off sooner where it is shorter.
    const auto idleSeconds =
        static_cast<unsigned int>(std::max<qint64>(1, (m_limits.idleTimeout.count() + 999) / 1000));
    m_daemon = MHD_start_daemon(
        flags, port, nullptr, nullptr, &Engine::request, this, MHD_OPTION_SOCK_ADDR, bound, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned int>(m_limits.maxConnections + kRoomBeyondTheLimit), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned int>(m_limits.maxPerAddress), MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(m_limits.maxHeadBytes + kConnectionMemoryBesidesHead),
        MHD_OPTION_URI_LOG_CALLBACK, &Engine::requestLine, this, MHD_OPTION_NOTIFY_COMPLETED, &Engine::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Engine::connection, this, MHD_OPTION_ARRAY, tls.data(), MHD_OPTION_END);
    if (!m_daemon)
        return 0;
    const quint16 chosen = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    m_engineEvents = std::make_unique<QSocketNotifier>(
        MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd, QSocketNotifier::Read);
    connect(m_engineEvents.get(), &QSocketNotifier::activated, this, &SiteServer::drive);
    drive();
    return chosen;
}

void SiteServer::drive() {
    if (!m_daemon)
        return;
    MHD_run(m_daemon);
    // The receipts stored in a turn of the engine are committed together, with one flush to the disk, and the
    // turn's replies go out after it. Sending them reads what came meanwhile, which may make another turn; a
    // few at most here, so that timers and finished password checks are not held up (a resumed connection
    // wakes the engine again).
    for (int turn = 1; m_database.inBatch(); ++turn) {
        commitTurn();
        if (turn == kTurnsPerDrive)
            break;
        MHD_run(m_daemon);
    }
    MHD_UNSIGNED_LONG_LONG wait = 0;
    if (MHD_get_timeout(m_daemon, &wait) == MHD_YES)
        m_engineTimer.start(static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(wait, 3600 * 1000)));
    else
        m_engineTimer.stop();
}

void SiteServer::linger(int socket) {
    if (m_stopping) {
        ::close(socket);
        return;
    }
    auto lingering = std::make_unique<Lingering>();
    lingering->readable = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    const auto finish = [this, socket] {
        ::close(socket);
        m_lingering.erase(socket);
    };
    connect(lingering->readable.get(), &QSocketNotifier::activated, this, [this, socket, finish] {
        Lingering& state = *m_lingering.at(socket);
        char scratch[16 * 1024];
        for (;;) {
            const ssize_t got = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got > 0 && (state.dropped += got) <= kMaxDroppedBytes)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            finish(); // the client closed, the connection failed, or it sent too much
            return;
        }
    });
    lingering->end.setSingleShot(true);
    connect(&lingering->end, &QTimer::timeout, this, finish);
    lingering->end.start(m_limits.lingerAfterRefusal);
    m_lingering[socket] = std::move(lingering);
}

void SiteServer::makeRoomFor(Connection& arrived) {
    // The oldest of the connections waiting for a head, and of those idle between requests.
    Connection* oldestAwaiting = nullptr;
    Connection* oldestIdle = nullptr;
    int awaiting = 0;
    int open = 0;
    for (const auto& [handle, connection] : m_connections) {
        if (connection->dropped)
            continue;
        ++open;
        if (connection->awaitingHead) {
            ++awaiting;
            if (connection.get() != &arrived && (!oldestAwaiting || connection->since < oldestAwaiting->since))
                oldestAwaiting = connection.get();
        } else if (!connection->exchange && (!oldestIdle || connection->since < oldestIdle->since)) {
            oldestIdle = connection.get();
        }
    }
    // Slow heads take no more than their share, the newest of them staying; when every place is taken, one
    // waiting for its head goes first, then one idle the longest, and only with neither the new one itself.
    if (awaiting > m_limits.maxAwaitingHead() && oldestAwaiting) {
        drop(*oldestAwaiting);
        --open;
    }
    if (open > m_limits.maxConnections)
        drop(oldestAwaiting && !oldestAwaiting->dropped ? *oldestAwaiting : oldestIdle ? *oldestIdle : arrived);
}

void SiteServer::drop(Connection& connection) {
    connection.dropped = true;
    connection.deadline.stop();
    ::shutdown(connection.socket, SHUT_RDWR);
}

void SiteServer::cutOff(Connection& connection) {
    // The engine finds the socket shut on its next turn and closes the connection as it closes any other.
    // The engine stops reading a head that fills its memory, and does not always refuse it: bytes still
    // waiting on the socket when the request's time is up mean the head was too large for it.
    int waiting = 0;
    if (connection.exchange && !connection.exchange->headRead && ::ioctl(connection.socket, FIONREAD, &waiting) == 0 &&
        waiting > 0) {
        writeDirectly(connection, *connection.exchange, replyFor(Refusals::headTooLarge()));
        ::shutdown(connection.socket, SHUT_WR);
        return;
    }
    // A body that stopped coming (a chunk announced larger than anything that follows, or a client that
    // stalled) is answered before the connection goes, as nothing of the connection is waiting to be written.
    if (const Exchange* exchange = connection.exchange.get();
        exchange && exchange->headRead && !exchange->signIn && !exchange->reply && exchange->status == 0)
        writeDirectly(connection, *connection.exchange, replyFor(Refusals::requestTimedOut()));
    ::shutdown(connection.socket, SHUT_RDWR);
}

void SiteServer::readHead(MHD_Connection* handle, Exchange& exchange, const char* method, const char* version) {
    Request& request = exchange.request;
    request.method = method;
    if (const auto found = m_connections.find(handle); found != m_connections.end())
        request.peer = found->second->peer;
    const QUrl url = QUrl::fromEncoded(exchange.target);
    exchange.loggedPath = url.path(QUrl::FullyEncoded);
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);
    request.headers = RequestHead::read(handle, method, version, m_limits);
}

int SiteServer::onRequest(MHD_Connection* handle, Exchange& exchange, const char* upload, size_t* uploadSize) {
    if (*uploadSize > 0) {
        const auto size = static_cast<qsizetype>(*uploadSize);
        *uploadSize = 0;
        if (exchange.request.body.size() + size > m_limits.maxBodyBytes) {
            refuseMidBody(handle, exchange, replyFor(Refusals::tooLarge(m_limits.maxBodyBytes)));
            return MHD_NO;
        }
        exchange.request.body.append(upload, size);
        return MHD_YES;
    }
    if (exchange.reply)
        return exchange.clientGone ? MHD_NO : queueReply(handle, exchange, *exchange.reply);
    if (m_stopping)
        return MHD_NO;
    const Request& request = exchange.request;
    if (request.method == "POST" && request.path == QLatin1String("/aut/app/auth/login")) {
        Reply reply;
        if (startSignIn(handle, exchange, reply))
            return MHD_YES;
        return queueReply(handle, exchange, reply);
    }
    const Handler handler = route(request.method, request.path);
    Reply reply = answer(request, [&] { return (this->*handler)(request); });
    // Receipts of this turn wait for their commit, and so does every reply meanwhile: it may tell of them.
    if (m_database.inBatch()) {
        exchange.reply = std::move(reply);
        MHD_suspend_connection(handle);
        m_awaitingCommit.emplace_back(handle, &exchange);
        return MHD_YES;
    }
    return queueReply(handle, exchange, reply);
}

void SiteServer::commitTurn() {
    std::optional<Reply> failure;
    try {
        m_database.commitBatch();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("request failed: ") + QString::fromUtf8(error.what()));
        failure = replyFor(Refusals::internalError());
    }
    // The engine calls each request's handler again, which queues its reply.
    for (const auto& [handle, exchange] : m_awaitingCommit) {
        if (failure && exchange->reply && exchange->reply->status < 300)
            exchange->reply = failure;
        MHD_resume_connection(handle);
    }
    m_awaitingCommit.clear();
}

void SiteServer::refuseMidBody(MHD_Connection* handle, Exchange& exchange, const Reply& reply) {
    // The engine takes a reply only before a body or after it, never while one is coming in (here, a body
    // without a length that went past the limit). The refusal goes out directly; the engine then closes the
    // connection, and what the client still sends is dropped while it lingers.
    if (const auto found = m_connections.find(handle); found != m_connections.end())
        writeDirectly(*found->second, exchange, reply);
}

void SiteServer::writeDirectly(Connection& connection, Exchange& exchange, const Reply& reply) {
    // Nothing of the connection is pending to be written (a connection's requests are answered one after the
    // other, and this one has no reply yet), so the refusal goes out on the socket, or its TLS session, as it
    // is.
    const QByteArray body = QByteArray::fromStdString(reply.body.dump());
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                       MHD_get_reason_phrase_for(static_cast<unsigned int>(reply.status)) +
                       "\r\nConnection: close\r\nContent-Type: " + kJsonType +
                       "\r\nCache-Control: no-store\r\nContent-Length: " + QByteArray::number(body.size()) +
                       "\r\n\r\n" + body;
    if (!m_tlsCertificate.isEmpty()) {
        auto* session = static_cast<gnutls_session_t>(const_cast<void*>(
            MHD_get_connection_info(connection.handle, MHD_CONNECTION_INFO_GNUTLS_SESSION)->tls_session));
        if (session)
            gnutls_record_send(session, bytes.constData(), static_cast<size_t>(bytes.size()));
    } else {
        ::send(connection.socket, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    }
    exchange.status = reply.status;
    connection.deadline.stop();
    if (connection.lingerSocket < 0)
        connection.lingerSocket = ::fcntl(connection.socket, F_DUPFD_CLOEXEC, 0);
}

int SiteServer::queueReply(MHD_Connection* handle, Exchange& exchange, const Reply& reply, bool close) {
    std::string body = reply.body.dump();
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", kJsonType.constData());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    // A refusal before the body was read: what the client still sends is not read as a next request, but it
    // is read (and dropped) for a little while after the engine closed the connection: a client that uploads
    // its body before it reads would otherwise get a reset in place of the reply.
    if (close) {
        MHD_add_response_header(response, "Connection", "close");
        if (const auto found = m_connections.find(handle);
            found != m_connections.end() && found->second->lingerSocket < 0)
            found->second->lingerSocket = ::fcntl(found->second->socket, F_DUPFD_CLOEXEC, 0);
    }
    exchange.status = reply.status;
    exchange.reply.reset();
    const MHD_Result queued = MHD_queue_response(handle, static_cast<unsigned int>(reply.status), response);
    MHD_destroy_response(response);
    if (const auto found = m_connections.find(handle); found != m_connections.end())
        found->second->deadline.stop(); // the reply goes out within the engine's idle limit
    return queued;
}

void SiteServer::allowHost(const QString& name) {
    m_allowedHosts.insert(name.toLower());
}

bool SiteServer::useTls(const QString& certificateFile, const QString& keyFile, QString& problem) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        problem = QStringLiteral("this libmicrohttpd has no TLS support");
        return false;
    }
    QFile certificateText(certificateFile);
    QFile keyText(keyFile);
    if (!certificateText.open(QIODevice::ReadOnly) || !keyText.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot read %1 or %2").arg(certificateFile, keyFile);
        return false;
    }
    const QByteArray certificateBytes = certificateText.readAll();
    const QByteArray keyBytes = keyText.readAll();
    // Read here as well as by the engine, so that a wrong file is named before the server starts.
    const bool certificateOk = !QSslCertificate::fromData(certificateBytes, QSsl::Pem).isEmpty();
    const bool keyOk =
        !QSslKey(keyBytes, QSsl::Rsa, QSsl::Pem).isNull() || !QSslKey(keyBytes, QSsl::Ec, QSsl::Pem).isNull();
    if (!certificateOk || !keyOk) {
        problem = QStringLiteral("%1 holds no PEM certificate, or %2 no PEM private key (RSA or EC)")
                      .arg(certificateFile, keyFile);
        return false;
    }
    m_tlsCertificate = certificateBytes;
    m_tlsKey = keyBytes;
    return true;
}

void SiteServer::logRequest(const Exchange& exchange, const QString& outcome) const {
    logLine(
        exchange.started.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + QString::fromLatin1(exchange.request.method) +
        QLatin1Char(' ') + exchange.loggedPath + QLatin1Char(' ') + outcome + QLatin1Char(' ') +
        QString::number(static_cast<double>(exchange.elapsed.nsecsElapsed()) / 1e6, 'f', 1) + QStringLiteral(" ms"));
}

bool SiteServer::startSignIn(MHD_Connection* handle, Exchange& exchange, Reply& reply) {
    std::optional<SignInCheck> check = admitSignIn(exchange.request, reply);
    if (!check)
        return false;
    auto signIn = std::make_unique<PendingSignIn>(PendingSignIn{handle, &exchange, std::move(*check)});

    // Argon2id takes a good part of a second of one core: it runs on the pool, and every other connection goes
    // on being served meanwhile. Nothing more is read from this one until its reply is queued. The database
    // stays on this thread.
    const quint64 id = ++m_lastSignIn;
    const QByteArray storedHash = signIn->check.user ? signIn->check.user->passwordHash : QByteArray();
    const QByteArray password = signIn->check.password;
    exchange.signIn = true;
    ++m_checksPerAddress[signIn->check.address];
    m_signIns.emplace(id, std::move(signIn));
    MHD_suspend_connection(handle);
    m_passwordChecks.start([this, id, storedHash, password] {
        bool matches = false;
        if (storedHash.isEmpty())
            Credentials::spendVerificationTime(password);
        else
            matches = Credentials::verifyPassword(storedHash, password);
        QMetaObject::invokeMethod(
            this, [this, id, matches] { finishSignIn(id, matches); }, Qt::QueuedConnection);
    });
    return true;
}

void SiteServer::finishSignIn(quint64 id, bool passwordMatches) {
    const auto found = m_signIns.find(id);
    if (found == m_signIns.end())
        return;
    const std::unique_ptr<PendingSignIn> signIn = std::move(found->second);
    m_signIns.erase(found);
    if (const auto counted = m_checksPerAddress.find(signIn->check.address); --*counted <= 0)
        m_checksPerAddress.erase(counted);

    signIn->exchange->reply = signInOutcome(signIn->check, passwordMatches);
    // The engine does not watch a suspended connection: whether the client left meanwhile is read here.
    if (const auto connection = m_connections.find(signIn->handle); connection != m_connections.end()) {
        char next = 0;
        const ssize_t peeked = ::recv(connection->second->socket, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        signIn->exchange->clientGone = peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // The engine calls the request's handler again, which queues the reply (or closes a connection whose
    // client is gone).
    MHD_resume_connection(signIn->handle);
    drive();
}
