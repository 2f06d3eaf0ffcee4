#include "api/auth_api.h"
#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/info/driver_info.h"
#include "components/info/receipt_info.h"
#include "components/info/scale_info.h"
#include "components/info/vehicle_info.h"
#include "components/scale_item/camera_card.h"
#include "components/scale_item/container_card.h"
#include "components/scale_item/trailer_card.h"
#include "components/ui/button.h"
#include "constants/colors.h"
#include "credentials.h"
#include "forms/form_state.h"
#include "localdb/journal.h"
#include "models/scale_body.h"
#include "outbox/outbox_sender.h"
#include "outbox/outbox_store.h"
#include "pages/auth/sign_in_dialog.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "provider/user_provider.h"
#include "site_database.h"
#include "support/reference_site.h"
#include "support/tcp_relay.h"
#include "support/test_support.h"
#include "support/weighing_form_driver.h"
#include "utils/http_request.h"
#include "widgets/alert_banner.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The weighing page in the root view, filled through its real controls and sent to the reference server
// running in this process on 127.0.0.1.
namespace {

namespace Form = WeighingFormDriver;
using TextMap = QMap<QString, QString>;

const QString kScaleRoute = QStringLiteral("scale");
const QString kOperator = QStringLiteral("operator");
const QByteArray kPassword = QByteArrayLiteral("operator-pass-1");
// Searched for in the captured log. If this path is absent after a press, no request was started.
const QString kScaleUrlPath = QStringLiteral("/sca/api/truck/scale");

// Turns the texts typed into the form into the typed record the server should have stored. A key
// missing from the map reads as an empty text, because operator[] on a const QMap gives a default
// value.
ReceiptFields fieldsOf(const QMap<QString, QString>& entries, const QDate& date, const QStringList& trailers,
                       const QStringList& containers) {
    ReceiptFields f;
    f.contractNo = entries["contractNo"];
    f.receiptNo = entries["receiptNo"];
    f.receiptDate = date.toString(Qt::ISODate);
    f.supplierName = entries["supplierName"];
    f.buyerName = entries["buyerName"];
    f.productName = entries["productName"];
    f.routeName = entries["routeName"];
    f.transportName = entries["transportName"];
    f.vehiclePlateNo = entries["vehiclePlateNo"];
    f.trailerPlateNumbers = trailers;
    // Weights are texts in the form and numbers in the record, so "50000" becomes 50000. An empty
    // or non-numeric text would become 0.
    f.fullWeight = entries["fullWeight"].toLongLong();
    f.unladedWeight = entries["unladedWeight"].toLongLong();
    f.totalWeight = entries["totalWeight"].toLongLong();
    f.containerNumbers = containers;
    f.driverName = entries["driverName"];
    f.driverPhone = entries["driverPhone"];
    f.driverRegisterNo = entries["driverRegisterNo"];
    f.driverPdlNumber = entries["driverPdlNumber"];
    return f;
}

// The body as the page must send it: the eighteen keys in order, weights as texts of digits.
QString expectedBodyText(const QMap<QString, QString>& entries, const QDate& date, const QStringList& trailers,
                         const QStringList& containers) {
    // An empty list becomes [] and two items become ["a","b"]. Nothing is escaped, so the test's
    // entries must not hold quotes or backslashes.
    const auto list = [](const QStringList& items) -> QString {
        QStringList quoted;
        for (const QString& item : items)
            quoted.append('"' + item + '"');
        return '[' + quoted.join(',') + ']';
    };
    // Adds the JSON quotes around the value. The date does not pass through here, which is why its
    // place in the template below has quotes of its own. The stated return type makes the result a
    // finished QString.
    const auto text = [&entries](const char* key) -> QString { return '"' + entries[key] + '"'; };
    // Built from two templates whose places are numbered from 1 again, nine in each, for eighteen
    // keys. One arg() call fills a template in a single pass, so a percent sign in a typed value
    // is not taken for a place.
    return QStringLiteral(R"({"contractNo":%1,"receiptNo":%2,"receiptDate":"%3","supplierName":%4,"buyerName":%5,)"
                          R"("productName":%6,"routeName":%7,"transportName":%8,"vehiclePlateNo":%9,)")
               .arg(text("contractNo"), text("receiptNo"), date.toString(Qt::ISODate), text("supplierName"),
                    text("buyerName"), text("productName"), text("routeName"), text("transportName"),
                    text("vehiclePlateNo")) +
           QStringLiteral(R"("trailerPlateNumbers":%1,"fullWeight":%2,"unladedWeight":%3,"totalWeight":%4,)"
                          R"("containerNumbers":%5,"driverName":%6,"driverPhone":%7,"driverRegisterNo":%8,)"
                          R"("driverPdlNumber":%9})")
               .arg(list(trailers), text("fullWeight"), text("unladedWeight"), text("totalWeight"), list(containers),
                    text("driverName"), text("driverPhone"), text("driverRegisterNo"), text("driverPdlNumber"));
}

// Where `widget` lies in the coordinates of `ancestor`.
QRect rectIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Counts the events that reach each of a set of widgets.
class EventCounter final : public QObject {
public:
    // The widgets are only watched, not owned. Events are counted from here on, before the widget
    // itself handles them.
    explicit EventCounter(const QList<QWidget*>& widgets) {
        for (QWidget* widget : widgets)
            widget->installEventFilter(this);
    }
    // A pair that was never seen gives 0, so callers can ask about any widget and event type
    // without preparing it.
    int count(QObject* widget, QEvent::Type type) const { return m_counts.value({widget, type}); }
    // Forgets the counts but keeps the filters installed, so counting goes on from zero.
    void reset() { m_counts.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A missing entry starts at 0 when operator[] creates it, so the first event of its type
        // makes it 1.
        ++m_counts[{watched, event->type()}];
        return false;
    }

private:
    QHash<QPair<QObject*, QEvent::Type>, int> m_counts;
};

} // namespace

class TestWeighingPage final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    // Lives for the whole run, so its users, sessions and receipts outlast the single test. Only
    // its serving is stopped and started in between.
    std::unique_ptr<ReferenceSite> m_site;
    // Chosen by the system on the first serve and kept, because the signing-in client and each
    // terminal's configuration are given an address that contains it.
    quint16 m_port = 0;
    // The test's own client of the authentication endpoints: it gets the operator a session, whose token each
    // case's terminal starts with.
    std::unique_ptr<HttpRequest> m_signInClient;
    // Replaced by each successful signIn(). init() hands it to the next terminal, so a test that
    // spoils the session has to sign in again before it ends.
    QString m_token;
    // The number of receipts when the current test began. storedCount() subtracts it, so
    // expectations such as 1 or 2 hold whatever earlier tests have stored.
    qint64 m_receiptsBefore = 0;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;
    // Becomes null by itself when the page is deleted, which may happen through the route stack,
    // the application or a test. It never owns the page.
    QPointer<ScalePage> m_page;

    QString serverAddress() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    AlertBanner& banner() { return m_app->alertBanner(); }
    ScaleInfo* scaleInfo() { return m_page->findChild<ScaleInfo*>(); }
    // Receipts stored during this test, and the newest of them first.
    qint64 storedCount() { return m_site->database().receiptCount() - m_receiptsBefore; }
    QList<StoredReceipt> storedReceipts() { return m_site->database().receipts(0, storedCount()); }

    // Signs in as the operator through the real endpoint.
    bool signIn() {
        // Blocks until the login call has an outcome. On failure the previous token stays in place
        // and the caller sees false.
        const Outcome<QString> token = awaitOutcome(
            AuthApi(*m_signInClient)
                .login({{QStringLiteral("username"), kOperator}, {QStringLiteral("password"), kPassword}}));
        if (token.failed())
            return false;
        m_token = *token.value;
        return true;
    }

    // Presses confirm and waits until the submission has ended; answers whether it stored the receipt.
    std::optional<bool> confirmAndWait() {
        // The spy must exist before the press, otherwise a submission that ends within it would be
        // missed. For the same reason the list is checked before waiting: wait() only notices
        // signals that arrive after it is called.
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        Form::confirm(*m_page);
        // No signal within ten seconds gives nullopt, which equals neither true nor false. A
        // submission that never ends, or a press that only raised the repeat question, therefore
        // fails both kinds of comparison.
        if (ended.isEmpty() && !ended.wait(10000))
            return std::nullopt;
        return ended.first().first().toBool();
    }

    // QVERIFY returns from the function it stands in, so a window that is never exposed ends this
    // helper with a recorded failure, but the caller's next line still runs.
    void showWindow(QSize size) {
        m_app->resize(size);
        m_app->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
    }

private Q_SLOTS:
    // Creates the account, finds a free port and signs in once. Later tests reuse the token
    // instead of each going through the login.
    void initTestCase() {
        // Comes first so that the run's folders are redirected before anything else here is
        // created.
        QVERIFY(isolateRunFolders(m_temporary));
        // Has to precede the password hashing below.
        Credentials::initialise();

        m_site = std::make_unique<ReferenceSite>();
        QVERIFY(m_site->database().addUser(kOperator, Credentials::hashPassword(kPassword)));
        // Port 0 asks the system for a free port, so parallel runs do not collide. The answer is 0
        // when serving failed, which the next check catches.
        m_port = m_site->serve(0);
        QVERIFY(m_port != 0);
        // Its cookies live as long as it does; its calls carry no token.
        m_signInClient =
            std::make_unique<HttpRequest>(HttpClientSettings{serverAddress() + AuthApi::pathOnServer, 10, {}, {}});
        QVERIFY(signIn());
        // init() starts serving again on the same port, so each test begins with the server in the
        // same state.
        m_site->stopServing();
    }

    void init() {
        QCOMPARE(m_site->serve(m_port), m_port);
        m_receiptsBefore = m_site->database().receiptCount();
        startTerminal(serverAddress());
    }

    // A terminal of its own, signed in, talking to the server at `address`, on its weighing page.
    void startTerminal(const QString& address) {
        m_app.reset();
        m_services.reset();
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        m_services = std::make_unique<AppServices>(m_folder->paths(), serverConfig(address));
        QVERIFY(!awaitOutcome(m_services->users.setAccessToken(m_token)).failed());

        m_app = std::make_unique<MyApp>(*m_services,
                                        [](const QString&, AppContext& context) { return new ScalePage(context); });
        showWindow({1920, 1080});
        m_page = qobject_cast<ScalePage*>(m_app->routeStack().push(kScaleRoute));
        QVERIFY(m_page);
        QVERIFY(QTest::qWaitForWindowExposed(m_page));
    }

    // The kinds of the journal's rows, in order.
    QStringList journalKinds() {
        QStringList kinds;
        for (const JournalEntry& entry : m_services->journal.entries(1, 1000))
            kinds.append(entry.kind);
        return kinds;
    }

    // Takes things down in the reverse order of init(): the application refers to the services,
    // and the services use the folder's paths. QTest calls this after a failed test as well, and
    // also after tests that have already stopped the server.
    void cleanup() {
        m_app.reset();
        m_services.reset();
        m_folder.reset();
        m_site->stopServing();
    }

    void cleanupTestCase() { m_signInClient.reset(); }

    // The last row is narrower than the 1180 pixel panels, so it covers the case where the panels'
    // width is bounded by the list and not by their own limit.
    void layoutFollowsTheWindow_data() {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1920 x 1080") << QSize(1920, 1080);
        QTest::newRow("1366 x 768") << QSize(1366, 768);
        QTest::newRow("narrower than the panels") << QSize(1000, 800);
    }

    // Measures everything in the coordinates of the scrolled content, so the results do not depend
    // on the scroll position. Gaps subtract an extra 1 because QRect's right() and bottom() name
    // the last pixel inside.
    void layoutFollowsTheWindow() {
        QFETCH(QSize, window);
        showWindow(window);
        QTRY_COMPARE(m_app->width(), window.width());
        auto* list = m_page->findChild<QScrollArea*>(QStringLiteral("list"));
        QVERIFY(list);
        QWidget* content = list->widget();
        QTRY_VERIFY(content->width() >= list->viewport()->width());
        // The strip's height follows the window; the list lays itself out again on the next turn.
        auto* strip = m_page->findChild<QScrollArea*>(QStringLiteral("cameraStrip"));
        auto* firstContainer = m_page->findChild<ContainerCard*>(QStringLiteral("containerCard_0"));
        // Waits for the first container card to settle below the strip. Measuring sooner could mix
        // the strip's new height with the old positions of the items under it.
        QTRY_COMPARE(rectIn(firstContainer, content).top(), strip->height() + 20);
        const int listWidth = content->width();

        // Camera strip: as wide as the list, 0.14 x the window's width high, four cards 20 apart that
        // scroll sideways.
        const int stripHeight = qRound(0.14 * window.width());
        // The rounded heights are 269 for 1920 (268.8), 191 for 1366 (191.24) and 140 for 1000.
        QCOMPARE(strip->height(), stripHeight);
        QCOMPARE(strip->width(), listWidth);
        QCOMPARE(rectIn(strip, content).top(), 0);
        const QList<CameraCard*> cameras = strip->findChildren<CameraCard*>();
        QCOMPARE(cameras.size(), 4);
        for (int i = 0; i < 4; ++i) {
            // The width is rounded too: a quarter of 1366 is 341.5, which qRound() makes 342.
            QCOMPARE(cameras[i]->size(), QSize(qRound(0.25 * window.width()), stripHeight));
            if (i > 0)
                QCOMPARE(cameras[i]->x() - cameras[i - 1]->geometry().right() - 1, 20);
        }
        // The cards that do not fit scroll into view sideways.
        const int cardsWidth = 4 * cameras[0]->width() + 3 * 20;
        // At 1920 the cards take 4 x 480 + 3 x 20 = 1980, so a strip 1920 wide can scroll by 60.
        // When all the cards fit, the range must be 0 and not negative.
        QCOMPARE(strip->horizontalScrollBar()->maximum(), qMax(0, cardsWidth - strip->width()));

        // Card rows: centred, 20 apart, the containers' tags in their colours.
        const QColor tagColors[] = {AppColors::colorBlue, AppColors::colorRed, AppColors::colorGreen,
                                    AppColors::colorYellow};
        QList<QWidget*> containers;
        for (int i = 0; i < 4; ++i) {
            auto* card = m_page->findChild<ContainerCard*>(QStringLiteral("containerCard_%1").arg(i));
            QVERIFY(card);
            QCOMPARE(card->index(), i);
            // The colour is read from the tag's fill and not from a pixel, so the check also holds
            // for cards outside the visible part of the list.
            QCOMPARE(card->findChild<RoundedBox*>(QStringLiteral("tag"))->fill(), tagColors[i]);
            containers.append(card);
        }
        QList<QWidget*> trailers;
        for (int i = 0; i < 2; ++i) {
            auto* card = m_page->findChild<TrailerCard*>(QStringLiteral("trailerCard_%1").arg(i));
            QVERIFY(card);
            QCOMPARE(card->index(), i);
            trailers.append(card);
        }
        for (const QList<QWidget*>& row : {containers, trailers}) {
            const QRect first = rectIn(row.first(), content);
            const QRect last = rectIn(row.last(), content);
            // Compares the free space left of the first card with that right of the last one. An
            // odd remainder cannot be halved, so a difference of 1 is accepted.
            QVERIFY(qAbs(first.left() - (listWidth - 1 - last.right())) <= 1);
            for (int i = 1; i < row.size(); ++i) {
                QCOMPARE(rectIn(row[i], content).left() - rectIn(row[i - 1], content).right() - 1, 20);
                QCOMPARE(rectIn(row[i], content).top(), first.top());
            }
        }

        // The three grey panels: 1180 wide, or the list's width when that is less, centred.
        auto* site = m_page->findChild<RoundedBox*>(QStringLiteral("siteVehiclesPanel"));
        auto* middle = m_page->findChild<RoundedBox*>(QStringLiteral("middlePanel"));
        auto* receipt = m_page->findChild<RoundedBox*>(QStringLiteral("receiptPanel"));
        QVERIFY(site);
        // The three panels share fill, width and centring, so they are checked alike. At most 1180
        // wide, they shrink with a narrower list.
        for (RoundedBox* panel : {site, middle, receipt}) {
            QCOMPARE(panel->fill(), AppColors::gray101);
            QVERIFY(panel->radius() > 0);
            const QRect r = rectIn(panel, content);
            QCOMPARE(r.width(), qMin(1180, listWidth));
            QVERIFY(qAbs(r.left() - (listWidth - 1 - r.right())) <= 1);
        }
        QVERIFY(receipt->findChild<ReceiptInfo*>());

        // Each item is followed by 20 logical pixels.
        const QRect items[] = {rectIn(strip, content),
                               rectIn(containers.first(), content),
                               rectIn(trailers.first(), content),
                               rectIn(site, content),
                               rectIn(middle, content),
                               rectIn(receipt, content)};
        for (int i = 1; i < 6; ++i)
            QVERIFY2(items[i].top() - items[i - 1].bottom() - 1 == 20,
                     qPrintable(QStringLiteral("item %1 at %2, the one before ends at %3")
                                    .arg(i)
                                    .arg(items[i].top())
                                    .arg(items[i - 1].bottom())));

        // Vehicle, weight and driver side by side in equal widths, tops aligned, 20 apart.
        QWidget* sections[] = {middle->findChild<VehicleInfo*>(), middle->findChild<ScaleInfo*>(),
                               middle->findChild<DriverInfo*>()};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(sections[i]);
            QVERIFY(qAbs(sections[i]->width() - sections[0]->width()) <= 1);
            QCOMPARE(sections[i]->y(), sections[0]->y());
            if (i > 0)
                QCOMPARE(sections[i]->x() - sections[i - 1]->geometry().right() - 1, 20);
        }
        // The first section must not start left of the panel and the last must end inside it.
        // Equal widths and gaps alone would also hold for a row that overflows the panel.
        QVERIFY(sections[0]->x() >= 0);
        QVERIFY(sections[2]->geometry().right() < middle->width());
    }

    // Looks at the panel in two states: as the page shows it without a scale, on grey, and after a
    // live weight has been set by hand, on translucent white.
    void weightPanelShowsTheWeightAndTheConfirmButton() {
        ScaleInfo* info = scaleInfo();
        QCOMPARE(info->fill(), AppColors::colorYellow);
        auto* box = info->findChild<RoundedBox*>(QStringLiteral("weightBox"));
        // No port is saved here: the weight is not the scale's, and the panel says so.
        QVERIFY(info->weightState() != WeightState::live);
        QCOMPARE(box->fill(), AppColors::gray102);
        // A live weight stands on the translucent white box.
        info->setWeightState(WeightState::live, true);
        // The second argument above says that the weight is stable, and the panel's text must
        // follow it.
        QCOMPARE(info->stateText(), ScaleInfo::stableText);
        QColor translucentWhite = AppColors::white;
        translucentWhite.setAlphaF(0.4);
        QCOMPARE(box->fill(), translucentWhite);
        auto* weight = box->findChild<QLabel*>(QStringLiteral("weight"));
        // Six zeros are what the panel shows as long as no weight has been set.
        QCOMPARE(weight->text(), QStringLiteral("000000"));
        QCOMPARE(weight->font().pixelSize(), 56);
        QCOMPARE(weight->font().weight(), QFont::Medium);
        QCOMPARE(weight->palette().color(QPalette::WindowText), AppColors::black);
        QVERIFY(weight->alignment() & Qt::AlignHCenter);

        Button* confirm = info->confirmButton();
        QCOMPARE(confirm->label(), QStringLiteral("Баталгаажуулах"));
        QCOMPARE(confirm->findChild<QLabel*>(QStringLiteral("caption"))->palette().color(QPalette::WindowText),
                 AppColors::white);
        // The confirm button stands 20 below the weight box. It must be usable even though no
        // scale is connected, since the weights can be typed.
        QCOMPARE(confirm->y() - box->geometry().bottom() - 1, 20);
        QVERIFY(!confirm->isLoading());
        QVERIFY(confirm->isEnabled());
    }

    // The number changes up to 25 times a second: each new weight repaints the number's own pixels and
    // lays out nothing, so the box and the panels behind it get neither a paint nor a layout request.
    void newWeightRepaintsOnlyTheNumber_data() {
        QTest::addColumn<WeightState>("state");
        QTest::newRow("live") << WeightState::live;
        QTest::newRow("stale") << WeightState::stale;
    }

    // QLabel::setText() normally asks for a new layout, and Qt also paints what lies behind a
    // child that is not opaque. Either would show up here as a count on the box or on a widget
    // behind it.
    void newWeightRepaintsOnlyTheNumber() {
        QFETCH(WeightState, state);
        ScaleInfo* info = scaleInfo();
        auto* box = info->findChild<RoundedBox*>(QStringLiteral("weightBox"));
        auto* weight = box->findChild<QLabel*>(QStringLiteral("weight"));
        // No port is saved: once the page's reading step has found that, nothing else redraws the panel.
        QTRY_COMPARE(info->weightState(), WeightState::lost);
        info->setWeightState(state, false);
        // Watches the number together with the four widgets behind it, up to the page, so that a
        // repaint or layout request can be traced to its level.
        EventCounter counter({weight, box, info, info->parentWidget(), m_page});
        // The state's own relayout climbs the page one level per layout request, and its repaint is over
        // once the number has been painted after it.
        constexpr int kLevels = 16;
        for (int level = 0; level < kLevels; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        info->setWeightText(QStringLiteral("000120"));
        QTRY_VERIFY(counter.count(weight, QEvent::Paint) > 0);
        // The first weight only served to flush what the change of state had left over. From here
        // on, each event counted belongs to one of the three weights below.
        counter.reset();
        // The three texts have six characters each, the last with a minus sign, so the sign must
        // not cause a new layout either.
        for (const QString& text : {QStringLiteral("012340"), QStringLiteral("199980"), QStringLiteral("-00020")}) {
            const int paintsBefore = counter.count(weight, QEvent::Paint);
            info->setWeightText(text);
            // Waits for a paint after each text. Without it Qt could merge the three updates into
            // one, and the test would see a single repaint.
            QTRY_VERIFY(counter.count(weight, QEvent::Paint) > paintsBefore);
            QCOMPARE(weight->text(), text);
        }
        for (QWidget* behind : {static_cast<QWidget*>(box), static_cast<QWidget*>(info), info->parentWidget(),
                                static_cast<QWidget*>(m_page)}) {
            QVERIFY2(counter.count(behind, QEvent::Paint) == 0, qPrintable(behind->objectName()));
            QVERIFY2(counter.count(behind, QEvent::LayoutRequest) == 0, qPrintable(behind->objectName()));
        }
        QCOMPARE(counter.count(weight, QEvent::LayoutRequest), 0);
    }

    // The container and trailer cards as the operator leaves them: what is typed, what is typed and then
    // cleared, and the arrays the receipt must carry.
    void receiptArrivesAsTyped_data() {
        // QMap hands out its keys sorted, so the fields are typed in key order whatever order a
        // row lists them in. The expected arrays are in the order of the cards.
        QTest::addColumn<TextMap>("typed");
        QTest::addColumn<QStringList>("cleared");
        QTest::addColumn<QStringList>("trailers");
        QTest::addColumn<QStringList>("containers");
        using Map = QMap<QString, QString>;
        QTest::newRow("no card touched") << Map{} << QStringList{} << QStringList{} << QStringList{};
        // The two parts are joined without a separator: "ABCD" and "1234567" become "ABCD1234567".
        // The three untouched containers leave no gaps in the array.
        QTest::newRow("container 2 only") << Map{{"containerNumber_2_4", "ABCD"}, {"containerNumber_2_7", "1234567"}}
                                          << QStringList{} << QStringList{} << QStringList{"ABCD1234567"};
        QTest::newRow("containers 0 and 3")
            << Map{{"containerNumber_3_4", "WXYZ"},
                   {"containerNumber_3_7", "7654321"},
                   {"containerNumber_0_4", "MSCU"},
                   {"containerNumber_0_7", "0000001"}}
            << QStringList{} << QStringList{} << QStringList{"MSCU0000001", "WXYZ7654321"};
        // With the second part never touched, the container is left out altogether, although its
        // first part is filled and valid.
        QTest::newRow("first part only") << Map{{"containerNumber_1_4", "ABCD"}} << QStringList{} << QStringList{}
                                         << QStringList{};
        // Typed and then cleared is not the same as untouched: the second part now holds an empty
        // text, so the container counts and is sent as "ABCD" plus nothing.
        QTest::newRow("second part cleared")
            << Map{{"containerNumber_1_4", "ABCD"}} << QStringList{"containerNumber_1_7"} << QStringList{}
            << QStringList{"ABCD"};
        QTest::newRow("trailer 1 only") << Map{{"trailerPlateNumber_1", "12АБВГ"}} << QStringList{}
                                        << QStringList{"12АБВГ"} << QStringList{};
        QTest::newRow("both trailers, in order")
            << Map{{"trailerPlateNumber_1", "1002ЧТ"}, {"trailerPlateNumber_0", "1001ЧТ"}} << QStringList{}
            << QStringList{"1001ЧТ", "1002ЧТ"} << QStringList{};
        // The same distinction for trailers: a cleared plate is sent as an empty text in its
        // place, while an untouched one is left out of the array.
        QTest::newRow("trailer 0 cleared")
            << Map{{"trailerPlateNumber_1", "1002ЧТ"}} << QStringList{"trailerPlateNumber_0"}
            << QStringList{"", "1002ЧТ"} << QStringList{};
    }

    void receiptArrivesAsTyped() {
        QFETCH(TextMap, typed);
        QFETCH(QStringList, cleared);
        QFETCH(QStringList, trailers);
        QFETCH(QStringList, containers);
        const QMap<QString, QString> entries = Form::validEntries();
        QVERIFY(Form::fill(*m_page, entries));
        for (auto it = typed.constBegin(); it != typed.constEnd(); ++it)
            Form::type(*m_page, it.key(), it.value());
        for (const QString& key : cleared) {
            Form::type(*m_page, key, QStringLiteral("x"));
            Form::clear(*m_page, key);
        }
        const QMap<QString, QString> shownBefore = Form::shownTexts(*m_page);

        LogCapture log;
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));

        // The server stored exactly what was typed, weights read from texts of digits.
        QCOMPARE(storedCount(), 1);
        const StoredReceipt stored = storedReceipts().first();
        QCOMPARE(stored.fields, fieldsOf(entries, Form::validDate, trailers, containers));
        // The body in key order, weights as JSON texts; logged once, by the request layer.
        const QString body = expectedBodyText(entries, Form::validDate, trailers, containers);
        QVERIFY2(log.lines().contains(QStringLiteral("body: ") + body), qPrintable(log.lines().join('\n')));
        // The server's reply echoes the stored receipt; nothing else repeats the driver's data.
        const QStringList withDriver =
            log.lines().filter(Form::validEntries().value(QStringLiteral("driverRegisterNo")));
        QCOMPARE(withDriver.size(), 2);
        QVERIFY(withDriver.last().startsWith(QStringLiteral("HttpHandler: ")));

        QVERIFY(banner().isVisible());
        QCOMPARE(banner().kind(), AlertKind::success);
        QCOMPARE(banner().title(), QStringLiteral("Амжилттай"));
        QCOMPARE(banner().message(), QStringLiteral("Баталгаажуулалт амжилттай"));
        QVERIFY(!m_page->isBusy());
        QVERIFY(!scaleInfo()->isBusy());
        // The form is the next truck's: nothing of this one stays but the commercial fields.
        QCOMPARE(Form::shownTexts(*m_page), Form::forTheNextTruck(shownBefore));
    }

    // The same receipt typed again after it was stored asks first, "Болих" sends nothing, and only "Тийм,
    // дахин илгээх" stores it again, as a new receipt.
    void secondPressOfTheSameReceiptAsksFirst() {
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
        const TextMap containerEntries{{"containerNumber_0_4", "ABCD"}, {"containerNumber_0_7", "1234567"}};
        Form::typeEach(*m_page, containerEntries);
        const QMap<QString, QString> shownBefore = Form::shownTexts(*m_page);
        auto* form = qobject_cast<FormState*>(m_page->formHandle());

        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        const FormValues savedFirst = form->savedValues();
        QCOMPARE(Form::shownTexts(*m_page), Form::forTheNextTruck(shownBefore));
        QVERIFY(!scaleInfo()->isAskingToRepeat());

        auto* question = scaleInfo()->findChild<QWidget*>(QStringLiteral("repeatQuestion"));
        auto* yes = scaleInfo()->findChild<Button*>(QStringLiteral("repeatYesButton"));
        auto* no = scaleInfo()->findChild<Button*>(QStringLiteral("repeatNoButton"));
        QVERIFY(question && yes && no);
        QCOMPARE(yes->label(), QStringLiteral("Тийм, дахин илгээх"));
        QCOMPARE(no->label(), QStringLiteral("Болих"));
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        Form::typeEach(*m_page, Form::truckEntries(Form::validEntries()));
        Form::typeEach(*m_page, containerEntries);
        QCOMPARE(Form::shownTexts(*m_page), shownBefore);
        Form::confirm(*m_page);
        QVERIFY(!question->isHidden());
        QVERIFY(question->findChild<QLabel*>()->text() == QStringLiteral("Энэ баримтыг дахин илгээх үү?"));
        QVERIFY(scaleInfo()->confirmButton()->isHidden());
        QTest::mouseClick(no, Qt::LeftButton);
        QVERIFY(question->isHidden());
        QVERIFY(!scaleInfo()->confirmButton()->isHidden());
        QVERIFY(holdsFor(300, [&] { return ended.isEmpty(); }));
        QCOMPARE(storedCount(), 1);
        QCOMPARE(Form::shownTexts(*m_page), shownBefore);

        Form::confirm(*m_page);
        QVERIFY(!question->isHidden());
        QTest::mouseClick(yes, Qt::LeftButton);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(form->savedValues(), savedFirst);

        QCOMPARE(storedCount(), 2);
        const QList<StoredReceipt> both = storedReceipts();
        QVERIFY(both[0].id != both[1].id);
        QCOMPARE(both[0].fields, both[1].fields);
        QCOMPARE(both[0].fields.containerNumbers, QStringList{"ABCD1234567"});
        QCOMPARE(Form::shownTexts(*m_page), Form::forTheNextTruck(shownBefore));
        QVERIFY(!m_page->isBusy());

        // Another truck's receipt is sent without a question.
        TextMap next = Form::truckEntries(Form::validEntries());
        next["receiptNo"] = "000118";
        next["vehiclePlateNo"] = "9012ДГА";
        Form::typeEach(*m_page, next);
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QVERIFY(question->isHidden());
        QCOMPARE(storedCount(), 3);
    }

    // A proxy in front of the server delivers the receipt and answers with its own HTML page: the receipt waits
    // under its key ("kept" in the journal, never "refused"), and the same receipt typed again and confirmed goes
    // under that key, so the server stores it once.
    void aProxysPageKeepsTheReceiptUnderItsKey() {
        TcpRelay proxy(m_port);
        startTerminal(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
        // Signed in as the operator, whose receipts the outbox sends.
        QVERIFY(!awaitOutcome(m_app->userProvider().checkSession()).failed());
        QCOMPARE(m_app->outbox().signedInUser(), kOperator);
        proxy.setReplacesReplies(TcpRelay::response(200, "text/html", "<html><body>Proxy</body></html>"));
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
        QCOMPARE(confirmAndWait(), std::optional<bool>(false));
        QCOMPARE(proxy.replacedReplies(), 1);
        QCOMPARE(storedCount(), 1);
        QCOMPARE(banner().title(), ScalePage::keptTitle);
        const QList<OutboxEntry> waiting = m_app->outbox().entries();
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting.first().lastError, QStringLiteral("Серверийн хариу баримт биш байна"));
        QCOMPARE(journalKinds(), (QStringList{"receipt_confirmed", "receipt_kept"}));

        proxy.setReplacesReplies({});
        Form::typeEach(*m_page, Form::truckEntries(Form::validEntries()));
        Form::confirm(*m_page);
        QVERIFY(scaleInfo()->isAskingToRepeat());
        QTest::mouseClick(scaleInfo()->findChild<Button*>(QStringLiteral("repeatYesButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->outbox().entries().isEmpty(), 10000);
        QCOMPARE(storedCount(), 1);
        QCOMPARE(journalKinds(), (QStringList{"receipt_confirmed", "receipt_kept", "delivered"}));
        QVERIFY(!journalKinds().contains(QStringLiteral("refused")));
    }

    // A receipt number stored today asks before it goes again, whatever else differs (another truck typed under
    // the same number); another number goes without a question.
    void aReceiptNumberStoredTodayAsksFirst() {
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        TextMap next = Form::truckEntries(Form::validEntries());
        next["vehiclePlateNo"] = "9012ДГА";
        next["driverName"] = "Dorj";
        Form::typeEach(*m_page, next);
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        Form::confirm(*m_page);
        QVERIFY(scaleInfo()->isAskingToRepeat());
        QTest::mouseClick(scaleInfo()->findChild<Button*>(QStringLiteral("repeatNoButton")), Qt::LeftButton);
        QVERIFY(holdsFor(300, [&] { return ended.isEmpty(); }));
        QCOMPARE(storedCount(), 1);

        Form::clear(*m_page, QStringLiteral("receiptNo"));
        Form::type(*m_page, QStringLiteral("receiptNo"), QStringLiteral("000118"));
        QCOMPARE(confirmAndWait(), std::optional<bool>(true));
        QVERIFY(!scaleInfo()->isAskingToRepeat());
        QCOMPARE(storedCount(), 2);
    }

    // A second press while the first send is under way stores nothing twice; after it, a press sends again.
    void aPressWhileSendingIsIgnored() {
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
        QList<bool> busyAtEachEnd;
        connect(m_page.data(), &ScalePage::submissionEnded, this,
                [this, &busyAtEachEnd] { busyAtEachEnd.append(m_page->isBusy()); });
        Form::confirm(*m_page);
        QVERIFY(m_page->isBusy());
        Form::confirm(*m_page);
        QVERIFY(scaleInfo()->isBusy());
        QTRY_COMPARE(busyAtEachEnd.size(), 1);
        QVERIFY(holdsFor(300, [&] { return busyAtEachEnd.size() == 1; }));
        QCOMPARE(busyAtEachEnd, QList<bool>{false});
        QVERIFY(!scaleInfo()->isBusy());
        QCOMPARE(storedReceipts().size(), 1);

        // The next press sends the values saved at its own press.
        TextMap next = Form::truckEntries(Form::validEntries());
        next["receiptNo"] = "000118";
        Form::typeEach(*m_page, next);
        Form::confirm(*m_page);
        QTRY_COMPARE(busyAtEachEnd.size(), 2);
        QStringList receiptNos;
        for (const StoredReceipt& receipt : storedReceipts())
            receiptNos.append(receipt.fields.receiptNo);
        receiptNos.sort();
        QCOMPARE(receiptNos, (QStringList{"000117", "000118"}));
    }

    // Each row but the first starts from valid entries and breaks one thing, so the failing key is
    // known. In the untouched form many fields fail, and the vehicle plate comes first because its
    // section registers before the receipt's.
    void invalidFormSendsNothing_data() {
        QTest::addColumn<TextMap>("entries");
        QTest::addColumn<bool>("pickDate");
        // The first field in the form's order that fails, and its message.
        QTest::addColumn<QString>("failingKey");
        QTest::addColumn<QString>("message");
        QMap<QString, QString> shortPhone = Form::validEntries();
        // Seven digits, one fewer than the eight of a full phone number.
        shortPhone["driverPhone"] = "9911223";
        QMap<QString, QString> shortContainer = Form::validEntries();
        shortContainer["containerNumber_3_4"] = "ABC";
        QMap<QString, QString> noReceiptNo = Form::validEntries();
        noReceiptNo.remove("receiptNo");
        QTest::newRow("untouched") << TextMap{} << false << "vehiclePlateNo"
                                   << "Алдаа!";
        QTest::newRow("seven-digit phone") << shortPhone << true << "driverPhone"
                                           << "Алдаа!";
        QTest::newRow("three-character container part") << shortContainer << true << "containerNumber_3_4"
                                                        << "Алдаа!";
        QTest::newRow("no receipt number, below the fold") << noReceiptNo << true << "receiptNo"
                                                           << "Заавал бөглөнө үү.";
        QTest::newRow("no date") << Form::validEntries() << false << "receiptDate"
                                 << "Заавал бөглөнө үү.";
    }

    void invalidFormSendsNothing() {
        QFETCH(TextMap, entries);
        QFETCH(bool, pickDate);
        QFETCH(QString, failingKey);
        QFETCH(QString, message);
        // Types the fields one by one and picks the date separately, so that a row can leave the
        // date out.
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            Form::type(*m_page, it.key(), it.value());
        if (pickDate)
            QVERIFY(Form::pickDate(*m_page, Form::validDate));

        LogCapture log;
        QSignalSpy ended(m_page.data(), &ScalePage::submissionEnded);
        Form::confirm(*m_page);
        // No waiting is needed here: validation runs within the press, so the page must be idle as
        // soon as the press returns.
        QVERIFY(!m_page->isBusy());
        QCOMPARE(Form::shownErrors(*m_page).value(failingKey), message);
        // The focus goes to the first failing field, and the list shows it with its message.
        auto* field = m_page->findChild<QWidget*>(failingKey);
        QVERIFY(m_app->focusWidget());
        // The focus sits on the input inside the field, so it is the input's parent that must be
        // the failing field.
        QCOMPARE(m_app->focusWidget()->parentWidget(), field);
        auto* list = m_page->findChild<QScrollArea*>(QStringLiteral("list"));
        // The whole field, message included, must lie inside the visible part of the list, not
        // just its input. Polls because the list may scroll after the press.
        QTRY_VERIFY(
            list->viewport()->rect().contains(QRect(field->mapTo(list->viewport(), QPoint(0, 0)), field->size())));
        // A send would have written the request's address before the press returned.
        QVERIFY(!log.contains(kScaleUrlPath));
        QCOMPARE(storedCount(), 0);
        // A refused form starts no submission, so there is no end to announce either. A listener
        // must not wait for this signal after a failed validation.
        QCOMPARE(ended.count(), 0);
        QCOMPARE(log.lines().size(), 1); // only the values saved before
        QVERIFY(!banner().isVisible());
        QVERIFY(!scaleInfo()->isBusy());
    }

    // The receipt waits in the outbox; the operator is told it is kept, and the form stays as it was.
    void serverDownKeepsTheReceiptForLater() {
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
        const QMap<QString, QString> shownBefore = Form::shownTexts(*m_page);
        m_site->stopServing();
        LogCapture log;
        QCOMPARE(confirmAndWait(), std::optional<bool>(false));
        QVERIFY(banner().isVisible());
        QCOMPARE(banner().kind(), AlertKind::success);
        QCOMPARE(banner().title(), QStringLiteral("Хадгалсан"));
        QCOMPARE(banner().message(), QStringLiteral("Сервер холбогдоход автоматаар илгээнэ"));
        QCOMPARE(m_app->outbox().waitingCount(), 1);
        QVERIFY(!m_page->isBusy());
        QVERIFY(!scaleInfo()->isBusy());
        QVERIFY(log.lines().contains(QStringLiteral("HttpHandler(statusCode: null, message: null)")));
        QCOMPARE(Form::shownTexts(*m_page), Form::forTheNextTruck(shownBefore));
    }

    // The session ends mid-shift (the token dropped, or older than the server keeps one): the confirm answered
    // 401 keeps the receipt under its operator ("kept" in the journal), the sign-in dialog comes up over the page,
    // and once the operator signs in there, on the same page, the receipt goes once.
    void aSessionEndedMidShiftKeepsTheReceipt_data() {
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<qint64>("secondsLater");
        QTest::newRow("signed out") << true << qint64(0);
        QTest::newRow("session expired") << false << qint64(13 * 3600);
    }

    void aSessionEndedMidShiftKeepsTheReceipt() {
        QFETCH(bool, signedOut);
        QFETCH(qint64, secondsLater);
        QVERIFY(!awaitOutcome(m_app->userProvider().checkSession()).failed());
        QCOMPARE(m_app->outbox().signedInUser(), kOperator);
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
        if (signedOut)
            QVERIFY(!awaitOutcome(m_services->users.removeAccessToken()).failed());
        m_site->advanceClock(secondsLater);
        QCOMPARE(confirmAndWait(), std::optional<bool>(false));
        QCOMPARE(storedCount(), 0);
        const QList<OutboxEntry> kept = m_app->outbox().entries();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().userName, kOperator);
        QCOMPARE(kept.first().state, OutboxEntry::State::waiting);
        QCOMPARE(journalKinds(), (QStringList{"receipt_confirmed", "receipt_kept"}));
        QVERIFY(m_app->outbox().waitsForSignIn());
        QVERIFY(!m_page->isBusy());

        SignInDialog* dialog = m_app->signInDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->userName(), kOperator);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("message"))->text(),
                 QStringLiteral("1 баримт илгээгдэхийг хүлээж байна"));
        // The operator types the next truck meanwhile; the page stays as it is.
        const QPointer<ScalePage> page = m_page;
        Form::type(*m_page, QStringLiteral("vehiclePlateNo"), QStringLiteral("9012ДГА"));
        QTest::keyClicks(dialog->passwordInput(), QString::fromLatin1(kPassword));
        QTest::mouseClick(dialog->signInButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->outbox().entries().isEmpty(), 10000);
        QCOMPARE(storedCount(), 1);
        QCOMPARE(storedReceipts().first().fields.receiptNo, Form::validEntries().value(QStringLiteral("receiptNo")));
        QTRY_VERIFY(!m_app->signInDialog());
        QCOMPARE(m_page, page);
        QCOMPARE(Form::shownTexts(*m_page).value(QStringLiteral("vehiclePlateNo")), QStringLiteral("9012ДГА"));
        QCOMPARE(journalKinds(), (QStringList{"receipt_confirmed", "receipt_kept", "delivered"}));
        // The session the dialog made is the next tests' too.
        if (std::optional<QString> token = storedToken(m_services->users); token && !token->startsWith('<'))
            m_token = *token;
    }

    // The operator leaves the page while its send is under way: the send ends without the page.
    void droppedPageEndsItsSendQuietly_data() {
        QTest::addColumn<bool>("serverUp");
        QTest::newRow("stored") << true;
        QTest::newRow("server down") << false;
    }

    // Deletes the page between the press and the reply. The code that handles the reply must not
    // touch the page any more, nor report the result in the application's banner, which is still
    // there.
    void droppedPageEndsItsSendQuietly() {
        QFETCH(bool, serverUp);
        QVERIFY(Form::fill(*m_page, Form::validEntries()));
        if (!serverUp)
            m_site->stopServing();
        LogCapture log;
        Form::confirm(*m_page);
        QVERIFY(m_page->isBusy());
        // Deleted at once and not with deleteLater(), so the page is certainly gone before the
        // event loop can deliver the reply.
        delete m_page.data();
        QVERIFY(!m_page);
        // The reply is handled (or the connection refused) and the submission runs to its end in that turn.
        if (serverUp) {
            // With the page gone there is no signal to wait for, so the log line of the reply
            // shows when the request has ended.
            QTRY_VERIFY(log.contains(QStringLiteral("HttpHandler: ")));
            QCOMPARE(storedCount(), 1);
        } else {
            QTRY_VERIFY(log.lines().contains(QStringLiteral("HttpHandler(statusCode: null, message: null)")));
        }
        // Lets the event loop run once more, so that a banner raised by an event still in the
        // queue would be seen by the check below.
        QTest::qWait(0);
        QVERIFY(!banner().isVisible());
    }
};

QTEST_MAIN(TestWeighingPage)
#include "test_weighing_page.moc"
