#include "site_server.h"

#include "credentials.h"
#include "platform/log.h"
#include "receipt_body.h"
#include "site_database.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kAccessTokenLength = 43;
const QByteArray kJsonType = QByteArrayLiteral("application/json");
const QByteArray kSessionCookie = QByteArrayLiteral("sid");
const QString kPageKey = QStringLiteral("offset[page]");
const QString kLimitKey = QStringLiteral("offset[limit]");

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

Refusal tooLarge() {
    return {413, QStringLiteral("payload_too_large"), QStringLiteral("Хүсэлт хэт том байна (64 KiB-аас ихгүй).")};
}

Refusal notJson() {
    return {415, QStringLiteral("unsupported_media_type"),
            QStringLiteral("Хүсэлтийн бие JSON (Content-Type: application/json) байх ёстой.")};
}

Refusal unknownHost() {
    return {421, QStringLiteral("misdirected_request"), QStringLiteral("Энэ серверийн хаяг биш байна.")};
}

QByteArray headerValue(const QHttpServerRequest& request, const char* name) {
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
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

Refusal keyReused() {
    return {422, QStringLiteral("idempotency_key_reused"),
            QStringLiteral("Энэ Idempotency-Key түлхүүрээр өөр баримт илгээгдсэн байна.")};
}

Refusal badKey() {
    return {400, QStringLiteral("invalid_idempotency_key"),
            QStringLiteral("Idempotency-Key толгойн утга буруу байна.")};
}

// The request's Idempotency-Key: a quoted string, or bare, of 1 to 255 visible ASCII characters.
std::optional<QString> idempotencyKey(const QHttpServerRequest& request) {
    QByteArray value;
    bool present = false;
    for (const auto& [name, headerValue] : request.headers()) {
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

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    case QHttpServerRequest::Method::Connect:
        return QStringLiteral("CONNECT");
    case QHttpServerRequest::Method::Trace:
        return QStringLiteral("TRACE");
    default:
        return QStringLiteral("UNKNOWN");
    }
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

std::optional<QString> bearerToken(const QHttpServerRequest& request) {
    const QByteArray header = request.value(QByteArrayLiteral("authorization")).trimmed();
    const QByteArray scheme = QByteArrayLiteral("bearer ");
    if (header.size() <= scheme.size() || header.left(scheme.size()).toLower() != scheme)
        return std::nullopt;
    const QByteArray token = header.mid(scheme.size()).trimmed();
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{%1}$").arg(kAccessTokenLength));
    if (!shape.match(QString::fromLatin1(token)).hasMatch())
        return std::nullopt;
    return QString::fromLatin1(token);
}

QString textMember(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end())
        throw bodyProblem(QStringLiteral("missing_field"), QString::fromLatin1(key));
    if (!found->is_string())
        throw bodyProblem(QStringLiteral("invalid_field"), QString::fromLatin1(key));
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

struct SiteServer::Reply {
    int status = 200;
    nlohmann::ordered_json body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

SiteServer::SiteServer(SiteDatabase& database, QObject* parent)
    : QObject(parent), m_database(database), m_clock([] { return QDateTime::currentDateTimeUtc(); }) {
    // Each check holds 64 MiB (Argon2id's interactive setting) while it runs.
    m_passwordChecks.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kPasswordCheckThreads));
    using Method = QHttpServerRequest::Method;
    m_http.route(QStringLiteral("/aut/app/auth/login"), Method::Post,
                 [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                     login(request, std::move(responder));
                 });
    addRoute("/aut/app/auth/me", Method::Get, &SiteServer::currentUser);
    addRoute("/aut/app/auth/logout", Method::Post, &SiteServer::logout);
    addRoute("/sca/api/truck/scale", Method::Post, &SiteServer::storeReceipt);
    addRoute("/sca/api/truck/receipt", Method::Get, &SiteServer::listReceipts);
    m_http.setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        serve(request, &SiteServer::notFound).write(std::move(responder));
    });
}

SiteServer::~SiteServer() {
    // A check still running would post its result to this server; the sign-ins it belongs to go unanswered.
    m_passwordChecks.waitForDone();
}

quint16 SiteServer::listen(const QHostAddress& address, quint16 port) {
    m_listenAddress = address;
    // The HTTP server reads from sockets this server hands it, each counted and watched by the guard.
    m_guard = std::make_unique<ConnectionGuard>(m_limits);
    QTcpServer* tcp = m_tls ? static_cast<QTcpServer*>(new GuardedSslServer(*m_guard, *m_tls, this))
                            : static_cast<QTcpServer*>(new GuardedTcpServer(*m_guard, this));
    if (!tcp->listen(address, port)) {
        delete tcp;
        return 0;
    }
    m_http.bind(tcp);
    return tcp->serverPort();
}

int SiteServer::openConnections() const {
    return m_guard ? m_guard->connectionCount() : 0;
}

void SiteServer::allowHost(const QString& name) {
    m_allowedHosts.insert(name.toLower());
}

bool SiteServer::useTls(const QString& certificateFile, const QString& keyFile, QString& problem) {
    if (!QSslSocket::supportsSsl()) {
        problem = QStringLiteral("this Qt has no TLS backend");
        return false;
    }
    QFile certificateText(certificateFile);
    QFile keyText(keyFile);
    if (!certificateText.open(QIODevice::ReadOnly) || !keyText.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot read %1 or %2").arg(certificateFile, keyFile);
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certificateText, QSsl::Pem);
    const QByteArray keyBytes = keyText.readAll();
    QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        problem = QStringLiteral("%1 holds no PEM certificate, or %2 no PEM private key (RSA or EC)")
                      .arg(certificateFile, keyFile);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls = configuration;
    return true;
}

void SiteServer::addRoute(const char* path, QHttpServerRequest::Method method, Handler handler) {
    m_http.route(QString::fromLatin1(path), method,
                 [this, handler](const QHttpServerRequest& request) { return serve(request, handler); });
}

SiteServer::RequestLine::RequestLine(const QHttpServerRequest& request)
    : started(QDateTime::currentDateTimeUtc())
    , method(methodName(request.method()))
    , path(request.url().path(QUrl::FullyEncoded)) {
    elapsed.start();
}

SiteServer::Reply SiteServer::answer(const QHttpServerRequest& request, const std::function<Reply()>& handle) {
    return settle([&] {
        if (request.body().size() > kMaxBodyBytes)
            throw tooLarge();
        if (!isAllowedHost(hostOf(headerValue(request, "host"))))
            throw unknownHost(); // a page elsewhere that had a name of its own point here (DNS rebinding)
        if (!request.body().isEmpty() && !isJsonType(headerValue(request, "content-type")))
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

QHttpServerResponse SiteServer::respond(const RequestLine& line, const Reply& reply) {
    QHttpServerResponse response(kJsonType, QByteArray::fromStdString(reply.body.dump()),
                                 static_cast<QHttpServerResponse::StatusCode>(reply.status));
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    for (const auto& [name, value] : reply.headers)
        response.addHeader(name, value);
    logRequest(line, QString::number(reply.status));
    return response;
}

void SiteServer::logRequest(const RequestLine& line, const QString& outcome) {
    // The path stays percent-encoded so that one request is one line; the query is left out.
    logLine(line.started.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line.method + QLatin1Char(' ') + line.path +
            QLatin1Char(' ') + outcome + QLatin1Char(' ') +
            QString::number(static_cast<double>(line.elapsed.nsecsElapsed()) / 1e6, 'f', 1) + QStringLiteral(" ms"));
}

QHttpServerResponse SiteServer::serve(const QHttpServerRequest& request, Handler handler) {
    const RequestLine line(request);
    return respond(line, answer(request, [&] { return (this->*handler)(request); }));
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

qint64 SiteServer::FailedSignIns::waitFor(const QString& key, const QDateTime& now) {
    QList<QDateTime>& times = m_times[key];
    while (!times.isEmpty() && times.constFirst().secsTo(now) >= window)
        times.removeFirst();
    if (times.isEmpty())
        m_times.remove(key);
    if (times.size() < limit)
        return 0;
    return std::max<qint64>(1, window - times.constFirst().secsTo(now));
}

void SiteServer::FailedSignIns::forgetOne(const QString& key) {
    const auto found = m_times.find(key);
    if (found == m_times.end())
        return;
    found->removeLast();
    if (found->isEmpty())
        m_times.erase(found);
}

void SiteServer::FailedSignIns::record(const QString& key, const QDateTime& now) {
    // Many names tried once each must not pile up: what has left the window goes now and then.
    if (m_times.size() > 4096) {
        for (auto it = m_times.begin(); it != m_times.end();)
            it = it->constLast().secsTo(now) >= window ? m_times.erase(it) : std::next(it);
    }
    m_times[key].append(now);
}

// A sign-in whose password is being checked on the worker pool; the reply waits here meanwhile.
struct SiteServer::PendingSignIn {
    RequestLine line;
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    QString byName;
    QString byAddress;
    std::optional<SiteUser> user;
    QByteArray password;
};

void SiteServer::login(const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    const RequestLine line(request);
    std::unique_ptr<PendingSignIn> signIn;
    const Reply refused = answer(request, [&] {
        signIn = startSignIn(request, line, responder);
        return Reply{};
    });
    if (!signIn) {
        respond(line, refused).write(std::move(responder));
        return;
    }

    // Argon2id takes a good part of a second of one core: it runs on the pool, and every other request goes on
    // being answered meanwhile. The database stays on this thread.
    const quint64 id = ++m_lastSignIn;
    const QByteArray storedHash = signIn->user ? signIn->user->passwordHash : QByteArray();
    const QByteArray password = std::exchange(signIn->password, {});
    m_signIns.emplace(id, std::move(signIn));
    m_passwordChecks.start([this, id, storedHash, password] {
        bool matches = false;
        if (storedHash.isEmpty())
            Credentials::spendVerificationTime(password);
        else
            matches = Credentials::verifyPassword(storedHash, password);
        QMetaObject::invokeMethod(
            this, [this, id, matches] { finishSignIn(id, matches); }, Qt::QueuedConnection);
    });
}

std::unique_ptr<SiteServer::PendingSignIn>
SiteServer::startSignIn(const QHttpServerRequest& request, const RequestLine& line, QHttpServerResponder& responder) {
    QString duplicateKey;
    const std::optional<Json> parsed = ReceiptBody::parseBody(request.body(), duplicateKey);
    if (!duplicateKey.isEmpty())
        throw bodyProblem(QStringLiteral("duplicate_key"), duplicateKey);
    if (!parsed)
        throw bodyProblem(QStringLiteral("invalid_json"), {});
    const Json& body = *parsed;
    if (!body.is_object())
        throw bodyProblem(QStringLiteral("invalid_body"), {});
    // The terminal sends the user name the operator typed under "email".
    const QString name = textMember(body, "email");
    QByteArray password = textMember(body, "password").toUtf8();

    // Guessing is slowed down per user name and per client address: a handful of wrong passwords a minute.
    // A check under way counts against its name from the start, so guesses sent side by side cannot pass the
    // limit before the first of them fails; an address is charged as its checks fail (the connection limit
    // bounds how many it can have under way).
    const QDateTime moment = now();
    const QString byName = QStringLiteral("user ") + name;
    const QString byAddress = QStringLiteral("address ") + request.remoteAddress().toString();
    if (const qint64 wait =
            std::max(m_failedSignIns.waitFor(byName, moment), m_failedSignIns.waitFor(byAddress, moment));
        wait > 0)
        throw tooManySignIns(wait);
    m_failedSignIns.record(byName, moment);

    std::optional<SiteUser> user = m_database.findUser(name);
    QTcpSocket* socket = responder.socket();
    return std::unique_ptr<PendingSignIn>(
        new PendingSignIn{line, std::move(responder), socket, byName, byAddress, std::move(user), std::move(password)});
}

void SiteServer::finishSignIn(quint64 id, bool passwordMatches) {
    const auto found = m_signIns.find(id);
    if (found == m_signIns.end())
        return;
    const std::unique_ptr<PendingSignIn> signIn = std::move(found->second);
    m_signIns.erase(found);

    const Reply reply = settle([&] {
        if (!passwordMatches) {
            m_failedSignIns.record(signIn->byAddress, now());
            throw badCredentials();
        }
        m_failedSignIns.forgetOne(signIn->byName);
        return openSession(*signIn->user);
    });
    // The client may have gone, or been cut off by the connection guard, while its password was checked.
    if (!signIn->socket || signIn->socket->state() != QAbstractSocket::ConnectedState) {
        logRequest(signIn->line, QString::number(reply.status) + QStringLiteral(" (client gone)"));
        return;
    }
    respond(signIn->line, reply).write(std::move(signIn->responder));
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

SiteUser SiteServer::signedInUser(const QHttpServerRequest& request) {
    const std::optional<QString> token = bearerToken(request);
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

SiteServer::Reply SiteServer::logout(const QHttpServerRequest& request) {
    // Signing out twice, or with a token that ran out, leaves the same state: no session for it.
    if (const std::optional<QString> token = bearerToken(request))
        m_database.removeSession(Credentials::tokenDigest(*token));
    return Reply{};
}

SiteServer::Reply SiteServer::currentUser(const QHttpServerRequest& request) {
    const SiteUser user = signedInUser(request);
    Reply reply;
    reply.body["id"] = QString::number(user.id).toStdString();
    reply.body["email"] = user.name.toStdString();
    reply.body["username"] = user.name.toStdString();
    return reply;
}

SiteServer::Reply SiteServer::storeReceipt(const QHttpServerRequest& request) {
    const SiteUser user = signedInUser(request);
    const std::optional<QString> key = idempotencyKey(request);
    std::optional<ReceiptKey> named;
    if (key) {
        named = ReceiptKey{*key, QCryptographicHash::hash(request.body(), QCryptographicHash::Sha256)};
        // The same send again (its reply was lost): the receipt stored the first time, nothing new.
        if (const std::optional<KeyedReceipt> earlier = m_database.receiptByKey(user.id, *key)) {
            if (earlier->bodyDigest != named->bodyDigest)
                throw keyReused();
            Reply reply;
            reply.body = ReceiptBody::write(earlier->receipt);
            return reply;
        }
    }
    const ReceiptBodyReading reading = ReceiptBody::read(request.body());
    if (!reading.ok())
        throw bodyProblem(reading.problemCode, reading.problemField);
    Reply reply;
    reply.body = ReceiptBody::write(m_database.addReceipt(*reading.fields, user.id, now(), named));
    return reply;
}

SiteServer::Reply SiteServer::listReceipts(const QHttpServerRequest& request) {
    signedInUser(request);
    const QUrlQuery query = request.query();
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

SiteServer::Reply SiteServer::notFound(const QHttpServerRequest&) {
    throw noSuchPath();
}
