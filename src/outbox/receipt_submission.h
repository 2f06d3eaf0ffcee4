#pragma once

#include "forms/weight_source.h"
#include "localdb/journal_mark.h"
#include "localdb/vehicles_on_site.h"
#include "models/receipt.h"
#include "parts/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <exception>
#include <optional>

class OutboxSender;
class StoredTares;
class TruckApi;

// Where each weight of a receipt came from, by the body's field key ("fullWeight", "unladedWeight",
// "totalWeight"): the journal records each weight with its source.
using WeightSources = QMap<QString, WeightSource>;

// A second weighing that completes a vehicle on site.
struct OnSiteCompletion {
    VehicleOnSite vehicle;
    // The receipt's unladed weight and where it came from: it becomes the vehicle's stored tare when the bridge
    // measured it (WeightSource::isMeasured, and not typed at the first weighing).
    qint64 unladedKg = 0;
    WeightSource unladedSource;
};

// One weighing receipt on its way to the server, from the operator's confirmation to its outcome: the send
// under an Idempotency-Key of its own, and, when the server did not answer or turned it away for now, the
// outbox. No widget: the weighing page drives it and shows what it reports, and tests drive it alone.
//
// Every send ends in exactly one of `stored` (the server stored this very receipt: its number, plate and weights
// are the body's; its pictures and ticket follow), `kept` (in the outbox under its key, sent when the server is
// back: no reply, a passing refusal, a 2xx that is no stored receipt, or a stored receipt that is not this one) or
// `failed` (with the operator's message, when there is one), then `ended`. The outbox outlives the submission: a
// receipt whose page went away meanwhile is still kept.
//
// A completion of a vehicle on site goes under the key its first weighing made. The vehicle leaves the site,
// and a measured unladed weight becomes its stored tare, together with the outcome: in the very transaction
// that keeps the receipt in the outbox, or at once when the server stored it. A failed completion leaves the
// vehicle on site, to be completed again under the same key.
//
// When the outbox has a journal, the submission records the receipt's confirmation (every field, each weight
// with its source) as it starts, and its outcome: kept (in the transaction that keeps it), delivered with the
// server's id (in the transaction in which a completed vehicle leaves the site) or refused by the server. A
// confirmation that cannot be recorded is logged and the receipt goes all the same.
class ReceiptSubmission final : public QObject {
    Q_OBJECT

public:
    enum class Outcome { stored, kept, failed };

    static inline const QString noConnectionMessage = QStringLiteral("Сервертэй холбогдож чадсангүй");
    static inline const QString unreadableReplyMessage = QStringLiteral("Хариу буруу байна");

    // Sends through `truck`; keeps what cannot go now in `outbox`. Completes no vehicle on site.
    ReceiptSubmission(TruckApi& truck, OutboxSender& outbox, QObject* parent = nullptr);
    // The same, and completes vehicles on site in `vehicles`, storing tares in `tares` (the outbox's local
    // database holds both).
    ReceiptSubmission(TruckApi& truck, OutboxSender& outbox, VehiclesOnSite& vehicles, StoredTares& tares,
                      QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ReceiptSubmission)

    // Whether `body` is byte for byte the receipt this submission last stored or kept: sending it again
    // stores a second receipt of the same weighing.
    bool repeatsLastStored(const Json& body) const;
    // Sends started and not ended.
    int sendsUnderWay() const { return m_sendsUnderWay; }

    // Sends `body`, confirmed by `userName`, under a new key, and reports its outcome.
    QCoro::Task<> send(Json body, QString userName, WeightSources sources = {});
    // Sends `body`, the second weighing of `completion`'s vehicle, under the vehicle's completing key, and reports
    // its outcome as send() does. Throws std::logic_error on a submission made without the vehicles on site.
    // The completion's unladed source stands for "unladedWeight" when `sources` has none.
    QCoro::Task<> complete(Json body, QString userName, OnSiteCompletion completion, WeightSources sources = {});

    // The journal's details of a confirmed receipt: {"idempotencyKey", "receipt": the body, "weights": {key:
    // {"kg": the body's value, "source": {"kind", "at", "typedAtFirstWeighing"} or null}}}.
    static Json confirmedDetails(const QString& key, const Json& body, const WeightSources& sources);

    // The receipt as weighed: every field the body holds (the weights as the numbers their texts are), with the
    // server's id and times from `reply`. A ticket prints what was weighed, not what a reply says.
    static Receipt weighed(const Json& body, const Receipt& reply);

    // What the operator is told about a failed send: the server's own message when it gave one.
    static std::optional<QString> failureMessage(const std::exception& error);

Q_SIGNALS:
    // sendsUnderWay() changed.
    void sendsChanged();
    // `key`: the receipt's idempotency key; `confirmation`: the journal's row of its confirmation, none when it
    // was not recorded.
    void stored(const Receipt& receipt, const QString& userName, const QString& key,
                const std::optional<JournalMark>& confirmation);
    void kept();
    // Neither stored nor kept; `message` for the operator, none when there is nothing to say.
    void failed(const std::optional<QString>& message);
    void ended(Outcome outcome);

private:
    QCoro::Task<> submit(Json body, QString userName, std::optional<OnSiteCompletion> completion,
                         WeightSources sources);

    TruckApi& m_truck;
    OutboxSender& m_outbox;
    VehiclesOnSite* m_vehicles = nullptr;
    StoredTares* m_tares = nullptr;
    int m_sendsUnderWay = 0;
    QByteArray m_lastStoredBody;
};
