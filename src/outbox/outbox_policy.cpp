/*
 * Decides what becomes of a weighing whose sending failed, and how long to wait before the next
 * try. One path sorts the failure by its HTTP status into worth keeping or not; a second compares
 * the receipt in a reply with the body that was sent. The third turns a Retry-After value, either
 * seconds or an HTTP date, into a bounded wait, and falls back to the caller's back-off when the
 * value can't be read. Nothing is stored between calls, and the current time is passed in.
 */
#include "outbox/outbox_policy.h"

#include "utils/http_handler.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

constexpr int kSessionEnded = 401;
constexpr int kRequestTimeout = 408;
constexpr int kTooEarly = 425;
constexpr int kTooManyRequests = 429;
constexpr int kBadGateway = 502;
constexpr int kServiceUnavailable = 503;
constexpr int kGatewayTimeout = 504;
// More digits than this are a wait far beyond the cap (and would not fit the arithmetic).
constexpr int kLongestSecondsText = 9;
// RFC 9110: a two-digit year that looks more than 50 years ahead is the one a century earlier.
constexpr int kTwoDigitYearWindow = 50;

const QStringList kMonths = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                             QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                             QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                             QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};

// The three forms of RFC 9110, section 5.6.7, with the day of the month, the month, the year and the time
// as named groups (asctime's padding space is gone once the text is simplified).
const QRegularExpression& imfFixdate() {
    // Built at the first call and then reused, so its address stays the same; httpDate tells the
    // forms apart by that address.
    static const QRegularExpression form(QStringLiteral(
        R"(^[A-Z][a-z]{2}, (?<day>\d{2}) (?<month>[A-Z][a-z]{2}) (?<year>\d{4}) (?<time>\d{2}:\d{2}:\d{2}) GMT$)"));
    return form;
}

const QRegularExpression& rfc850Date() {
    static const QRegularExpression form(QStringLiteral(
        R"(^[A-Z][a-z]+, (?<day>\d{2})-(?<month>[A-Z][a-z]{2})-(?<year>\d{2}) (?<time>\d{2}:\d{2}:\d{2}) GMT$)"));
    return form;
}

const QRegularExpression& asctimeDate() {
    static const QRegularExpression form(QStringLiteral(
        R"(^[A-Z][a-z]{2} (?<month>[A-Z][a-z]{2}) (?<day>\d{1,2}) (?<time>\d{2}:\d{2}:\d{2}) (?<year>\d{4})$)"));
    return form;
}

// A date already past gives a negative wait, which is raised here to the shortest one.
std::chrono::milliseconds clampedWait(std::chrono::milliseconds wait) {
    return std::clamp(wait, OutboxPolicy::shortestServerWait, OutboxPolicy::longestServerWait);
}

} // namespace

// True when the same request may succeed later. A failure that isn't an HttpHandler gives false.
bool OutboxPolicy::keepsForLater(const std::exception& error) {
    const auto* failed = dynamic_cast<const HttpHandler*>(&error);
    if (!failed)
        return false;
    const std::optional<int> status = failed->statusCode();
    // No status counts as worth keeping. A status outside this list, such as 400 or 500, is not
    // kept.
    return !status || *status == kSessionEnded || *status == kBadGateway || *status == kGatewayTimeout ||
           isPassingRefusal(*status);
}

// Compares only the two texts and three weights below. A key absent from the body can't contradict
// the reply, so it counts as equal; a key holding null does not.
bool OutboxPolicy::replyMatches(const Receipt& reply, const Json& body) {
    if (!body.is_object())
        return false;
    const auto sameText = [&body](const char* key, const QString& replied) {
        const auto found = body.find(key);
        return found == body.end() ||
               (found->is_string() && QString::fromStdString(found->get<std::string>()) == replied);
    };
    const auto sameWeight = [&body](const char* key, qint64 replied) {
        const auto found = body.find(key);
        if (found == body.end())
            return true;
        if (found->is_number_integer())
            return found->get<qint64>() == replied;
        if (!found->is_string())
            return false;
        // Weights may be sent as typed digits: "12500" equals a replied 12500, while an empty text
        // fails to convert and so never matches.
        bool isNumber = false;
        const qint64 sent = QString::fromStdString(found->get<std::string>()).toLongLong(&isNumber);
        return isNumber && sent == replied;
    };
    return sameText("receiptNo", reply.receiptNo) && sameText("vehiclePlateNo", reply.vehiclePlateNo) &&
           sameWeight("fullWeight", reply.fullWeight) && sameWeight("unladedWeight", reply.unladedWeight) &&
           sameWeight("totalWeight", reply.totalWeight);
}

// Narrower than keepsForLater, which also accepts 401, 502, 504 and a failure without a status.
bool OutboxPolicy::isPassingRefusal(int status) {
    return status == kRequestTimeout || status == kTooEarly || status == kTooManyRequests ||
           status == kServiceUnavailable;
}

std::optional<std::chrono::milliseconds> OutboxPolicy::serverWait(const QByteArray& retryAfter, const QDateTime& now) {
    const QByteArray text = retryAfter.trimmed();
    // Must come before the digit test, which an empty text would pass and so be read as zero
    // seconds.
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Counts characters, leading zeros included: "120" becomes 120 seconds before clamping,
        // while any ten digits give the longest wait.
        if (text.size() > kLongestSecondsText)
            return longestServerWait;
        return clampedWait(std::chrono::seconds(text.toLongLong()));
    }
    const QDateTime moment = httpDate(text, now);
    if (!moment.isValid())
        return std::nullopt;
    return clampedWait(std::chrono::milliseconds(now.msecsTo(moment)));
}

std::chrono::milliseconds OutboxPolicy::retryDelay(const QByteArray& retryAfter, const QDateTime& now,
                                                   std::chrono::milliseconds backOff) {
    // The back-off is returned as given, without the bounds put on the server's wait.
    return serverWait(retryAfter, now).value_or(backOff);
}

// Returns an invalid QDateTime for text in none of the three forms or with an impossible date or
// time. The weekday is not checked against the date.
QDateTime OutboxPolicy::httpDate(const QByteArray& text, const QDateTime& now) {
    const QString simplified = QString::fromLatin1(text).simplified();
    QRegularExpressionMatch match;
    bool twoDigitYear = false;
    for (const QRegularExpression* form : {&imfFixdate(), &rfc850Date(), &asctimeDate()}) {
        match = form->match(simplified);
        if (match.hasMatch()) {
            twoDigitYear = form == &rfc850Date();
            break;
        }
    }
    if (!match.hasMatch())
        return {};
    // An unknown month name has index -1 and so becomes 0, which is refused below.
    const int month = int(kMonths.indexOf(match.captured(u"month"))) + 1;
    int year = match.captured(u"year").toInt();
    if (twoDigitYear) {
        const int nowYear = now.toUTC().date().year();
        // With now in 2024, "94" becomes 2094, which is beyond 2074, and so 1994; "30" stays 2030.
        year += nowYear - nowYear % 100;
        if (year > nowYear + kTwoDigitYearWindow)
            year -= 100;
    }
    const QDate date(year, month, match.captured(u"day").toInt());
    const QTime time = QTime::fromString(match.captured(u"time"), QStringLiteral("HH:mm:ss"));
    if (month == 0 || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}
