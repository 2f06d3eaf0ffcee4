#pragma once

#include "models/receipt.h"
#include "models/result.h"
#include "parts/json.h"
#include "utils/error_dialog.h"

#include <QCoroTask>
#include <QString>

class HttpRequest;

// The truck-weighing endpoints, through the request object for the server's address followed by "/sca/api"
// (pathOnServer). Nothing is caught here.
class TruckApi final {
public:
    static inline const QString pathOnServer = QStringLiteral("/sca/api");

    explicit TruckApi(HttpRequest& http) : m_http(http) {}

    // POST "/truck/scale" with `body` (the weighing's request body); gives the reply read as a Receipt.
    // A non-empty `idempotencyKey` goes with it as the Idempotency-Key header: a server that has stored a
    // body under that key answers with that receipt and stores nothing new.
    QCoro::Task<Receipt> scale(Json body, QString idempotencyKey = {}, ErrorDialog dialog = ErrorDialog::shown);
    // The same send of a receipt kept for later, quietly (no error dialog); gives the stored receipt's "_id".
    // Only a reply that holds one shows the server took the receipt: any other reply, a 2xx included (a
    // captive portal's page, a proxy's answer, an empty body), throws TypeFailure.
    QCoro::Task<QString> resend(Json body, QString idempotencyKey);
    // GET "/truck/receipt" with the query of `arguments`; gives the reply read as a page of receipts.
    QCoro::Task<Result> scaleList(ResultArguments arguments);

    HttpRequest& http() const { return m_http; }

private:
    HttpRequest& m_http;
};
