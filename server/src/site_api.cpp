// The site's endpoints: what each request is answered, apart from how it came and how the reply goes.

#include "credentials.h"
#include "parts/json.h"
#include "receipt_body.h"
#include "refusals.h"
#include "request_head.h"
#include "site_database.h"
#include "site_server.h"

#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

constexpr int kAccessTokenLength = 43;
const QByteArray kSessionCookie = QByteArrayLiteral("sid");
const QString kPageKey = QStringLiteral("offset[page]");
const QString kLimitKey = QStringLiteral("offset[limit]");
// Retry-After of a sign-in turned away because too many checks are under way.
constexpr qint64 kBusyRetrySeconds = 1;

// The query's value under `key`: none when absent, a refusal when given twice or not a whole number in
// [minimum, maximum].
std::optional<qint64> queryNumber(const QUrlQuery& query, const QString& key, qint64 minimum, qint64 maximum,
                                  const QString& allowed) {
    std::optional<QString> found;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != key)
            continue;
        if (found)
            throw Refusals::badQuery(key, allowed);
        found = value;
    }
    if (!found)
        return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(*found).hasMatch())
        throw Refusals::badQuery(key, allowed);
    const qint64 number = found->toLongLong();
    if (number < minimum || number > maximum)
        throw Refusals::badQuery(key, allowed);
    return number;
}

QString textMember(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end())
        throw Refusals::bodyProblem(QStringLiteral("missing_field"), QString::fromLatin1(key));
    if (!found->is_string())
        throw Refusals::bodyProblem(QStringLiteral("invalid_field"), QString::fromLatin1(key));
    return QString::fromStdString(found->get<std::string>());
}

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
            throw Refusals::badKey();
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
        throw Refusals::badKey();
    return QString::fromLatin1(value);
}

} // namespace

SiteServer::Reply SiteServer::answer(const Request& request, const std::function<Reply()>& handle) {
    return settle([&] {
        if (!isAllowedHost(RequestHead::hostOf(request.header("host"))))
            throw Refusals::unknownHost(); // a page elsewhere that had a name of its own point here (DNS rebinding)
        if (!request.body.isEmpty() && !RequestHead::isJsonType(request.header("content-type")))
            throw Refusals::notJson();
        return handle();
    });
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

std::optional<SignInCheck> SiteServer::admitSignIn(const Request& request, Reply& refused) {
    std::optional<SignInCheck> admitted;
    refused = answer(request, [&] {
        QString duplicateKey;
        const std::optional<Json> parsed = ReceiptBody::parseBody(request.body, duplicateKey);
        if (!duplicateKey.isEmpty())
            throw Refusals::bodyProblem(QStringLiteral("duplicate_key"), duplicateKey);
        if (!parsed)
            throw Refusals::bodyProblem(QStringLiteral("invalid_json"), {});
        const Json& body = *parsed;
        if (!body.is_object())
            throw Refusals::bodyProblem(QStringLiteral("invalid_body"), {});
        // The terminal sends the user name the operator typed under "email".
        const QString name = textMember(body, "email");
        QByteArray password = textMember(body, "password").toUtf8();

        // Guessing is slowed down per user name and client address, per address and, for addresses its user
        // did not sign in from before, per name: a handful of wrong passwords a minute.
        const QDateTime moment = now();
        const QString address = request.peer.toString();
        std::optional<SiteUser> user = m_database.findUser(name);
        const bool knownAddress = user && m_database.isKnownAddress(user->id, address);
        if (const qint64 wait = m_signInThrottle.waitFor(name, address, knownAddress, moment); wait > 0)
            throw Refusals::tooManySignIns(wait);
        // Each check holds a thread and 64 MiB for a good part of a second: one address cannot queue up more
        // than a few of them, nor everyone together more than the pool works off in a few seconds.
        const int checksInAll = knownAddress ? kMaxChecksInAll : kMaxChecksInAll - kChecksKeptForKnownAddresses;
        if (m_checksPerAddress.value(address) >= kMaxChecksPerAddress ||
            m_signIns.size() >= static_cast<size_t>(checksInAll))
            throw Refusals::tooManySignIns(kBusyRetrySeconds);
        admitted =
            SignInCheck{address, m_signInThrottle.charge(name, address, moment), std::move(user), std::move(password)};
        return Reply{};
    });
    return admitted;
}

SiteServer::Reply SiteServer::signInOutcome(const SignInCheck& check, bool passwordMatches) {
    return settle([&] {
        if (!passwordMatches)
            throw Refusals::badCredentials();
        m_signInThrottle.refund(check.charge);
        m_database.rememberAddress(check.user->id, check.address, now());
        return openSession(*check.user);
    });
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

SiteUser SiteServer::signedInUser(const Request& request) {
    const std::optional<QString> token = bearerToken(request.header("authorization"));
    if (!token)
        throw Refusals::notSignedIn();
    const QByteArray digest = Credentials::tokenDigest(*token);
    const std::optional<SiteSession> session = m_database.findSession(digest);
    if (!session)
        throw Refusals::notSignedIn();
    if (session->expiresAt <= now()) {
        m_database.removeSession(digest);
        throw Refusals::sessionExpired();
    }
    std::optional<SiteUser> user = m_database.findUser(session->userId);
    if (!user)
        throw Refusals::notSignedIn();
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
                throw Refusals::keyReused();
            Reply reply;
            reply.body = ReceiptBody::write(earlier->receipt);
            return reply;
        }
    }
    const ReceiptBodyReading reading = ReceiptBody::read(request.body);
    if (!reading.ok())
        throw Refusals::bodyProblem(reading.problemCode, reading.problemField);
    // Another server on the same database may have stored the same key in the meantime: then its receipt
    // is the answer, as above.
    m_database.beginBatch();
    const KeyedReceipt stored = m_database.addReceipt(*reading.fields, user.id, now(), named);
    if (named && stored.bodyDigest != named->bodyDigest)
        throw Refusals::keyReused();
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
    throw Refusals::noSuchPath();
}
