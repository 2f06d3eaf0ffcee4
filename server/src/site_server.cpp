#include "site_server.h"

#include "credentials.h"
#include "platform/log.h"
#include "receipt_body.h"
#include "site_database.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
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
#include <limits>
#include <microhttpd.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kAccessTokenLength = 43;
const QByteArray kJsonType = QByteArrayLiteral("application/json");
const QByteArray kSessionCookie = QByteArrayLiteral("sid");
const QString kPageKey = QStringLiteral("offset[page]");
const QString kLimitKey = QStringLiteral("offset[limit]");
// Room in a connection's memory beyond its head: the reply's head and the engine's own bookkeeping.
constexpr qsizetype kConnectionMemoryBesidesHead = 4 * 1024;
// How much a refused client may go on sending before the connection is cut.
constexpr qint64 kMaxDroppedBytes = 16 * 1024 * 1024;
// Retry-After of a sign-in turned away because too many checks are under way.
constexpr qint64 kBusyRetrySeconds = 1;
// Turns of the engine, each with its commit, in one call of drive().
constexpr int kTurnsPerDrive = 4;
// Connections the engine takes beyond ConnectionLimits::maxConnections, so that the server sees one that
// comes when all places are taken and can free a place for it (SiteServer::makeRoomFor).
constexpr int kRoomBeyondTheLimit = 1;

// A request the server turns down: the status and the error body {"code", "message"}. The messages are
// for the operator, in Mongolian.
struct Refusal {
    int status;
    QString code;
    QString message;
    qint64 retryAfterSeconds = 0; // sent as Retry-After when above 0
};

Refusal tooManySignIns(qint64 seconds) {
    return {429, QStringLiteral("too_many_attempts"),
            QStringLiteral("Нэвтрэх оролдлого хэт олон байна. %1 секундын дараа дахин оролдоно уу.").arg(seconds),
            seconds};
}

Refusal badCredentials() {
    return {401, QStringLiteral("invalid_credentials"), QStringLiteral("Нэвтрэх нэр эсвэл нууц үг буруу байна.")};
}

Refusal notSignedIn() {
    return {401, QStringLiteral("unauthorized"), QStringLiteral("Нэвтрээгүй байна. Дахин нэвтэрнэ үү.")};
}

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
    return {400, QStringLiteral("invalid_field"), quoted + QStringLiteral(" талбарын утга буруу байна.")};
}

Refusal badQuery(const QString& key, const QString& allowed) {
    return {400, QStringLiteral("invalid_query"),
            QLatin1Char('"') + key + QStringLiteral("\" нь ") + allowed + QStringLiteral(" бүхэл тоо байх ёстой.")};
}

// A head that programs could read in more than one way.
Refusal malformedRequest() {
    return {400, QStringLiteral("bad_request"), QStringLiteral("Хүсэлтийн бүтэц буруу байна.")};
}

Refusal tooLarge() {
    return {413, QStringLiteral("payload_too_large"), QStringLiteral("Хүсэлт хэт том байна (64 KiB-аас ихгүй).")};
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

Json errorBody(const Refusal& refusal) {
    Json body;
    body["code"] = refusal.code.toStdString();
    body["message"] = refusal.message.toStdString();
    return body;
}

bool isJsonType(const QByteArray& contentType) {
    return contentType.split(';').constFirst().trimmed().toLower() == "application/json";
}

// The host part of a Host header: without its port, an IPv6 address without its brackets.
QString hostOf(const QByteArray& header) {
    QString host = QString::fromLatin1(header.trimmed()).toLower();
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype end = host.indexOf(QLatin1Char(']'));
        return end > 0 ? host.mid(1, end - 1) : host;
    }
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    return colon >= 0 ? host.left(colon) : host;
}

// The query's value under `key`: none when absent, a refusal when given twice or not a whole number in
// [minimum, maximum].
std::optional<qint64> queryNumber(const QUrlQuery& query, const QString& key, qint64 minimum, qint64 maximum,
                                  const QString& allowed) {
    std::optional<QString> found;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != key)
            continue;
        if (found)
            throw badQuery(key, allowed);
        found = value;
    }
    if (!found)
        return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(*found).hasMatch())
        throw badQuery(key, allowed);
    const qint64 number = found->toLongLong();
    if (number < minimum || number > maximum)
        throw badQuery(key, allowed);
    return number;
}

QString textMember(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end())
        throw bodyProblem(QStringLiteral("missing_field"), QString::fromLatin1(key));
    if (!found->is_string())
        throw bodyProblem(QStringLiteral("invalid_field"), QString::fromLatin1(key));
    return QString::fromStdString(found->get<std::string>());
}

QHostAddress addressOf(const sockaddr* address) {
    return address ? QHostAddress(address) : QHostAddress();
}

} // namespace

struct SiteServer::Reply {
    int status = 200;
    nlohmann::ordered_json body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// What the handlers read of a request.
struct SiteServer::Request {
    QByteArray method;
    QString path; // decoded
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order they came, each as often as it came
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const char* name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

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
    QString address;
    SignInThrottle::Charge charge;
    std::optional<SiteUser> user;
};

namespace {

// The texts of a request's head as the engine gives them back, in the order they came: the request line
// (from the method to the end of the version), then each header (from its name to the end of its value).
// The engine splits the head where it was read, so what lies between one text and the next is the line's end:
// every line must end in CR LF, and the head in an empty line. A bare LF (which some programs take for a line
// end and others not) or anything else leaves another count of bytes there.
using HeadTexts = std::vector<std::pair<const char*, const char*>>;

bool linesEndInCrLf(const char* head, size_t headSize, const HeadTexts& texts) {
    const char* const end = head + headSize;
    const char* cursor = head;
    for (const auto& [from, to] : texts) {
        if (from < cursor || to < from || to > end)
            return false;
        if (cursor != head && from - cursor != 2)
            return false;
        cursor = to;
    }
    return end - cursor == 4;
}

struct HeadReading {
    QList<QPair<QByteArray, QByteArray>>* headers;
    HeadTexts* texts;
};

MHD_Result collectHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
    auto* reading = static_cast<HeadReading*>(context);
    const char* valueEnd = value ? value + std::strlen(value) : key + std::strlen(key);
    reading->headers->append({QByteArray(key), QByteArray(value ? value : "")});
    reading->texts->emplace_back(key, valueEnd);
    return MHD_YES;
}

} // namespace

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
        writeDirectly(connection, *connection.exchange, settle([]() -> Reply { throw headTooLarge(); }));
        ::shutdown(connection.socket, SHUT_WR);
        return;
    }
    // A body that stopped coming (a chunk announced larger than anything that follows, or a client that
    // stalled) is answered before the connection goes, as nothing of the connection is waiting to be written.
    if (const Exchange* exchange = connection.exchange.get();
        exchange && exchange->headRead && !exchange->signIn && !exchange->reply && exchange->status == 0)
        writeDirectly(connection, *connection.exchange, settle([]() -> Reply { throw requestTimedOut(); }));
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

    HeadTexts texts{{method, version + std::strlen(version)}};
    HeadReading reading{&request.headers, &texts};
    MHD_get_connection_values(handle, MHD_HEADER_KIND, &collectHeader, &reading);
    const size_t headSize = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE)->header_size;
    if (headSize > static_cast<size_t>(m_limits.maxHeadBytes))
        throw headTooLarge();
    if (!linesEndInCrLf(method, headSize, texts))
        throw malformedRequest();

    int lengths = 0;
    int encodings = 0;
    QByteArray length;
    QByteArray encoding;
    for (const auto& [name, value] : request.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            ++lengths;
            length = value.trimmed();
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            ++encodings;
            encoding = value.trimmed().toLower();
        }
    }
    // One way to tell where the body ends, or the engine and a program in front of it could disagree.
    if (lengths > 1 || encodings > 1 || (lengths == 1 && encodings == 1) || (encodings == 1 && encoding != "chunked"))
        throw malformedRequest();
    if (lengths == 1) {
        bool ok = false;
        if (const qint64 announced = length.toLongLong(&ok); !ok || announced > m_limits.maxBodyBytes)
            throw tooLarge();
    }
}

int SiteServer::onRequest(MHD_Connection* handle, Exchange& exchange, const char* upload, size_t* uploadSize) {
    if (*uploadSize > 0) {
        const auto size = static_cast<qsizetype>(*uploadSize);
        *uploadSize = 0;
        if (exchange.request.body.size() + size > m_limits.maxBodyBytes) {
            refuseMidBody(handle, exchange, settle([]() -> Reply { throw tooLarge(); }));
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
        failure = settle([]() -> Reply { throw internalError(); });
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

SiteServer::Reply SiteServer::answer(const Request& request, const std::function<Reply()>& handle) {
    return settle([&] {
        if (request.body.size() > kMaxBodyBytes)
            throw tooLarge();
        if (!isAllowedHost(hostOf(request.header("host"))))
            throw unknownHost(); // a page elsewhere that had a name of its own point here (DNS rebinding)
        if (!request.body.isEmpty() && !isJsonType(request.header("content-type")))
            throw notJson();
        return handle();
    });
}

SiteServer::Reply SiteServer::settle(const std::function<Reply()>& handle) {
    const auto refusedWith = [](const Refusal& refusal) {
        Reply reply;
        reply.status = refusal.status;
        reply.body = errorBody(refusal);
        if (refusal.retryAfterSeconds > 0)
            reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(refusal.retryAfterSeconds)});
        return reply;
    };
    try {
        return handle();
    } catch (const Refusal& refusal) {
        return refusedWith(refusal);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("request failed: ") + QString::fromUtf8(error.what()));
        return refusedWith(internalError());
    }
}

SiteServer::Handler SiteServer::route(const QByteArray& method, const QString& path) {
    struct Route {
        const char* method;
        const char* path;
        Handler handler;
    };
    static const Route routes[] = {
        {"GET", "/aut/app/auth/me", &SiteServer::currentUser},
        {"POST", "/aut/app/auth/logout", &SiteServer::logout},
        {"POST", "/sca/api/truck/scale", &SiteServer::storeReceipt},
        {"GET", "/sca/api/truck/receipt", &SiteServer::listReceipts},
    };
    for (const Route& candidate : routes)
        if (method == candidate.method && path == QLatin1String(candidate.path))
            return candidate.handler;
    return &SiteServer::notFound;
}

void SiteServer::logRequest(const Exchange& exchange, const QString& outcome) const {
    logLine(
        exchange.started.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + QString::fromLatin1(exchange.request.method) +
        QLatin1Char(' ') + exchange.loggedPath + QLatin1Char(' ') + outcome + QLatin1Char(' ') +
        QString::number(static_cast<double>(exchange.elapsed.nsecsElapsed()) / 1e6, 'f', 1) + QStringLiteral(" ms"));
}

bool SiteServer::isAllowedHost(const QString& host) const {
    if (host == QLatin1String("localhost") || m_allowedHosts.contains(host))
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    // The address the server listens on, or any of the machine's when it listens on all of them.
    return address == m_listenAddress || (address.isLoopback() && m_listenAddress.isLoopback()) ||
           ((m_listenAddress == QHostAddress::Any || m_listenAddress == QHostAddress::AnyIPv4 ||
             m_listenAddress == QHostAddress::AnyIPv6) &&
            QNetworkInterface::allAddresses().contains(address));
}

bool SiteServer::startSignIn(MHD_Connection* handle, Exchange& exchange, Reply& reply) {
    const Request& request = exchange.request;
    std::unique_ptr<PendingSignIn> signIn;
    QByteArray password;
    reply = answer(request, [&] {
        QString duplicateKey;
        const std::optional<Json> parsed = ReceiptBody::parseBody(request.body, duplicateKey);
        if (!duplicateKey.isEmpty())
            throw bodyProblem(QStringLiteral("duplicate_key"), duplicateKey);
        if (!parsed)
            throw bodyProblem(QStringLiteral("invalid_json"), {});
        const Json& body = *parsed;
        if (!body.is_object())
            throw bodyProblem(QStringLiteral("invalid_body"), {});
        // The terminal sends the user name the operator typed under "email".
        const QString name = textMember(body, "email");
        password = textMember(body, "password").toUtf8();

        // Guessing is slowed down per user name and client address, per address and, for addresses its user
        // did not sign in from before, per name: a handful of wrong passwords a minute.
        const QDateTime moment = now();
        const QString address = request.peer.toString();
        std::optional<SiteUser> user = m_database.findUser(name);
        const bool knownAddress = user && m_database.isKnownAddress(user->id, address);
        if (const qint64 wait = m_signInThrottle.waitFor(name, address, knownAddress, moment); wait > 0)
            throw tooManySignIns(wait);
        // Each check holds a thread and 64 MiB for a good part of a second: one address cannot queue up more
        // than a few of them, nor everyone together more than the pool works off in a few seconds.
        if (m_checksPerAddress.value(address) >= kMaxChecksPerAddress ||
            m_signIns.size() >= static_cast<size_t>(kMaxChecksInAll))
            throw tooManySignIns(kBusyRetrySeconds);
        signIn.reset(new PendingSignIn{handle, &exchange, address, m_signInThrottle.charge(name, address, moment),
                                       std::move(user)});
        return Reply{};
    });
    if (!signIn)
        return false;

    // Argon2id takes a good part of a second of one core: it runs on the pool, and every other connection goes
    // on being served meanwhile. Nothing more is read from this one until its reply is queued. The database
    // stays on this thread.
    const quint64 id = ++m_lastSignIn;
    const QByteArray storedHash = signIn->user ? signIn->user->passwordHash : QByteArray();
    exchange.signIn = true;
    ++m_checksPerAddress[signIn->address];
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
    if (const auto counted = m_checksPerAddress.find(signIn->address); --*counted <= 0)
        m_checksPerAddress.erase(counted);

    signIn->exchange->reply = settle([&] {
        if (!passwordMatches)
            throw badCredentials();
        m_signInThrottle.refund(signIn->charge);
        m_database.rememberAddress(signIn->user->id, signIn->address, now());
        return openSession(*signIn->user);
    });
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

SiteServer::Reply SiteServer::openSession(const SiteUser& user) {
    const QDateTime moment = now();
    const QString token = Credentials::newAccessToken();
    const QString sessionId = Credentials::newSessionId();
    m_database.removeSessionsExpiredBy(moment);
    m_database.addSession(user.id, Credentials::tokenDigest(token), sessionId, moment,
                          moment.addSecs(m_sessionLifetime.count()));

    Reply reply;
    reply.body["accessToken"] = token.toStdString();
    // The cookie only names the session; the server never takes it in place of the bearer token, so a
    // terminal that signed out (and dropped its token) is not let in by a cookie it kept.
    reply.headers.append({QByteArrayLiteral("Set-Cookie"),
                          kSessionCookie + '=' + sessionId.toLatin1() + "; Path=/; HttpOnly; SameSite=Strict"});
    return reply;
}

namespace {

std::optional<QString> bearerToken(const QByteArray& authorization) {
    const QByteArray header = authorization.trimmed();
    const QByteArray scheme = QByteArrayLiteral("bearer ");
    if (header.size() <= scheme.size() || header.left(scheme.size()).toLower() != scheme)
        return std::nullopt;
    const QByteArray token = header.mid(scheme.size()).trimmed();
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{%1}$").arg(kAccessTokenLength));
    if (!shape.match(QString::fromLatin1(token)).hasMatch())
        return std::nullopt;
    return QString::fromLatin1(token);
}

// The request's Idempotency-Key: a quoted string, or bare, of 1 to 255 visible ASCII characters.
std::optional<QString> idempotencyKey(const QList<QPair<QByteArray, QByteArray>>& headers) {
    QByteArray value;
    bool present = false;
    for (const auto& [name, headerValue] : headers) {
        if (name.compare("idempotency-key", Qt::CaseInsensitive) != 0)
            continue;
        if (present)
            throw badKey();
        present = true;
        value = headerValue.trimmed();
    }
    if (!present)
        return std::nullopt;
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    const bool visible =
        std::all_of(value.cbegin(), value.cend(), [](char c) { return c > ' ' && c < 0x7f && c != '"'; });
    if (value.isEmpty() || value.size() > 255 || !visible)
        throw badKey();
    return QString::fromLatin1(value);
}

} // namespace

SiteUser SiteServer::signedInUser(const Request& request) {
    const std::optional<QString> token = bearerToken(request.header("authorization"));
    if (!token)
        throw notSignedIn();
    const QByteArray digest = Credentials::tokenDigest(*token);
    const std::optional<SiteSession> session = m_database.findSession(digest);
    if (!session)
        throw notSignedIn();
    if (session->expiresAt <= now()) {
        m_database.removeSession(digest);
        throw sessionExpired();
    }
    std::optional<SiteUser> user = m_database.findUser(session->userId);
    if (!user)
        throw notSignedIn();
    return *user;
}

SiteServer::Reply SiteServer::logout(const Request& request) {
    // Signing out twice, or with a token that ran out, leaves the same state: no session for it.
    if (const std::optional<QString> token = bearerToken(request.header("authorization")))
        m_database.removeSession(Credentials::tokenDigest(*token));
    return Reply{};
}

SiteServer::Reply SiteServer::currentUser(const Request& request) {
    const SiteUser user = signedInUser(request);
    Reply reply;
    reply.body["id"] = QString::number(user.id).toStdString();
    reply.body["email"] = user.name.toStdString();
    reply.body["username"] = user.name.toStdString();
    return reply;
}

SiteServer::Reply SiteServer::storeReceipt(const Request& request) {
    const SiteUser user = signedInUser(request);
    const std::optional<QString> key = idempotencyKey(request.headers);
    std::optional<ReceiptKey> named;
    if (key) {
        named = ReceiptKey{*key, QCryptographicHash::hash(request.body, QCryptographicHash::Sha256)};
        // The same send again (its reply was lost): the receipt stored the first time, nothing new.
        if (const std::optional<KeyedReceipt> earlier = m_database.receiptByKey(user.id, *key)) {
            if (earlier->bodyDigest != named->bodyDigest)
                throw keyReused();
            Reply reply;
            reply.body = ReceiptBody::write(earlier->receipt);
            return reply;
        }
    }
    const ReceiptBodyReading reading = ReceiptBody::read(request.body);
    if (!reading.ok())
        throw bodyProblem(reading.problemCode, reading.problemField);
    // Another server on the same database may have stored the same key in the meantime: then its receipt
    // is the answer, as above.
    m_database.beginBatch();
    const KeyedReceipt stored = m_database.addReceipt(*reading.fields, user.id, now(), named);
    if (named && stored.bodyDigest != named->bodyDigest)
        throw keyReused();
    Reply reply;
    reply.body = ReceiptBody::write(stored.receipt);
    return reply;
}

SiteServer::Reply SiteServer::listReceipts(const Request& request) {
    signedInUser(request);
    const QUrlQuery& query = request.query;
    const qint64 limit = queryNumber(query, kLimitKey, 1, kMaxPageLimit, QStringLiteral("1-ээс 100 хүртэлх"))
                             .value_or(kDefaultPageLimit);
    // Any page whose first row fits a signed 64-bit offset is a page (past the end it is empty).
    const qint64 maxPage = std::numeric_limits<qint64>::max() / kMaxPageLimit;
    const qint64 page = queryNumber(query, kPageKey, 1, maxPage, QStringLiteral("1-ээс эхэлсэн")).value_or(1);

    Reply reply;
    Json rows = Json::array();
    for (const StoredReceipt& receipt : m_database.receipts((page - 1) * limit, limit))
        rows.push_back(ReceiptBody::write(receipt));
    reply.body["rows"] = std::move(rows);
    reply.body["count"] = static_cast<std::int64_t>(m_database.receiptCount());
    return reply;
}

SiteServer::Reply SiteServer::notFound(const Request&) {
    throw noSuchPath();
}
