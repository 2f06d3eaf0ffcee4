// A receipt's way from the operator's confirmation to the server, without a widget: what each reply makes of
// it (stored, kept in the outbox, failed with the operator's message), whether a body repeats the last one
// stored, and a submission whose page went away while its send was under way.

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
#include <memory>
#include <nlohmann/json.hpp>

namespace {

const QString kScalePath = QStringLiteral("/sca/api/truck/scale");
const QString kOperator = QStringLiteral("operator1");

Json body(const char* receiptNo = "000117") {
    return Json{{"receiptNo", receiptNo}, {"fullWeight", "68400"}};
}

} // namespace

Q_DECLARE_METATYPE(ReceiptSubmission::Outcome)

class TestReceiptSubmission final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<ScriptedServer> m_server;
    // A terminal of its own for each case: an empty outbox, and the truck client the submission sends through.
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<CoreServices> m_services;
    OutboxSender* m_outbox = nullptr;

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
        // Nothing draws a first frame here to open it.
        m_outbox->open();
    }

    void cleanup() {
        m_outbox = nullptr;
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
            << ScriptedAnswer::json(429, Json::parse(R"({"message": "Түр хүлээнэ үү"})")) << Outcome::kept << QString();
        QTest::newRow("a proxy's time-out") << ScriptedAnswer::text(408, "") << Outcome::kept << QString();
        QTest::newRow("cut short") << ScriptedAnswer::closeMidReply(
                                          200, QByteArray::fromStdString(storedReceiptReply().dump()))
                                   << Outcome::kept << QString();
        QTest::newRow("refused with the server's message")
            << ScriptedAnswer::json(400, Json::parse(R"({"message": "Буруу"})")) << Outcome::failed << "Буруу";
        QTest::newRow("an HTML page with 200") << ScriptedAnswer::text(200, "<html>Wi-Fi</html>", "text/html")
                                               << Outcome::failed << ReceiptSubmission::unreadableReplyMessage;
        QTest::newRow("a reply that is not a receipt") << ScriptedAnswer::json(200, Json::parse(R"({"ok": true})"))
                                                       << Outcome::failed << ReceiptSubmission::unreadableReplyMessage;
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
        // Only a receipt the server has or will have counts as the last one stored.
        QCOMPARE(submission.repeatsLastStored(body()), outcome != ReceiptSubmission::Outcome::failed);
        QVERIFY(!submission.repeatsLastStored(body("000118")));
        // The key went with the send.
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_server->requests().first().header("idempotency-key").size() > 30);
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
};

QTEST_GUILESS_MAIN(TestReceiptSubmission)
#include "test_receipt_submission.moc"
