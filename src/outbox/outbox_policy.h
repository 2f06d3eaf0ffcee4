#pragma once

#include "models/receipt.h"
#include "parts/json.h"

#include <QByteArray>
#include <QDateTime>
#include <chrono>
#include <exception>
#include <optional>

// What a failed send of a receipt means for the receipt: kept for later or shown, waiting or refused, and how
// long to wait before the next try. Pure functions, apart from the sender and the weighing page that use them.
class OutboxPolicy final {
public:
    OutboxPolicy() = delete;

    // A server's Retry-After is followed up to this long; a longer wait is cut to it (a receipt should not sit
    // for hours because of one header).
    static constexpr std::chrono::milliseconds longestServerWait{10 * 60 * 1000};
    // A Retry-After of 0 or of a moment already past waits this long, so a server that keeps saying "now"
    // does not draw a loop of sends.
    static constexpr std::chrono::milliseconds shortestServerWait{1000};

    // The weighing page's send failed in a way the server may get over: no reply, a gateway's 502, 503 or
    // 504, a passing refusal, or a session the server ended (401: it goes once the operator signs in again).
    // The receipt then waits in the outbox instead of being shown as failed.
    static bool keepsForLater(const std::exception& error);
    // Whether the server's stored receipt is the one sent in `body`: its receipt number, plate and three weights
    // are those of the body (each one the body holds; a weight the body gives as a text of digits is that number).
    // A reply of another receipt (a key of another weighing, a server's fault) must not stand for this one.
    static bool replyMatches(const Receipt& reply, const Json& body);
    // 408, 425, 429 and 503: a server or a proxy cannot take the request now and may later. A receipt
    // turned away so keeps waiting; it is not refused.
    static bool isPassingRefusal(int status);
    // The wait a reply's Retry-After asks for at `now` (whole seconds, or an HTTP date), kept between
    // shortestServerWait and longestServerWait; none when the header is empty or neither form.
    static std::optional<std::chrono::milliseconds> serverWait(const QByteArray& retryAfter, const QDateTime& now);
    // How long the sender waits before its next try: what the server asked for, else its own back-off.
    static std::chrono::milliseconds retryDelay(const QByteArray& retryAfter, const QDateTime& now,
                                                std::chrono::milliseconds backOff);
    // An HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37
    // GMT", "Sun Nov  6 08:49:37 1994") as a UTC moment; invalid when the text is none of them. A two-digit
    // year is the latest one with those digits that is not more than 50 years after `now`.
    static QDateTime httpDate(const QByteArray& text, const QDateTime& now);
};
