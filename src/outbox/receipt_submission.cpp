#include "outbox/receipt_submission.h"

#include "api/truck_api.h"
#include "outbox/outbox_policy.h"
#include "outbox/outbox_sender.h"
#include "platform/log.h"
#include "utils/http_handler.h"

#include <QPointer>
#include <QUuid>
#include <nlohmann/json.hpp>

ReceiptSubmission::ReceiptSubmission(TruckApi& truck, OutboxSender& outbox, QObject* parent)
    : QObject(parent), m_truck(truck), m_outbox(outbox) {}

bool ReceiptSubmission::repeatsLastStored(const Json& body) const {
    return !m_lastStoredBody.isEmpty() && JsonText::dump(body).toUtf8() == m_lastStoredBody;
}

QCoro::Task<> ReceiptSubmission::send(Json body, QString userName) {
    ++m_sendsUnderWay;
    Q_EMIT sendsChanged();
    const QPointer<ReceiptSubmission> self(this);
    // Every attempt of this confirmation carries one key, so the server stores it once however often it
    // is sent.
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray bodyText = JsonText::dump(body).toUtf8();
    OutboxSender& outbox = m_outbox;
    Outcome outcome = Outcome::failed;
    std::optional<Receipt> receipt;
    std::optional<QString> message;
    try {
        receipt = co_await m_truck.scale(body, key, ErrorDialog::quiet);
        outcome = Outcome::stored;
    } catch (const std::exception& error) {
        logLine(QString::fromUtf8(error.what()));
        // No answer, or one the server may get over: the receipt goes to the outbox before anything is
        // shown, and is sent when the server is back.
        if (OutboxPolicy::keepsForLater(error)) {
            try {
                outbox.keep(key, body, userName);
                outcome = Outcome::kept;
            } catch (const std::exception& notKept) {
                logLine(QStringLiteral("The receipt could not be kept for later: ") +
                        QString::fromUtf8(notKept.what()));
            }
        }
        if (outcome == Outcome::failed)
            message = failureMessage(error);
    }
    // The page went away meanwhile: nobody is left to tell.
    if (!self)
        co_return;
    if (outcome != Outcome::failed)
        m_lastStoredBody = bodyText;
    switch (outcome) {
    case Outcome::stored:
        Q_EMIT stored(*receipt, userName);
        break;
    case Outcome::kept:
        Q_EMIT kept();
        break;
    case Outcome::failed:
        Q_EMIT failed(message);
        break;
    }
    --m_sendsUnderWay;
    Q_EMIT sendsChanged();
    Q_EMIT ended(outcome);
}

std::optional<QString> ReceiptSubmission::failureMessage(const std::exception& error) {
    if (const auto* failed = dynamic_cast<const HttpHandler*>(&error)) {
        // The server's own message, as the request layer would show it.
        if (failed->message())
            return failed->message();
        if (!failed->statusCode())
            return noConnectionMessage;
    }
    // A reply came but gave no receipt and no message: not JSON, not a receipt, or an error without text.
    return unreadableReplyMessage;
}
