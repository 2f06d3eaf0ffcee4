// Receipts the server did not answer for: kept on disk at once, sent later with their Idempotency-Key,
// stored once, and only under the session of the operator who kept them. The terminal talks to the reference
// server in this process through a relay that can drop the server's replies, as a network can, and answer in
// the server's place, as a captive portal or a proxy does.

#include "api/auth_api.h"
#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/layout/navbar.h"
#include "components/ui/button.h"
#include "credentials.h"
#include "localdb/journal.h"
#include "outbox/outbox_policy.h"
#include "outbox/outbox_sender.h"
#include "outbox/outbox_store.h"
#include "pages/auth/sign_in_dialog.h"
#include "pages/scale/list_page.h"
#include "pages/scale/outbox_panel.h"
#include "pages/scale/scale_page.h"
#include "pages/scale/table_row.h"
#include "platform/app_config.h"
#include "provider/user_provider.h"
#include "support/reference_site.h"
#include "support/scripted_server.h"
#include "support/stored_receipt_reply.h"
#include "support/tcp_relay.h"
#include "support/test_support.h"
#include "support/weighing_form_driver.h"
#include "utils/http_handler.h"
#include "widgets/alert_banner.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimeZone>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

namespace Form = WeighingFormDriver;

using std::chrono::milliseconds;

const QString kScaleRoute = QStringLiteral("scale");
const QString kOperator = QStringLiteral("operator");
const QByteArray kPassword = QByteArrayLiteral("operator-pass-1");
// The operator of the next shift on the same terminal.
const QString kSecond = QStringLiteral("second");
const QByteArray kSecondPassword = QByteArrayLiteral("second-pass-1");

// A whole receipt as the weighing page sends it, with `receiptNo`.
QByteArray receiptBody(const QString& receiptNo) {
    return QStringLiteral(R"({"contractNo":"ГЭ-2024/001","receiptNo":"%1","receiptDate":"2024-03-05",)"
                          R"("supplierName":"Уурхай ХХК","buyerName":"Худалдан авагч","productName":"Коксжих",)"
                          R"("routeName":"Уурхай - Боомт","transportName":"Тээвэр ХХК","vehiclePlateNo":"1234УБА",)"
                          R"("trailerPlateNumbers":["1001ЧТ"],"fullWeight":"68400","unladedWeight":"15200",)"
                          R"("totalWeight":"53200","containerNumbers":["ABCD1234567"],"driverName":"Bat",)"
                          R"("driverPhone":"99112233","driverRegisterNo":"УБ90010112","driverPdlNumber":"40123"})")
        .arg(receiptNo)
        .toUtf8();
}

// An HTTP date (IMF-fixdate) of `moment`.
QByteArray httpDateOf(const QDateTime& moment) {
    return QLocale::c().toString(moment.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

} // namespace

class TestOutbox final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<ReferenceSite> m_site;
    std::unique_ptr<TcpRelay> m_relay;
    quint16 m_port = 0;
    // Where the terminal reaches the server: the relay.
    QString m_serverAddress;
    QString m_token;
    qint64 m_receiptsBefore = 0;
    // The terminal's files, which outlive its runs within a case; the run's owners and its root view.
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;
    QPointer<ScalePage> m_page;

    AlertBanner& banner() { return m_app->alertBanner(); }
    OutboxSender& outbox() { return m_app->outbox(); }
    // The terminal as it starts: it opens its outbox once its window has shown its first frame, and its
    // session check tells who is signed in.
    bool startTerminal() {
        m_app->show();
        return QTest::qWaitForWindowExposed(m_app.get()) &&
               !awaitOutcome(m_app->userProvider().checkSession()).failed() &&
               m_app->outbox().signedInUser() == kOperator;
    }
    // The run's owners over the case's folder, as `main` makes them before its window.
    void makeServices() {
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(m_serverAddress));
    }
    void makeTerminal() {
        m_app = std::make_unique<MyApp>(*m_services,
                                        [](const QString&, AppContext& context) { return new ScalePage(context); });
        m_app->resize(1920, 1080);
    }
    // The terminal ends: its window, then its owners; its files stay.
    void endTerminal() {
        m_app.reset();
        m_services.reset();
    }
    qint64 storedCount() { return m_site->database().receiptCount() - m_receiptsBefore; }
    // The receipt numbers stored during this test, oldest first.
    QStringList storedNumbers() {
        QStringList numbers;
        for (const StoredReceipt& receipt : m_site->database().receipts(0, storedCount()))
            numbers.prepend(receipt.fields.receiptNo);
        return numbers;
    }

    bool signIn() {
        const Outcome<QString> token = awaitOutcome(
            m_services->auth.login({{QStringLiteral("username"), kOperator}, {QStringLiteral("password"), kPassword}}));
        if (token.failed())
            return false;
        m_token = *token.value;
        return true;
    }

    // An operator signs in on the terminal, as the login page does it.
    bool signInAs(const QString& name, const QByteArray& password) {
        return !awaitOutcome(m_app->userProvider().login(
                                 {{QStringLiteral("username"), name}, {QStringLiteral("password"), password}}))
                    .failed();
    }
    bool logOut() { return !awaitOutcome(m_app->userProvider().logout()).failed(); }

    // The weighing page confirms `receiptNo` while the server is away, then the server comes back.
    bool keepWhileTheServerIsDown(const QString& receiptNo) {
        m_site->stopServing();
        const bool kept =
            confirmReceipt(receiptNo) == std::optional<bool>(false) && banner().title() == ScalePage::keptTitle;
        return m_site->serve(m_port) == m_port && kept;
    }

    // The Idempotency-Key the outbox keeps `receiptNo` with; empty when it keeps no such receipt.
    QString keyOf(const QString& receiptNo) {
        for (const OutboxEntry& entry : outbox().entries())
            if (entry.body.contains(QByteArray("\"receiptNo\":\"" + receiptNo.toUtf8() + '"')))
                return entry.key;
        return {};
    }

    // Who the server stored each receipt numbered `receiptNo` under, oldest first (its own record of the
    // user whose session sent it).
    QStringList storedBy(const QString& receiptNo) {
        const QString connection = QStringLiteral("site-reader");
        QStringList names;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_site->database().path());
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare(QStringLiteral("SELECT u.name FROM receipts r JOIN users u ON u.id = r.created_by "
                                             "WHERE r.receipt_no = :number ORDER BY r.seq"));
                query.bindValue(QStringLiteral(":number"), receiptNo);
                if (query.exec())
                    while (query.next())
                        names.append(query.value(0).toString());
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return names;
    }

    qint64 userId(const QString& name) {
        const std::optional<SiteUser> user = m_site->database().findUser(name);
        return user ? user->id : 0;
    }

    // One try of the outbox, to its end.
    bool sendOnce() {
        QSignalSpy ended(&outbox(), &OutboxSender::sendingEnded);
        outbox().sendSoon();
        return ended.wait();
    }

    // Confirms the form with `receiptNo`; answers whether the server's success came back.
    std::optional<bool> confirmReceipt(const QString& receiptNo) {
        // A receipt stored or kept leaves the form to the next truck: its own fields are typed again.
        if (Form::shownTexts(*m_page).value(QStringLiteral("vehiclePlateNo")).isEmpty()) {
            QMap<QString, QString> truck = Form::truckEntries(Form::validEntries());
            truck.remove(QStringLiteral("receiptNo"));
            Form::typeEach(*m_page, truck);
        }
        Form::clear(*m_page, QStringLiteral("receiptNo"));
        Form::type(*m_page, QStringLiteral("receiptNo"), receiptNo);
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        Form::confirm(*m_page);
        if (ended.isEmpty() && !ended.wait(10000))
            return std::nullopt;
        return ended.first().first().toBool();
    }

    void verifyKeptBanner() {
        QVERIFY(banner().isVisible());
        QCOMPARE(banner().kind(), AlertKind::success);
        QCOMPARE(banner().title(), QStringLiteral("Хадгалсан"));
        QCOMPARE(banner().message(), QStringLiteral("Сервер холбогдоход автоматаар илгээнэ"));
    }

    static QStringList rowLabels(const QWidget& page, const QString& name) {
        QStringList texts;
        for (const QWidget* row : page.findChildren<QWidget*>(QStringLiteral("outboxRow"))) {
            if (!row->isVisible())
                continue;
            if (const auto* label = row->findChild<QLabel*>(name))
                texts.append(label->text());
        }
        return texts;
    }
    static QStringList rowTags(const QWidget& page) { return rowLabels(page, QStringLiteral("outboxTag")); }
    static QStringList rowTexts(const QWidget& page) { return rowLabels(page, QStringLiteral("outboxText")); }
    static QStringList rowOperators(const QWidget& page) { return rowLabels(page, QStringLiteral("outboxOperator")); }
    static QStringList rowReasons(const QWidget& page) { return rowLabels(page, QStringLiteral("outboxReason")); }
    // The lines for the receipts that wait for other operators.
    static QStringList othersLines(const QWidget& page) {
        QStringList texts;
        for (const QLabel* line : page.findChildren<QLabel*>(QStringLiteral("outboxOthers")))
            if (line->isVisible())
                texts.append(line->text());
        return texts;
    }

    // A call the server answers with success: the outbox takes it as the sign that the server is back.
    bool askWhoIsSignedIn() { return !awaitOutcome(m_app->userProvider().me()).failed(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(isolateRunFolders(m_temporary));
        Credentials::initialise();
        m_site = std::make_unique<ReferenceSite>();
        QVERIFY(m_site->database().addUser(kOperator, Credentials::hashPassword(kPassword)));
        QVERIFY(m_site->database().addUser(kSecond, Credentials::hashPassword(kSecondPassword)));
        m_port = m_site->serve(0);
        QVERIFY(m_port != 0);
        m_relay = std::make_unique<TcpRelay>(m_port);
        m_serverAddress = QStringLiteral("http://127.0.0.1:%1").arg(m_relay->port());
    }

    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        if (!m_site->isServing())
            QCOMPARE(m_site->serve(m_port), m_port);
        m_relay->setLosesReplies(false);
        m_relay->clearAnswers();
        m_receiptsBefore = m_site->database().receiptCount();
        makeServices();
        // A session of its own: a test may end the one before by logging out.
        QVERIFY(signIn());
        QVERIFY(!awaitOutcome(m_services->users.setAccessToken(m_token)).failed());
        makeTerminal();
        QVERIFY(startTerminal());
        m_page = qobject_cast<ScalePage*>(m_app->routeStack().push(kScaleRoute));
        QVERIFY(m_page);
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
    }

    void cleanup() {
        endTerminal();
        QTest::qWait(0);
        m_folder.reset();
    }

    void cleanupTestCase() {
        m_relay.reset();
        m_site.reset();
    }

    // Server down, three confirmations, server up: exactly three receipts stored, in order, none twice.
    void receiptsKeptWhileTheServerIsDownAreSentOnceInOrder() {
        m_site->stopServing();
        const QStringList numbers{"000301", "000302", "000303"};
        for (const QString& number : numbers) {
            QCOMPARE(confirmReceipt(number), std::optional<bool>(false));
            verifyKeptBanner();
        }
        QCOMPARE(outbox().waitingCount(), 3);
        const QList<OutboxEntry> kept = outbox().entries();
        QCOMPARE(kept.size(), 3);
        QVERIFY(kept[0].key != kept[1].key && kept[1].key != kept[2].key && kept[0].key != kept[2].key);
        QVERIFY(kept[0].body.contains("\"receiptNo\":\"000301\""));
#ifdef Q_OS_UNIX
        QCOMPARE(QFile::permissions(m_folder->outboxFile()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
        // The sender waits for its timer while the server stays away, each wait twice the last.
        QVERIFY(!outbox().isSending());
        QCOMPARE(outbox().nextRetry(), 2 * OutboxSender::firstRetry);

        QCOMPARE(m_site->serve(m_port), m_port);
        QVERIFY(askWhoIsSignedIn());
        QTRY_COMPARE(outbox().waitingCount(), 0);
        QCOMPARE(storedNumbers(), numbers);
        QVERIFY(outbox().entries().isEmpty());
        QCOMPARE(outbox().nextRetry(), OutboxSender::firstRetry);
    }

    // The server stored the receipt but its reply was lost: the send goes again with the same key and the
    // server stores nothing new.
    void aLostReplyIsNotStoredTwice() {
        m_relay->setLosesReplies(true);
        QCOMPARE(confirmReceipt(QStringLiteral("000401")), std::optional<bool>(false));
        verifyKeptBanner();
        // The network layer itself may try once more on a connection that was cut: with the key, every
        // attempt that reached the server stored the one receipt.
        QVERIFY(m_relay->lostReplies() >= 1);
        QCOMPARE(storedCount(), 1);
        QCOMPARE(outbox().waitingCount(), 1);

        m_relay->setLosesReplies(false);
        QVERIFY(askWhoIsSignedIn());
        QTRY_COMPARE(outbox().waitingCount(), 0);
        QVERIFY(outbox().entries().isEmpty());
        QCOMPARE(storedCount(), 1);
    }

    // 401: the operator is told at once how many of their receipts wait (another operator's are not
    // theirs), and the outbox holds until the next sign-in; then they go.
    void aRefusedTokenAsksForASignIn() {
        m_site->stopServing();
        QCOMPARE(confirmReceipt(QStringLiteral("000501")), std::optional<bool>(false));
        QCOMPARE(confirmReceipt(QStringLiteral("000502")), std::optional<bool>(false));
        outbox().keep(QUuid::createUuid().toString(QUuid::WithoutBraces), jsonOf(R"({"receiptNo":"000503"})"), kSecond);
        // The session ends while the server is away (whatever try comes first carries the refused token).
        QVERIFY(!awaitOutcome(m_services->users.setAccessToken(QStringLiteral("not-a-token"))).failed());
        QCOMPARE(m_site->serve(m_port), m_port);
        QVERIFY(sendOnce());
        QVERIFY(outbox().waitsForSignIn());
        QVERIFY(banner().isVisible());
        QCOMPARE(banner().kind(), AlertKind::warning);
        QCOMPARE(banner().title(), QStringLiteral("Дахин нэвтэрнэ үү"));
        QCOMPARE(banner().message(), QStringLiteral("2 баримт илгээгдэхийг хүлээж байна"));
        // The sign-in dialog over the page, for the operator whose session it was.
        QVERIFY(m_app->signInDialog());
        QTRY_VERIFY(m_app->signInDialog()->isVisible());
        QCOMPARE(m_app->signInDialog()->userName(), kOperator);
        QCOMPARE(outbox().waitingCount(), 2);
        QCOMPARE(outbox().entries().constFirst().attempts, 1);
        // Other successes do not lift the hold; a sign-in does.
        outbox().sendSoon();
        QVERIFY(holdsFor(50, [&] { return !outbox().isSending() && outbox().waitingCount() == 2; }));
        QCOMPARE(storedCount(), 0);

        QVERIFY(signInAs(kOperator, kPassword));
        QTRY_COMPARE(outbox().waitingCount(), 0);
        QVERIFY(!outbox().waitsForSignIn());
        QCOMPARE(storedNumbers(), (QStringList{"000501", "000502"}));
        QCOMPARE(outbox().waitingForOthers(), (QList<OutboxWaiting>{{kSecond, 1}}));
    }

    // A terminal killed between a receipt's confirmation and its delivery, the server having stored it and its
    // reply held back: while the reply was on its way, or after the receipt was kept for later. After the next
    // start the journal holds the confirmation, the keeping and, once the outbox delivers it, the delivery, in
    // order under one key, and verifies; the server has the receipt once.
    void aKilledTerminalsConfirmationIsFollowedByItsDelivery_data() {
        QTest::addColumn<QString>("timeoutSeconds");
        QTest::addColumn<QStringList>("saidBeforeKill");
        QTest::newRow("killed while the reply is on its way") << "60" << QStringList{"confirmed"};
        QTest::newRow("killed after the receipt was kept") << "1" << QStringList{"confirmed", "kept"};
    }

    void aKilledTerminalsConfirmationIsFollowedByItsDelivery() {
        QFETCH(QString, timeoutSeconds);
        QFETCH(QStringList, saidBeforeKill);
        endTerminal();
        QMap<QString, QString> entries = WeighingFormDriver::validEntries();
        entries.insert(QStringLiteral("receiptNo"), QStringLiteral("000901"));
        const Json body = WeighingFormDriver::bodyOf(entries);
        m_relay->setHoldsReplies(true);
        QProcess terminal;
        terminal.start(QStringLiteral(KORVEL_KILLED_TERMINAL),
                       {QStringLiteral("--confirm"), m_folder->path(), m_serverAddress, timeoutSeconds, kOperator,
                        JsonText::dump(body)});
        QVERIFY2(terminal.waitForStarted(), qPrintable(terminal.errorString()));
        QStringList said;
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(terminal.readAll()).split('\n', Qt::SkipEmptyParts),
                                  (said.size() >= saidBeforeKill.size() && m_relay->heldReplies() > 0) ||
                                      terminal.state() == QProcess::NotRunning),
                                 30000);
        QCOMPARE(said, saidBeforeKill);
        terminal.kill();
        QVERIFY(terminal.waitForFinished(10000));
        QCOMPARE(terminal.exitStatus(), QProcess::CrashExit);
        m_relay->setHoldsReplies(false);
        QCOMPARE(storedNumbers(), QStringList{"000901"});

        makeServices();
        Journal& journal = m_services->journal;
        const qint64 leftBehind = saidBeforeKill.size();
        QCOMPARE(journal.lastSeq(), leftBehind);
        m_services->outbox.open();
        QCOMPARE(journal.lastSeq(), qint64(2)); // kept at the latest now
        QCOMPARE(m_services->outbox.waitingCount() + m_services->outbox.waitingForOthers().size(), 1);
        m_services->outbox.setSignedInUser(kOperator);
        QTRY_COMPARE_WITH_TIMEOUT(journal.lastSeq(), qint64(3), 20000);
        QStringList kinds;
        QSet<QString> keys;
        for (const JournalEntry& entry : journal.entries(1, 10)) {
            kinds.append(entry.kind);
            keys.insert(QString::fromStdString(
                JsonText::parse(entry.details.toUtf8())->at("idempotencyKey").get<std::string>()));
        }
        QCOMPARE(kinds, (QStringList{"receipt_confirmed", "receipt_kept", "delivered"}));
        QCOMPARE(keys.size(), 1);
        QVERIFY(journal.verify().ok());
        // Stored once: the delivery was the server's answer to the same key.
        QCOMPARE(storedNumbers(), QStringList{"000901"});
        QCOMPARE(m_services->outbox.waitingCount(), 0);
        // Opened again, the journal has nothing left unanswered.
        QVERIFY(journal.unansweredConfirmations().isEmpty());
    }

    // A 4xx other than 401 moves the receipt to the refused list with the server's message; the operator
    // may delete it, and nothing else drops it.
    void aReceiptTheServerRefusesIsListedUntilDeleted() {
        Json body = jsonOf(R"({"receiptNo": "000601"})");
        outbox().keep(QStringLiteral("11111111-2222-4333-8444-555555555555"), body, kOperator);
        QCOMPARE(outbox().waitingCount(), 1);
        QSignalSpy ended(&outbox(), &OutboxSender::sendingEnded);
        outbox().sendSoon();
        QVERIFY(ended.wait());
        QCOMPARE(outbox().waitingCount(), 0);
        const QList<OutboxEntry> listed = outbox().entries();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.constFirst().state, OutboxEntry::State::refused);
        QCOMPARE(listed.constFirst().lastError, QStringLiteral("\"contractNo\" талбар байхгүй байна."));
        QCOMPARE(listed.constFirst().userName, kOperator);
        QCOMPARE(storedCount(), 0);

        // Sending again leaves it alone; deleting it is the operator's decision.
        outbox().sendSoon();
        QVERIFY(holdsFor(50, [&] { return outbox().entries().size() == 1; }));
        outbox().removeRefused(listed.constFirst().id);
        QVERIFY(outbox().entries().isEmpty());
    }

    // A row that is not JSON (a damaged file) is set aside as refused, not retried for ever.
    void aDamagedRowIsSetAside() {
        endTerminal();
        {
            LocalDatabase database(m_folder->outboxFile());
            OutboxStore store(database);
            store.add(QStringLiteral("damaged"), QByteArrayLiteral("{\"receiptNo\": "), kOperator,
                      QDateTime::currentDateTimeUtc());
        }
        makeServices();
        makeTerminal();
        QVERIFY(startTerminal());
        QTRY_VERIFY(!m_app->outbox().entries().isEmpty() &&
                    m_app->outbox().entries().constFirst().state == OutboxEntry::State::refused);
        QCOMPARE(m_app->outbox().waitingCount(), 0);
        const QList<OutboxEntry> listed = m_app->outbox().entries();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.constFirst().lastError, QStringLiteral("Хадгалсан баримтыг уншиж чадсангүй"));
        QCOMPARE(storedCount(), 0);
    }

    // The terminal opens its outbox after its first frame; a receipt kept before that is kept all the same, and the
    // later opening changes nothing.
    void aReceiptKeptBeforeTheOutboxOpenedIsKept() {
        endTerminal();
        m_site->stopServing();
        // The terminal's owners before its window: the root view's first frame would open the outbox.
        makeServices();
        OutboxSender& outbox = m_services->outbox;
        outbox.setSignedInUser(kOperator);
        QVERIFY(outbox.entries().isEmpty());
        outbox.keep(QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeee1"), jsonOf(R"({"receiptNo":"000901"})"),
                    kOperator);
        QCOMPARE(outbox.waitingCount(), 1);
        outbox.open();
        QCOMPARE(outbox.waitingCount(), 1);
        QCOMPARE(outbox.entries().size(), 1);
    }

    // Kept receipts survive the terminal: the next run sends them.
    void theNextRunSendsWhatThisOneKept() {
        m_site->stopServing();
        QCOMPARE(confirmReceipt(QStringLiteral("000701")), std::optional<bool>(false));
        endTerminal();
        QCOMPARE(m_site->serve(m_port), m_port);
        makeServices();
        makeTerminal();
        QVERIFY(startTerminal());
        QTRY_COMPARE(storedNumbers(), QStringList{"000701"});
        QTRY_COMPARE(m_app->outbox().waitingCount(), 0);
    }

    // The side bar's history item counts what waits; the list shows waiting and refused receipts above the
    // server's rows, and a refused one goes only when the operator confirms its deletion.
    void theBadgeAndTheListShowWhatHasNotArrived() {
        CustomSideNavigationBar bar(m_app->context(), {});
        ScaleListPage list(m_app->context());
        list.resize(1600, 900);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        auto* panel = list.findChild<OutboxPanel*>();
        QVERIFY(panel);
        QVERIFY(!panel->isVisible());
        QCOMPARE(bar.historyItem()->badgeText(), QString());
        const qint64 listedBefore = m_site->database().receiptCount();
        QTRY_COMPARE(list.rowSource().result().count.value_or(-1), listedBefore);

        // An older body the server will turn down, then two receipts while the server is away.
        outbox().keep(QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"), jsonOf(R"({"receiptNo":"000801"})"),
                      kOperator);
        m_site->stopServing();
        QCOMPARE(confirmReceipt(QStringLiteral("000802")), std::optional<bool>(false));
        QCOMPARE(confirmReceipt(QStringLiteral("000803")), std::optional<bool>(false));
        QCOMPARE(bar.historyItem()->badgeText(), QStringLiteral("3"));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(bar.historyItem()->badge()->isVisible());
        QVERIFY(bar.historyItem()->rect().contains(bar.historyItem()->badge()->geometry()));
        QVERIFY(panel->isVisible());
        QCOMPARE(rowTags(list), (QStringList{"Илгээгдээгүй", "Илгээгдээгүй", "Илгээгдээгүй"}));
        QCOMPARE(rowOperators(list), (QStringList{kOperator, kOperator, kOperator}));
        QVERIFY(rowTexts(list).at(1).startsWith(QStringLiteral("Баримт №000802 · 1234УБА · Цэвэр жин 53200 кг · ")));
        QVERIFY(panel->geometry().bottom() <
                list.findChild<QWidget*>(QStringLiteral("receiptTable"))->geometry().top());

        QCOMPARE(m_site->serve(m_port), m_port);
        QVERIFY(askWhoIsSignedIn());
        QTRY_COMPARE(outbox().waitingCount(), 0);
        QCOMPARE(bar.historyItem()->badgeText(), QString());
        QTRY_COMPARE(rowTags(list), QStringList{"Татгалзсан"});
        auto* reason = panel->findChild<QLabel*>(QStringLiteral("outboxReason"));
        QVERIFY(reason && reason->isVisible());
        QCOMPARE(reason->text(), QStringLiteral("\"contractNo\" талбар байхгүй байна."));
        // The delivered receipts are the server's rows now.
        QTRY_COMPARE(list.rowSource().result().count.value_or(-1), listedBefore + 2);

        auto* remove = panel->findChild<Button*>(QStringLiteral("deleteButton"));
        auto* confirm = panel->findChild<Button*>(QStringLiteral("confirmDeleteButton"));
        auto* cancel = panel->findChild<Button*>(QStringLiteral("cancelDeleteButton"));
        QVERIFY(remove && confirm && cancel);
        QVERIFY(remove->isVisible() && !confirm->isVisible());
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(confirm->isVisible() && cancel->isVisible() && !remove->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(remove->isVisible() && !confirm->isVisible());
        QCOMPARE(outbox().entries().size(), 1);
        QTest::mouseClick(remove, Qt::LeftButton);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY(outbox().entries().isEmpty());
        QTRY_VERIFY(!panel->isVisible());
    }

#ifdef Q_OS_UNIX
    // A receipt whose "Хадгалсан" banner was shown is on disk: after the terminal is killed (SIGKILL, no
    // chance to save anything), the next start sends it, once.
    void theOutboxOutlivesAKilledTerminal() {
        QTemporaryDir folder;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--keep-one-receipt"), folder.path()});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("kept") && child.waitForReadyRead(30000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains("kept"), said.constData());
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The outbox the killed terminal left, sent through this test's terminal, signed in as the operator.
        endTerminal();
        makeServices();
        LocalDatabase nextStartFiles(OutboxStore::fileIn(folder.path()));
        OutboxSender nextStart(nextStartFiles, m_services->truck);
        QCOMPARE(nextStart.waitingForOthers(), (QList<OutboxWaiting>{{kOperator, 1}}));
        nextStart.setSignedInUser(kOperator);
        QTRY_COMPARE(nextStart.waitingCount(), 0);
        QCOMPARE(storedNumbers(), QStringList{"000117"});
        nextStart.sendSoon();
        QVERIFY(holdsFor(100, [&] { return storedCount() == 1; }));
    }
#endif

    // Which failures keep the receipt: no reply, a gateway's, or a passing refusal; any other reply is shown
    // as before.
    void whatIsKeptForLater_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("no reply") << 0 << true;
        QTest::newRow("502") << 502 << true;
        QTest::newRow("503") << 503 << true;
        QTest::newRow("504") << 504 << true;
        QTest::newRow("408") << 408 << true;
        QTest::newRow("425") << 425 << true;
        QTest::newRow("429") << 429 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("400") << 400 << false;
        // A session that ended: kept under its operator until that operator signs in again.
        QTest::newRow("401") << 401 << true;
        QTest::newRow("422") << 422 << false;
    }

    void whatIsKeptForLater() {
        QFETCH(int, status);
        QFETCH(bool, kept);
        const HttpHandler error(status ? std::optional<int>(status) : std::nullopt);
        QCOMPARE(OutboxPolicy::keepsForLater(error), kept);
        QCOMPARE(OutboxPolicy::keepsForLater(std::runtime_error("not a reply")), false);
    }

    // A reply that does not show a stored receipt (a captive portal's page with 200, a proxy's empty answer,
    // JSON without "_id") leaves the receipt waiting, with the reason in the list; the next try with the
    // server itself stores it once.
    void aReplyThatIsNotAReceiptLeavesItWaiting_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        const QString notAReceipt = OutboxSender::notAReceiptReason;
        QTest::newRow("portal page") << 200 << QByteArray("text/html; charset=utf-8")
                                     << QByteArray("<html><body>Wi-Fi: sign in to continue</body></html>")
                                     << notAReceipt;
        QTest::newRow("JSON without _id")
            << 200 << QByteArray("application/json") << QByteArray(R"({"status":"ok"})") << notAReceipt;
        QTest::newRow("blank _id") << 201 << QByteArray("application/json") << QByteArray(R"({"_id":""})")
                                   << notAReceipt;
        QTest::newRow("an array") << 200 << QByteArray("application/json") << QByteArray(R"([{"_id":"r1"}])")
                                  << notAReceipt;
        QTest::newRow("empty body") << 200 << QByteArray("application/json") << QByteArray() << notAReceipt;
        QTest::newRow("no content") << 204 << QByteArray() << QByteArray() << notAReceipt;
        // A stored receipt, but another one (another number): this one is not known to be stored.
        QTest::newRow("another receipt") << 201 << QByteArray("application/json")
                                         << QByteArray::fromStdString(storedReceiptReply("009999").dump())
                                         << QStringLiteral("Серверийн хариу илгээсэн баримттай таарахгүй байна");
    }

    void aReplyThatIsNotAReceiptLeavesItWaiting() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        OutboxPanel panel(outbox());
        panel.show();
        QVERIFY(keepWhileTheServerIsDown(QStringLiteral("001101")));
        m_relay->answerNextRequest(TcpRelay::response(status, contentType, body));
        QVERIFY(sendOnce());
        QCOMPARE(m_relay->answersLeft(), 0);
        QCOMPARE(storedCount(), 0);
        QCOMPARE(outbox().waitingCount(), 1);
        const OutboxEntry entry = outbox().entries().constFirst();
        QCOMPARE(entry.state, OutboxEntry::State::waiting);
        QCOMPARE(entry.lastError, reason);
        QTRY_COMPARE(rowTags(panel), QStringList{"Илгээгдээгүй"});
        QTRY_COMPARE(rowReasons(panel), QStringList{reason});
        QTRY_COMPARE(rowOperators(panel), QStringList{kOperator});
        // Tried again like a receipt without an answer: on the timer, or after the next success.
        QVERIFY(outbox().timedRetry().has_value());
        QVERIFY(askWhoIsSignedIn());
        QTRY_VERIFY(outbox().entries().isEmpty());
        QCOMPARE(storedNumbers(), QStringList{"001101"});
        QVERIFY(!panel.isVisible());
    }

    // The wait before the next try: the server's Retry-After (seconds or an HTTP date), at least a second and
    // at most ten minutes; without a readable one, the sender's own back-off.
    void retryDelay_data() {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<qint64>("expectedMs");
        const qint64 backOff = 5000;
        QTest::newRow("none") << QByteArray() << backOff;
        QTest::newRow("one second") << QByteArray("1") << qint64(1000);
        QTest::newRow("padded seconds") << QByteArray(" 120 ") << qint64(120000);
        QTest::newRow("zero") << QByteArray("0") << qint64(1000);
        QTest::newRow("exactly the cap") << QByteArray("600") << qint64(600000);
        QTest::newRow("past the cap") << QByteArray("3600") << qint64(600000);
        QTest::newRow("too many digits") << QByteArray("99999999999999999999") << qint64(600000);
        QTest::newRow("negative") << QByteArray("-5") << backOff;
        QTest::newRow("fraction") << QByteArray("1.5") << backOff;
        QTest::newRow("word") << QByteArray("soon") << backOff;
        QTest::newRow("date 30 s ahead") << QByteArray("Tue, 05 Mar 2024 12:00:30 GMT") << qint64(30000);
        QTest::newRow("date an hour ahead") << QByteArray("Tue, 05 Mar 2024 13:00:00 GMT") << qint64(600000);
        QTest::newRow("date passed") << QByteArray("Tue, 05 Mar 2024 11:59:00 GMT") << qint64(1000);
        QTest::newRow("date over midnight") << QByteArray("Wed, 06 Mar 2024 00:00:10 GMT") << qint64(600000);
        QTest::newRow("RFC 850 date") << QByteArray("Tuesday, 05-Mar-24 12:01:00 GMT") << qint64(60000);
        QTest::newRow("RFC 850 date of the last century")
            << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << qint64(1000);
        QTest::newRow("asctime date") << QByteArray("Tue Mar  5 12:00:45 2024") << qint64(45000);
        QTest::newRow("date without its zone") << QByteArray("Tue, 05 Mar 2024 12:00:30") << backOff;
        QTest::newRow("date in another zone") << QByteArray("Tue, 05 Mar 2024 12:00:30 +0800") << backOff;
        QTest::newRow("no such day") << QByteArray("Fri, 30 Feb 2024 12:00:30 GMT") << backOff;
        QTest::newRow("no such month") << QByteArray("Tue, 05 Mrz 2024 12:00:30 GMT") << backOff;
    }

    void retryDelay() {
        QFETCH(QByteArray, retryAfter);
        QFETCH(qint64, expectedMs);
        const QDateTime now(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(OutboxPolicy::retryDelay(retryAfter, now, milliseconds(5000)).count(), expectedMs);
    }

    // 408, 425, 429 and 503 (a proxy's or the server's "not now") leave the receipt waiting, not refused; the
    // next try comes when the server's Retry-After says (the usual back-off without one) and stores it once.
    void passingRefusalsWaitForTheServersTime_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // Seconds as sent; "+N" an HTTP date N seconds from the reply; empty for none.
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<QString>("reason");
        // The timed try's wait; none: the back-off.
        QTest::addColumn<qint64>("shortestMs");
        QTest::addColumn<qint64>("longestMs");
        QTest::newRow("408 from a proxy, in a second")
            << 408 << QByteArray("text/html") << QByteArray("<html>Request Timeout</html>") << "1"
            << OutboxSender::notNowReason.arg(408) << qint64(1000) << qint64(1000);
        QTest::newRow("429 with a message, at a date")
            << 429 << QByteArray("application/json") << QByteArray(R"({"message":"Хэт олон хүсэлт"})") << "+2"
            << "Хэт олон хүсэлт" << qint64(1000) << qint64(2000);
        QTest::newRow("503, in a second") << 503 << QByteArray("text/plain") << QByteArray() << "1"
                                          << OutboxSender::notNowReason.arg(503) << qint64(1000) << qint64(1000);
        QTest::newRow("425 without a time") << 425 << QByteArray() << QByteArray() << ""
                                            << OutboxSender::notNowReason.arg(425) << qint64(-1) << qint64(-1);
    }

    void passingRefusalsWaitForTheServersTime() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, retryAfter);
        QFETCH(QString, reason);
        QFETCH(qint64, shortestMs);
        QFETCH(qint64, longestMs);
        QVERIFY(keepWhileTheServerIsDown(QStringLiteral("001401")));
        const milliseconds backOff = outbox().nextRetry();
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (retryAfter.startsWith(QLatin1Char('+')))
            headers.append({"Retry-After", httpDateOf(QDateTime::currentDateTimeUtc().addSecs(retryAfter.toInt()))});
        else if (!retryAfter.isEmpty())
            headers.append({"Retry-After", retryAfter.toLatin1()});
        m_relay->answerNextRequest(TcpRelay::response(status, contentType, body, headers));
        QVERIFY(sendOnce());
        QCOMPARE(storedCount(), 0);
        const QList<OutboxEntry> listed = outbox().entries();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.constFirst().state, OutboxEntry::State::waiting);
        QCOMPARE(listed.constFirst().lastError, reason);
        QCOMPARE(outbox().waitingCount(), 1);
        const std::optional<milliseconds> timed = outbox().timedRetry();
        QVERIFY(timed.has_value());
        if (shortestMs < 0) {
            QCOMPARE(*timed, backOff);
            QVERIFY(!outbox().waitsForServer());
            // No time was asked for: the next success tries at once, as for no answer.
            QVERIFY(askWhoIsSignedIn());
        } else {
            QVERIFY2(timed->count() >= shortestMs && timed->count() <= longestMs,
                     qPrintable(QString::number(timed->count())));
            QVERIFY(outbox().waitsForServer());
        }
        QTRY_COMPARE_WITH_TIMEOUT(storedNumbers(), QStringList{"001401"}, 15000);
        QTRY_VERIFY(outbox().entries().isEmpty());
    }

    // A server that asks for a long wait gets ten minutes at most, and other successes meanwhile do not cut
    // the wait short.
    void aLongServerWaitIsCappedAndKept() {
        QVERIFY(keepWhileTheServerIsDown(QStringLiteral("001501")));
        m_relay->answerNextRequest(TcpRelay::response(429, QByteArray(), QByteArray(), {{"Retry-After", "86400"}}));
        QVERIFY(sendOnce());
        QCOMPARE(outbox().timedRetry(), std::optional<milliseconds>(OutboxPolicy::longestServerWait));
        QVERIFY(outbox().waitsForServer());
        QVERIFY(askWhoIsSignedIn());
        QVERIFY(holdsFor(100, [&] { return !outbox().isSending() && storedCount() == 0; }));
        QCOMPARE(outbox().waitingCount(), 1);
    }

    // The weighing page's own send turned away for now (429 from a proxy) keeps the receipt, which goes later.
    void aPassingRefusalOfTheWeighingPageKeepsTheReceipt() {
        m_relay->answerNextRequest(
            TcpRelay::response(429, "text/html", "<html>Slow down</html>", {{"Retry-After", "1"}}));
        QCOMPARE(confirmReceipt(QStringLiteral("001601")), std::optional<bool>(false));
        verifyKeptBanner();
        QCOMPARE(outbox().waitingCount(), 1);
        QCOMPARE(storedCount(), 0);
        QVERIFY(askWhoIsSignedIn());
        QTRY_COMPARE(storedNumbers(), QStringList{"001601"});
        QTRY_VERIFY(outbox().entries().isEmpty());
    }

    // A refused receipt (here by a proxy's 403) is sent again when the operator asks: the same key, body and
    // operator, stored once.
    void aRefusedReceiptIsSentAgainOnRequest() {
        OutboxPanel panel(outbox());
        panel.show();
        QVERIFY(keepWhileTheServerIsDown(QStringLiteral("001301")));
        const QString key = keyOf(QStringLiteral("001301"));
        QVERIFY(!key.isEmpty());
        m_relay->answerNextRequest(TcpRelay::response(403, "text/html", "<html>Blocked</html>"));
        QVERIFY(sendOnce());
        QTRY_COMPARE(rowTags(panel), QStringList{"Татгалзсан"});
        QTRY_COMPARE(rowReasons(panel), QStringList{"HTTP 403"});
        QTRY_COMPARE(rowOperators(panel), QStringList{kOperator});
        QCOMPARE(outbox().waitingCount(), 0);
        auto* resend = panel.findChild<Button*>(QStringLiteral("resendButton"));
        QVERIFY(resend && resend->isVisible());
        QCOMPARE(resend->label(), QStringLiteral("Дахин илгээх"));
        QVERIFY(panel.findChild<Button*>(QStringLiteral("deleteButton"))->isVisible());

        QTest::mouseClick(resend, Qt::LeftButton);
        QTRY_VERIFY(outbox().entries().isEmpty());
        QCOMPARE(storedNumbers(), QStringList{"001301"});
        QCOMPARE(storedBy(QStringLiteral("001301")), QStringList{kOperator});
        QVERIFY(m_site->database().receiptByKey(userId(kOperator), key).has_value());
        QVERIFY(!panel.isVisible());
    }

    // Two operators on one terminal: a receipt kept for the first waits through the second's session (nothing
    // of it is stored under the second, whose badge counts only their own, and the list says whom it waits
    // for), and goes once, under the first, when the first signs in again.
    void aReceiptGoesOnlyUnderItsOwnOperatorsSession() {
        CustomSideNavigationBar bar(m_app->context(), {});
        OutboxPanel panel(outbox());
        panel.show();
        QVERIFY(keepWhileTheServerIsDown(QStringLiteral("001001")));
        const QString firstKey = keyOf(QStringLiteral("001001"));
        QCOMPARE(bar.historyItem()->badgeText(), QStringLiteral("1"));

        QVERIFY(logOut());
        QCOMPARE(outbox().signedInUser(), QString());
        QVERIFY(signInAs(kSecond, kSecondPassword));
        QCOMPARE(outbox().signedInUser(), kSecond);
        // The sign-in is a success the outbox tries after: nothing of the first's goes.
        QVERIFY(holdsFor(100, [&] { return !outbox().isSending() && storedCount() == 0; }));
        QCOMPARE(outbox().waitingCount(), 0);
        QCOMPARE(bar.historyItem()->badgeText(), QString());
        QTRY_COMPARE(othersLines(panel), QStringList{"1 баримт operator-ийг хүлээж байна"});
        QVERIFY(panel.isVisible());
        QVERIFY(panel.findChildren<QWidget*>(QStringLiteral("outboxRow")).isEmpty());

        // The second's own receipt: the badge counts it alone, and it goes under the second.
        QVERIFY(keepWhileTheServerIsDown(QStringLiteral("001002")));
        QCOMPARE(bar.historyItem()->badgeText(), QStringLiteral("1"));
        QTRY_COMPARE(rowOperators(panel), QStringList{kSecond});
        QTRY_COMPARE(othersLines(panel), QStringList{"1 баримт operator-ийг хүлээж байна"});
        QVERIFY(askWhoIsSignedIn());
        QTRY_COMPARE(outbox().waitingCount(), 0);
        QCOMPARE(storedBy(QStringLiteral("001002")), QStringList{kSecond});
        QCOMPARE(storedBy(QStringLiteral("001001")), QStringList());
        QCOMPARE(outbox().waitingForOthers(), (QList<OutboxWaiting>{{kOperator, 1}}));

        QVERIFY(logOut());
        QVERIFY(signInAs(kOperator, kPassword));
        QTRY_VERIFY(outbox().entries().isEmpty());
        QCOMPARE(storedBy(QStringLiteral("001001")), QStringList{kOperator});
        QCOMPARE(storedCount(), 2);
        QVERIFY(m_site->database().receiptByKey(userId(kOperator), firstKey).has_value());
        QVERIFY(!m_site->database().receiptByKey(userId(kSecond), firstKey).has_value());
        QVERIFY(othersLines(panel).isEmpty());
        QVERIFY(!panel.isVisible());
    }

    // An outbox file as earlier versions of the terminal left it (its table as they made it, rows they kept,
    // a refused one among them) is read and sent as it is.
    void anOutboxOfTheEarlierLayoutIsStillSent() {
        endTerminal();
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(m_folder->outboxFile() + suffix);
        const QString connection = QStringLiteral("earlier-outbox");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_folder->outboxFile());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE receipts ("
                                              " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                              " idempotency_key TEXT NOT NULL UNIQUE,"
                                              " body BLOB NOT NULL,"
                                              " user_name TEXT NOT NULL,"
                                              " confirmed_at_ms INTEGER NOT NULL,"
                                              " attempts INTEGER NOT NULL DEFAULT 0,"
                                              " last_error TEXT NOT NULL DEFAULT '',"
                                              " state TEXT NOT NULL DEFAULT 'waiting')")));
            QVERIFY(query.prepare(QStringLiteral(
                "INSERT INTO receipts (idempotency_key, body, user_name, confirmed_at_ms, attempts, last_error, "
                "state) VALUES (:key, :body, :user, :at, :attempts, :error, :state)")));
            const QList<QVariantList> rows = {
                {QStringLiteral("8f14e45f-ceea-4e7a-9b2c-1d0f3a5b7c91"), receiptBody(QStringLiteral("001701")),
                 kOperator, qint64(1709640000000), 3, QStringLiteral("no reply"), QStringLiteral("waiting")},
                {QStringLiteral("8f14e45f-ceea-4e7a-9b2c-1d0f3a5b7c92"), QByteArray(R"({"receiptNo":"001702"})"),
                 kOperator, qint64(1709640060000), 1, QStringLiteral("\"contractNo\" талбар байхгүй байна."),
                 QStringLiteral("refused")}};
            for (const QVariantList& row : rows) {
                const QStringList names{":key", ":body", ":user", ":at", ":attempts", ":error", ":state"};
                for (int i = 0; i < names.size(); ++i)
                    query.bindValue(names[i], row[i]);
                QVERIFY(query.exec());
            }
        }
        QSqlDatabase::removeDatabase(connection);

        makeServices();
        makeTerminal();
        QVERIFY(startTerminal());
        QTRY_COMPARE(storedNumbers(), QStringList{"001701"});
        QCOMPARE(storedBy(QStringLiteral("001701")), QStringList{kOperator});
        QVERIFY(m_site->database()
                    .receiptByKey(userId(kOperator), QStringLiteral("8f14e45f-ceea-4e7a-9b2c-1d0f3a5b7c91"))
                    .has_value());
        QTRY_COMPARE(outbox().entries().size(), 1);
        const OutboxEntry refused = outbox().entries().constFirst();
        QCOMPARE(refused.state, OutboxEntry::State::refused);
        QCOMPARE(refused.userName, kOperator);
        QCOMPARE(refused.lastError, QStringLiteral("\"contractNo\" талбар байхгүй байна."));
        QCOMPARE(refused.confirmedAt, QDateTime::fromMSecsSinceEpoch(qint64(1709640060000), QTimeZone::utc()));
    }
};

// The child of theOutboxOutlivesAKilledTerminal: a terminal whose server knows the operator but never
// answers a receipt (the connection drops mid-reply). It confirms one receipt, says "kept" once the banner is
// up, and runs until it is killed.
int keepOneReceiptAndRunOn(int argc, char* argv[]) {
    QApplication application(argc, argv);
    ScriptedServer server;
    server.setAnswer(QStringLiteral("/aut/app/auth/me"),
                     ScriptedAnswer::json(200, QByteArray(R"({"id":"1","username":"operator"})")));
    server.setAnswer(QStringLiteral("/sca/api/truck/scale"), ScriptedAnswer::closeMidReply(200, "{}"));
    AppServices services(AppPaths::inFolder(QString::fromLocal8Bit(argv[2])), serverConfig(server.baseAddress(), 5));
    MyApp app(services, [](const QString&, AppContext& context) { return new ScalePage(context); });
    app.resize(1920, 1080);
    app.show();
    if (awaitOutcome(app.userProvider().checkSession()).failed())
        return 4;
    auto* page = qobject_cast<ScalePage*>(app.routeStack().push(kScaleRoute));
    if (!page || !Form::fill(*page, Form::validEntries()))
        return 2;
    Form::confirm(*page);
    if (!QTest::qWaitFor(
            [&] { return app.alertBanner().isVisible() && app.alertBanner().title() == ScalePage::keptTitle; }, 10000))
        return 3;
    std::fputs("kept\n", stdout);
    std::fflush(stdout);
    return application.exec();
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--keep-one-receipt") == 0)
        return keepOneReceiptAndRunOn(argc, argv);
    QApplication application(argc, argv);
    TestOutbox test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_outbox.moc"
