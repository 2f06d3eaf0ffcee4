/*
 * Drives the weighing page against a scripted local server and checks both ends of a send: the
 * exact request body and what the operator sees afterwards. One server serves the whole run, while
 * each test gets its own folder, services and app with a filled form. A test scripts the answer,
 * confirms the form and waits for the page's signal before it looks at the banner, the outbox and
 * the form. The failure rows split into refusals, which leave the form for another try, and
 * unclear outcomes, which put the receipt in the outbox.
 */
#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/info/scale_info.h"
#include "outbox/outbox_sender.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "support/scripted_server.h"
#include "support/stored_receipt_reply.h"
#include "support/test_support.h"
#include "support/weighing_form_driver.h"
#include "utils/http_handler.h"
#include "widgets/alert_banner.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

// Lets QFETCH carry the scripted answer through a QVariant. The macro specialises a Qt template,
// so it has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(ScriptedAnswer)

// The weighing page's send as the wire sees it, and the replies that the reference server never gives,
// through a scripted server on 127.0.0.1.
namespace {

namespace Form = WeighingFormDriver;

const QString kScalePath = QStringLiteral("/sca/api/truck/scale");

} // namespace

class TestWeighingPageReplies final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    // Made once and shared by the tests; init wipes its answers and requests so that nothing leaks
    // from one test into the next.
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    // Built on *m_services, so it is made after them and has to go before them.
    std::unique_ptr<MyApp> m_app;
    QPointer<ScalePage> m_page;

    // Gives the flag that submissionEnded carried, or nullopt when no signal came within ten
    // seconds, so that a hang cannot pass for a failed send (false).
    std::optional<bool> confirmAndWait() {
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        Form::confirm(*m_page);
        // The signal may already have come while confirm was running; wait looks only for a
        // further one and would then time out.
        if (ended.isEmpty() && !ended.wait(10000))
            return std::nullopt;
        return ended.first().first().toBool();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(isolateRunFolders(m_temporary));
        m_server = std::make_unique<ScriptedServer>();
    }

    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(m_server->baseAddress()));
        m_server->clearAnswers();
        m_server->clearRequests();
        m_app = std::make_unique<MyApp>(*m_services,
                                        [](const QString&, AppContext& context) { return new ScalePage(context); });
        m_app->resize(1920, 1080);
        m_app->show();
        // The banner's isVisible check holds only while the window around it is shown.
        QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
        m_page = qobject_cast<ScalePage*>(m_app->routeStack().push(QStringLiteral("scale")));
        QVERIFY(m_page);
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
    }

    void cleanup() {
        // The reverse of the order in init: the app still refers to the services while it is being
        // destroyed.
        m_app.reset();
        m_services.reset();
        m_folder.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    void bodyOnTheWireHasTheReceiptKeysInOrder() {
        m_server->setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceiptReply()));
        Form::type(*m_page, QStringLiteral("trailerPlateNumber_0"), QStringLiteral("1001ЧТ"));
        Form::type(*m_page, QStringLiteral("containerNumber_2_4"), QStringLiteral("ABCD"));
        Form::type(*m_page, QStringLiteral("containerNumber_2_7"), QStringLiteral("1234567"));
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));

        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest& sent = m_server->requests().constFirst();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, kScalePath);
        // Compared as text because parsed objects would compare equal whatever their key order.
        // Weights travel as strings, and the total is full minus unladen: 68400 - 15200 = 53200.
        // The container's two typed parts arrive joined.
        QCOMPARE(
            QString::fromUtf8(sent.body),
            QStringLiteral(R"({"contractNo":"ГЭ-2024/001","receiptNo":"000117","receiptDate":"2024-03-05",)"
                           R"("supplierName":"Уурхай ХХК","buyerName":"Худалдан авагч","productName":"Коксжих",)"
                           R"("routeName":"Уурхай - Боомт","transportName":"Тээвэр ХХК","vehiclePlateNo":"1234УБА",)"
                           R"("trailerPlateNumbers":["1001ЧТ"],"fullWeight":"68400","unladedWeight":"15200",)"
                           R"("totalWeight":"53200","containerNumbers":["ABCD1234567"],"driverName":"Bat",)"
                           R"("driverPhone":"99112233","driverRegisterNo":"УБ90010112","driverPdlNumber":"40123"})"));
        QCOMPARE(m_app->alertBanner().kind(), AlertKind::success);
        QVERIFY(!m_page->isBusy());
    }

    // Every failed send ends with an error banner and without the spinner: the server's own message when it
    // sent one, otherwise the page's word for what went wrong.
    void failedSendShowsWhy_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QString>("message");
        const QString unreadable = QStringLiteral("Хариу буруу байна");
        QTest::newRow("server message") << ScriptedAnswer::json(400, jsonOf(R"({"code": "E", "message": "Буруу"})"))
                                        << "Буруу";
        QTest::newRow("error without message")
            << ScriptedAnswer::json(500, jsonOf(R"({"code": "internal"})")) << unreadable;
        QTest::newRow("internal error page")
            << ScriptedAnswer::text(500, "<html>Oops</html>", "text/html") << unreadable;
        // No answer from the server itself, a gateway's or none at all: the receipt is kept for later.
        const QString kept = ScalePage::keptMessage;
        QTest::newRow("bad gateway page") << ScriptedAnswer::text(502, "<html>Bad Gateway</html>", "text/html") << kept;
        // The status outranks the body: a 400 would have shown this text, a 503 keeps the receipt
        // and leaves the text unshown.
        QTest::newRow("unavailable, with a message")
            << ScriptedAnswer::json(503, jsonOf(R"({"message": "Засвартай"})")) << kept;
        QTest::newRow("gateway time-out") << ScriptedAnswer::text(504, "", "text/plain") << kept;
        // The right key with an array as its value counts as no message at all.
        QTest::newRow("error message not a text")
            << ScriptedAnswer::json(400, jsonOf(R"({"message": ["a"]})")) << unreadable;
        // A 2xx that is no stored receipt: whether the server has it is not known, so it waits under its key.
        QTest::newRow("not a receipt") << ScriptedAnswer::json(200, jsonOf(R"({"ok": true})")) << kept;
        QTest::newRow("text reply") << ScriptedAnswer::text(200, "stored") << kept;
        // The scripted body is a good receipt, so only the broken-off connection can make this
        // send fail.
        QTest::newRow("cut short") << ScriptedAnswer::closeMidReply(
                                          200, QByteArray::fromStdString(storedReceiptReply().dump()))
                                   << kept;
    }

    void failedSendShowsWhy() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, message);
        m_server->setAnswer(kScalePath, answer);
        // Read before the send, since keeping the receipt changes the form.
        const QMap<QString, QString> shownBefore = Form::shownTexts(*m_page);
        // False covers both outcomes: a kept receipt is not confirmed by the server either, even
        // though its banner is of the success kind.
        QCOMPARE(confirmAndWait(), std::optional<bool>(false));
        AlertBanner& banner = m_app->alertBanner();
        QVERIFY(banner.isVisible());
        // The expected message doubles as the row's outcome and steers the checks below.
        const bool kept = message == ScalePage::keptMessage;
        QCOMPARE(banner.kind(), kept ? AlertKind::success : AlertKind::error);
        QCOMPARE(banner.title(), kept ? ScalePage::keptTitle : QStringLiteral("Алдаа"));
        QCOMPARE(banner.message(), message);
        QCOMPARE(m_app->outbox().waitingCount(), kept ? 1 : 0);
        QVERIFY(!m_page->isBusy());
        // A kept receipt is on its way: the form is the next truck's. A failed one stays to be sent again.
        QCOMPARE(Form::shownTexts(*m_page), kept ? Form::forTheNextTruck(shownBefore) : shownBefore);

        // Pressed again: a kept receipt will reach the server, so sending it again asks first; one that failed
        // is simply sent again.
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        // The form was readied for the next truck, so the same truck is typed in again to make the
        // receipt a repeat of the waiting one.
        if (kept)
            Form::typeEach(*m_page, Form::truckEntries(Form::validEntries()));
        Form::confirm(*m_page);
        QCOMPARE(m_page->findChild<ScaleInfo*>()->isAskingToRepeat(), kept);
        // A kept receipt stops at the question, so only the resend has an end to wait for, and it
        // should be over before cleanup takes the app down.
        if (!kept)
            QVERIFY(ended.wait(10000));
    }
};

// Widgets need the QApplication that this macro makes. The moc include follows because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestWeighingPageReplies)
#include "test_weighing_page_replies.moc"
