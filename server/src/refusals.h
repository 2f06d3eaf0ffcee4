#pragma once

#include "site_exchange.h"

#include <QString>
#include <QtGlobal>
#include <functional>

// A request the server turns down: the status and the error body {"code", "message"}. The messages are
// for the operator, in Mongolian. Thrown by the checks and the endpoints; settle() makes it the reply.
struct Refusal {
    int status;
    QString code;
    QString message;
    qint64 retryAfterSeconds = 0; // sent as Retry-After when above 0
};

namespace Refusals {

Refusal tooManySignIns(qint64 seconds);
Refusal badCredentials();
Refusal notSignedIn();
Refusal sessionExpired();
// A body's problem as ReceiptBody reads it ("invalid_json", "missing_field", ...), naming `field`.
Refusal bodyProblem(const QString& code, const QString& field);
Refusal badQuery(const QString& key, const QString& allowed);
// A head that programs could read in more than one way.
Refusal malformedRequest();
Refusal tooLarge(qsizetype maxBodyBytes);
Refusal requestTimedOut();
Refusal headTooLarge();
Refusal notJson();
Refusal unknownHost();
Refusal keyReused();
Refusal badKey();
Refusal noSuchPath();
Refusal internalError();

} // namespace Refusals

// The reply that tells of `refusal`.
SiteReply replyFor(const Refusal& refusal);
// What `handle` returns, or the reply for the refusal or error it throws (an error is logged, and answered
// 500).
SiteReply settle(const std::function<SiteReply()>& handle);
