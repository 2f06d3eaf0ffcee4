// A receipt's way from the operator's confirmation to the server, without a widget: what each reply makes of
// it (stored, kept in the outbox, failed with the operator's message), whether a body repeats the last one
// stored, a submission whose page went away while its send was under way, and the completion of a vehicle on
// site (its key, its leaving the site and its stored tare, together with the receipt's outcome).

#include "localdb/local_database.h"
#include "localdb/stored_tares.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/outbox_sender.h"
#include "outbox/receipt_submission.h"
#include "platform/app_config.h"
#include "provider/core_services.h"
#include "support/scripted_server.h"
#include "support/stored_receipt_reply.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

const QString kScalePath = QStringLiteral("/sca/api/truck/scale");
const QString kOperator = QStringLiteral("operator1");

const QString kPlate = QStringLiteral("1234 УБА");
const QDateTime kWeighedIn = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600);
const QDateTime kWeighedOut = QDateTime::currentDateTimeUtc().addSecs(-60);

Json body(const char* receiptNo = "000117") {
    return Json{{"receiptNo", receiptNo}, {"fullWeight", "68400"}};
}

// The vehicle weighed in empty at kWeighedIn, its first weight from the scale or typed.
VehicleOnSite weighIn(VehiclesOnSite& vehicles, bool typed = false) {
    VehicleOnSite vehicle;
    vehicle.plate = kPlate;
    vehicle.form = {{QStringLiteral("vehiclePlateNo"), kPlate}};
    vehicle.firstWeightKg = 15200;
    vehicle.firstWeightTyped = typed;
    vehicle.weighedAt = kWeighedIn;
    vehicle.userName = kOperator;
    return vehicles.add(vehicle).vehicle;
}

// The vehicle weighed out full, its unladed weight the first weighing's.
OnSiteCompletion weighOut(const VehicleOnSite& vehicle) {
    return {vehicle, vehicle.firstWeightKg,
            WeightSource::fromFirstWeighing(vehicle.weighedAt, vehicle.firstWeightTyped)};
}

// The Idempotency-Key header as it goes on the wire (a structured-field string) for `key`.
QByteArray keyHeader(const QString& key) {
    return '"' + key.toUtf8() + '"';
}

// How the unladed weight of a completion is taken in a row of a table.
enum class Unladed { firstWeighing, firstWeighingTyped, scale, typed, storedTare };

} // namespace

Q_DECLARE_METATYPE(ReceiptSubmission::Outcome)
Q_DECLARE_METATYPE(Unladed)

class TestReceiptSubmission final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<ScriptedServer> m_server;
    // A terminal of its own for each case: an empty outbox, and the truck client the submission sends through.
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<CoreServices> m_services;
    OutboxSender* m_outbox = nullptr;
    VehiclesOnSite* m_vehicles = nullptr;
    StoredTares* m_tares = nullptr;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(isolateRunFolders(m_temporary));
        m_server = std::make_unique<ScriptedServer>();
    }

    void init() {
        m_server->clearAnswers();
        m_server->clearRequests();
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        m_services = std::make_unique<CoreServices>(m_folder->paths(), serverConfig(m_server->baseAddress()));
        m_outbox = &m_services->outbox;
        m_vehicles = &m_services->vehiclesOnSite;
        m_tares = &m_services->storedTares;
        // Nothing draws a first frame here to open it.
        m_outbox->open();
    }

    std::optional<StoredTare> storedTare() const {
        return m_tares->lookup(kPlate, QDateTime::currentDateTimeUtc(), std::chrono::days(30));
    }

    void cleanup() {
        m_outbox = nullptr;
        m_vehicles = nullptr;
        m_tares = nullptr;
        m_services.reset();
        m_folder.reset();
    }
    void cleanupTestCase() { m_server.reset(); }

    void eachReplyHasOneOutcome_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<ReceiptSubmission::Outcome>("outcome");
        QTest::addColumn<QString>("message");
        using Outcome = ReceiptSubmission::Outcome;
        QTest::newRow("stored") << ScriptedAnswer::json(200, storedReceiptReply()) << Outcome::stored << QString();
        QTest::newRow("server unavailable") << ScriptedAnswer::text(503, "") << Outcome::kept << QString();
        QTest::newRow("too many requests")
            << ScriptedAnswer::json(429, jsonOf(R"({"message": "Түр хүлээнэ үү"})")) << Outcome::kept << QString();
        QTest::newRow("a proxy's time-out") << ScriptedAnswer::text(408, "") << Outcome::kept << QString();
        QTest::newRow("cut short") << ScriptedAnswer::closeMidReply(
                                          200, QByteArray::fromStdString(storedReceiptReply().dump()))
                                   << Outcome::kept << QString();
        QTest::newRow("refused with the server's message")
            << ScriptedAnswer::json(400, jsonOf(R"({"message": "Буруу"})")) << Outcome::failed << "Буруу";
        // A 2xx that is no stored receipt (a portal's or a proxy's page, an id that is empty or not a text, an
        // array), or a stored receipt of another weighing: whether the server has this one is not known, so it
        // waits under its key, with why.
        QTest::newRow("an HTML page with 200") << ScriptedAnswer::text(200, "<html>Wi-Fi</html>", "text/html")
                                               << Outcome::kept << OutboxSender::notAReceiptReason;
        QTest::newRow("a reply that is not a receipt")
            << ScriptedAnswer::json(200, jsonOf(R"({"ok": true})")) << Outcome::kept << OutboxSender::notAReceiptReason;
        Json blankId = storedReceiptReply();
        blankId["_id"] = "";
        QTest::newRow("an empty _id") << ScriptedAnswer::json(201, blankId) << Outcome::kept
                                      << OutboxSender::notAReceiptReason;
        Json numberId = storedReceiptReply();
        numberId["_id"] = 17;
        QTest::newRow("an _id that is not a text")
            << ScriptedAnswer::json(201, numberId) << Outcome::kept << OutboxSender::notAReceiptReason;
        QTest::newRow("an array") << ScriptedAnswer::json(200, jsonOf(R"([{"_id": "r1"}])")) << Outcome::kept
                                  << OutboxSender::notAReceiptReason;
        QTest::newRow("another receipt's number")
            << ScriptedAnswer::json(201, storedReceiptReply("000999")) << Outcome::kept << OutboxSender::mismatchReason;
        Json otherWeights = storedReceiptReply();
        otherWeights["fullWeight"] = 99000;
        QTest::newRow("another receipt's weight")
            << ScriptedAnswer::json(201, otherWeights) << Outcome::kept << OutboxSender::mismatchReason;
    }

    void eachReplyHasOneOutcome() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(ReceiptSubmission::Outcome, outcome);
        QFETCH(QString, message);
        m_server->setAnswer(kScalePath, answer);
        ReceiptSubmission submission(m_services->truck, *m_outbox);
        QSignalSpy stored(&submission, &ReceiptSubmission::stored);
        QSignalSpy kept(&submission, &ReceiptSubmission::kept);
        QSignalSpy failed(&submission, &ReceiptSubmission::failed);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        QList<int> sendsSeen;
        connect(&submission, &ReceiptSubmission::sendsChanged, this,
                [&] { sendsSeen.append(submission.sendsUnderWay()); });

        submission.send(body(), kOperator);
        QCOMPARE(submission.sendsUnderWay(), 1);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().value<ReceiptSubmission::Outcome>(), outcome);
        QCOMPARE(sendsSeen, (QList<int>{1, 0}));
        QCOMPARE(stored.size() + kept.size() + failed.size(), 1);
        QCOMPARE(m_outbox->entries().size(), outcome == ReceiptSubmission::Outcome::kept ? 1 : 0);
        if (outcome == ReceiptSubmission::Outcome::stored) {
            QCOMPARE(stored.first().at(0).value<Receipt>().id, QStringLiteral("r1"));
            QCOMPARE(stored.first().at(1).toString(), kOperator);
        }
        if (outcome == ReceiptSubmission::Outcome::failed)
            QCOMPARE(failed.first().first().value<std::optional<QString>>(), std::optional<QString>(message));
        // A kept receipt says why it waits, where a reply came that was not its stored receipt.
        if (outcome == ReceiptSubmission::Outcome::kept)
            QCOMPARE(m_outbox->entries().first().lastError, message);
        // Only a receipt the server has or will have counts as the last one stored.
        QCOMPARE(submission.repeatsLastStored(body()), outcome != ReceiptSubmission::Outcome::failed);
        QVERIFY(!submission.repeatsLastStored(body("000118")));
        // The key went with the send.
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_server->requests().first().header("idempotency-key").size() > 30);
        // The journal has the outcome too: a confirmation without one is a send the terminal was stopped in, and
        // the next start would send it again.
        QVERIFY(m_services->journal.unansweredConfirmations().isEmpty());
        QCOMPARE(m_services->journal.lastSeq(), qint64(2));
    }

    // Each send of the same body carries a key of its own: the operator said it is a second weighing.
    void everySendHasANewKey() {
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceiptReply()));
        ReceiptSubmission submission(m_services->truck, *m_outbox);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        submission.send(body(), kOperator);
        QVERIFY(ended.wait(10000));
        submission.send(body(), kOperator);
        QVERIFY(ended.wait(10000));
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(m_server->requests().at(0).header("idempotency-key") !=
                m_server->requests().at(1).header("idempotency-key"));
    }

    // The page that drove the send went away before the server answered: the receipt is still kept.
    void aSubmissionGoneBeforeTheReplyStillKeepsTheReceipt() {
        m_server->setAnswer(kScalePath, ScriptedAnswer::text(503, "").delayedBy(300));
        auto* submission = new ReceiptSubmission(m_services->truck, *m_outbox);
        submission->send(body(), kOperator);
        delete submission;
        QTRY_COMPARE(m_outbox->entries().size(), 1);
        QCOMPARE(m_outbox->entries().first().userName, kOperator);
    }

    // A completion goes under the vehicle's key. Stored or kept, the vehicle leaves the site, and an unladed
    // weight the bridge measured becomes its tare; a typed one, or one that was itself a stored tare, does not.
    // A failed one leaves the vehicle on site, to be completed again.
    void aCompletionLeavesTheSiteWithItsReceipt_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<ReceiptSubmission::Outcome>("outcome");
        QTest::addColumn<Unladed>("unladed");
        QTest::addColumn<bool>("tareStored");
        using Outcome = ReceiptSubmission::Outcome;
        const ScriptedAnswer stored = ScriptedAnswer::json(200, storedReceiptReply());
        const ScriptedAnswer unavailable = ScriptedAnswer::text(503, "");
        QTest::newRow("stored, first weighing") << stored << Outcome::stored << Unladed::firstWeighing << true;
        QTest::newRow("stored, scale") << stored << Outcome::stored << Unladed::scale << true;
        QTest::newRow("stored, typed") << stored << Outcome::stored << Unladed::typed << false;
        QTest::newRow("stored, first weighing typed then")
            << stored << Outcome::stored << Unladed::firstWeighingTyped << false;
        QTest::newRow("stored, stored tare") << stored << Outcome::stored << Unladed::storedTare << false;
        QTest::newRow("kept, first weighing") << unavailable << Outcome::kept << Unladed::firstWeighing << true;
        QTest::newRow("kept, typed") << unavailable << Outcome::kept << Unladed::typed << false;
        QTest::newRow("refused") << ScriptedAnswer::json(400, jsonOf(R"({"message": "Буруу"})")) << Outcome::failed
                                 << Unladed::firstWeighing << false;
        QTest::newRow("not a receipt") << ScriptedAnswer::text(200, "<html>Wi-Fi</html>", "text/html") << Outcome::kept
                                       << Unladed::scale << true;
    }

    void aCompletionLeavesTheSiteWithItsReceipt() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(ReceiptSubmission::Outcome, outcome);
        QFETCH(Unladed, unladed);
        QFETCH(bool, tareStored);
        m_server->setAnswer(kScalePath, answer);
        const VehicleOnSite vehicle = weighIn(*m_vehicles, unladed == Unladed::firstWeighingTyped);
        OnSiteCompletion completion = weighOut(vehicle);
        switch (unladed) {
        case Unladed::firstWeighing:
        case Unladed::firstWeighingTyped:
            break;
        case Unladed::scale:
            completion.unladedKg = 15350;
            completion.unladedSource = WeightSource::fromScale(kWeighedOut);
            break;
        case Unladed::typed:
            completion.unladedSource = WeightSource::typedByHand();
            break;
        case Unladed::storedTare:
            completion.unladedSource = WeightSource::fromStoredTare(kWeighedIn);
            break;
        }
        ReceiptSubmission submission(m_services->truck, *m_outbox, *m_vehicles, *m_tares);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);

        submission.complete(body(), kOperator, completion);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().value<ReceiptSubmission::Outcome>(), outcome);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().header("idempotency-key"), keyHeader(vehicle.completingKey));
        const bool left = outcome != ReceiptSubmission::Outcome::failed;
        QCOMPARE(m_vehicles->find(kPlate).has_value(), !left);
        QCOMPARE(storedTare().has_value(), tareStored);
        if (tareStored)
            QCOMPARE(*storedTare(), (StoredTare{kPlate, completion.unladedKg, completion.unladedSource.at}));
        const QList<OutboxEntry> kept = m_outbox->entries();
        QCOMPARE(kept.size(), outcome == ReceiptSubmission::Outcome::kept ? 1 : 0);
        if (!kept.isEmpty())
            QCOMPARE(kept.first().key, vehicle.completingKey);
    }

    // Keeping the completion in the outbox, the vehicle's leaving and its tare are one transaction: when the
    // receipt cannot be kept, the vehicle stays and no tare is stored; when the tare cannot be stored, the
    // receipt is not kept either.
    void aKeptCompletionIsWholeOrNothing_data() {
        QTest::addColumn<bool>("keyInTheOutbox");
        QTest::addColumn<int>("keptBefore");
        QTest::newRow("the outbox holds the key already") << true << 1;
        QTest::newRow("the tare cannot be stored") << false << 0;
    }

    void aKeptCompletionIsWholeOrNothing() {
        QFETCH(bool, keyInTheOutbox);
        QFETCH(int, keptBefore);
        m_server->setAnswer(kScalePath, ScriptedAnswer::text(503, ""));
        const VehicleOnSite vehicle = weighIn(*m_vehicles);
        if (keyInTheOutbox)
            m_outbox->keep(vehicle.completingKey, body("000001"), kOperator);
        else
            m_services->localDatabase.run(QStringLiteral("DROP TABLE stored_tares"));
        QCOMPARE(m_outbox->entries().size(), keptBefore);
        ReceiptSubmission submission(m_services->truck, *m_outbox, *m_vehicles, *m_tares);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        QSignalSpy failed(&submission, &ReceiptSubmission::failed);

        submission.complete(body(), kOperator, weighOut(vehicle));
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().value<ReceiptSubmission::Outcome>(), ReceiptSubmission::Outcome::failed);
        QCOMPARE(failed.first().first().value<std::optional<QString>>(),
                 std::optional<QString>(ReceiptSubmission::unreadableReplyMessage));
        QCOMPARE(m_vehicles->find(kPlate), std::optional<VehicleOnSite>(vehicle));
        QCOMPARE(m_outbox->entries().size(), keptBefore);
        if (keyInTheOutbox)
            QCOMPARE(storedTare(), std::optional<StoredTare>());
    }

    // A completion that failed is confirmed again after a restart (the vehicle is still on site in the file):
    // it carries the same key, so a server that had stored the first one stores nothing new. An ordinary send
    // meanwhile has a key of its own and leaves the vehicle alone.
    void aCompletionSentAgainCarriesTheVehiclesKey() {
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(400, jsonOf(R"({"message": "Буруу"})")));
        const VehicleOnSite vehicle = weighIn(*m_vehicles);
        {
            ReceiptSubmission submission(m_services->truck, *m_outbox, *m_vehicles, *m_tares);
            QSignalSpy ended(&submission, &ReceiptSubmission::ended);
            submission.complete(body(), kOperator, weighOut(vehicle));
            QVERIFY(ended.wait(10000));
        }
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceiptReply()));
        m_services.reset();
        m_services = std::make_unique<CoreServices>(m_folder->paths(), serverConfig(m_server->baseAddress()));
        m_outbox = &m_services->outbox;
        m_vehicles = &m_services->vehiclesOnSite;
        m_tares = &m_services->storedTares;
        const std::optional<VehicleOnSite> stillOnSite = m_vehicles->find(kPlate);
        QCOMPARE(stillOnSite, std::optional<VehicleOnSite>(vehicle));

        ReceiptSubmission submission(m_services->truck, *m_outbox, *m_vehicles, *m_tares);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        submission.send(body("000200"), kOperator);
        QVERIFY(ended.wait(10000));
        QVERIFY(m_vehicles->find(kPlate).has_value());
        submission.complete(body(), kOperator, weighOut(*stillOnSite));
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.last().first().value<ReceiptSubmission::Outcome>(), ReceiptSubmission::Outcome::stored);

        const QList<RecordedRequest>& requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).header("idempotency-key"), keyHeader(vehicle.completingKey));
        QVERIFY(requests.at(1).header("idempotency-key") != keyHeader(vehicle.completingKey));
        QCOMPARE(requests.at(2).header("idempotency-key"), keyHeader(vehicle.completingKey));
        QCOMPARE(m_vehicles->find(kPlate), std::optional<VehicleOnSite>());
    }

    // The page that drove a completion went away before the server stored it: the vehicle leaves all the same.
    void aCompletionWhosePageWentAwayStillLeavesTheSite() {
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceiptReply()));
        const VehicleOnSite vehicle = weighIn(*m_vehicles);
        auto* submission = new ReceiptSubmission(m_services->truck, *m_outbox, *m_vehicles, *m_tares);
        submission->complete(body(), kOperator, weighOut(vehicle));
        delete submission;
        QTRY_VERIFY(!m_vehicles->find(kPlate).has_value());
        QCOMPARE(storedTare(), std::optional<StoredTare>(StoredTare{kPlate, 15200, kWeighedIn}));
    }

    // A submission made without the vehicles on site cannot complete one.
    void aCompletionNeedsTheVehiclesOnSite() {
        const VehicleOnSite vehicle = weighIn(*m_vehicles);
        ReceiptSubmission submission(m_services->truck, *m_outbox);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, submission.complete(body(), kOperator, weighOut(vehicle)));
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(m_vehicles->find(kPlate).has_value());
    }
};

QTEST_GUILESS_MAIN(TestReceiptSubmission)
#include "test_receipt_submission.moc"
