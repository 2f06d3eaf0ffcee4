#pragma once

#include "models/receipt.h"
#include "models/result.h"
#include "parts/json.h"
#include "utils/error_dialog.h"

#include <QCoroTask>
#include <QString>
#include <stdexcept>

class HttpRequest;

// A 2xx reply that is not a stored receipt (a captive portal's or a proxy's page, an empty body, JSON without a
// receipt or with an "_id" that is empty or not a text): whether the server has the receipt is not known.
class NotAStoredReceipt final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The truck-weighing endpoints, through the request object for the server's address followed by "/sca/api"
// (pathOnServer). Nothing is caught here.
class TruckApi final {
public:
    static inline const QString pathOnServer = QStringLiteral("/sca/api");

    explicit TruckApi(HttpRequest& http) : m_http(http) {}

    // POST "/truck/scale" with `body` (the weighing's request body); gives the reply read as a Receipt.
    // A non-empty `idempotencyKey` goes with it as the Idempotency-Key header: a server that has stored a
    // body under that key answers with that receipt and stores nothing new. Only a reply that reads as a stored
    // receipt with an id shows the server took it: any other 2xx throws NotAStoredReceipt.
    QCoro::Task<Receipt> scale(Json body, QString idempotencyKey = {}, ErrorDialog dialog = ErrorDialog::shown);
    // The same send of a receipt kept for later, quietly (no error dialog).
    QCoro::Task<Receipt> resend(Json body, QString idempotencyKey);
    // GET "/truck/receipt" with the query of `arguments`; gives the reply read as a page of receipts.
    QCoro::Task<Result> scaleList(ResultArguments arguments);

    HttpRequest& http() const { return m_http; }

private:
    HttpRequest& m_http;
};
