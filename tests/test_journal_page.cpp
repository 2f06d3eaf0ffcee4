// The weighing journal on screen: its page (rows newest first, filtered by plate and dates, paged) and its CSV
// export, the settings drawer's journal, software and lane lines, over a real local database.

#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "components/drawer/settings_drawer.h"
#include "components/info/vehicle_info.h"
#include "components/ui/button.h"
#include "components/ui/form_text_field.h"
#include "constants/colors.h"
#include "lane/lane_controller.h"
#include "localdb/journal.h"
#include "localdb/journal_export.h"
#include "pages/journal/journal_page.h"
#include "pages/journal/journal_rows.h"
#include "pages/scale/scale_page.h"
#include "parts/json.h"
#include "platform/app_config.h"
#include "platform/app_info.h"
#include "platform/preference_store.h"
#include "platform/software_identity.h"
#include "support/test_support.h"
#include "widgets/alert_banner.h"
#include "widgets/paginated_data_table.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

const QString kOperator = QStringLiteral("operator1");

QDateTime decemberDay(int day, int hour = 10) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, 0));
}

} // namespace

Q_DECLARE_METATYPE(JournalFilter)

class TestJournalPage final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MyApp> m_app;

    Journal& journal() { return m_services->journal; }

    void startApp() {
        m_app = std::make_unique<MyApp>(*m_services, [](const QString& name, AppContext& context) -> QWidget* {
            if (name == QStringLiteral("drawer"))
                return new SettingsDrawer(context);
            if (name == QStringLiteral("scale"))
                return new ScalePage(context);
            return new JournalPage(context);
        });
        m_app->resize(1920, 1080);
        m_app->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
    }

    JournalPage* openPage() {
        startApp();
        return qobject_cast<JournalPage*>(m_app->routeStack().push(QStringLiteral("journal")));
    }

    // `count` rows: plates 1234 УБА and 5678 УНА in turn, one day apart from 1 December on, each a weight
    // captured of 1000 + its number kg.
    void fill(int count) {
        for (int row = 1; row <= count; ++row)
            journal().append(
                Journal::Event::weightCaptured, kOperator,
                Json{{"plate", row % 2 ? "1234 УБА" : "5678 УНА"}, {"field", "fullWeight"}, {"weightKg", 1000 + row}},
                decemberDay(1 + (row - 1) % 28));
    }

    // The numbers the table shows on its page, top to bottom.
    static QStringList shownNumbers(const PaginatedDataTable& table) {
        QStringList numbers;
        for (int position = 0; position < table.shownRowCount(); ++position) {
            if (const std::optional<DataTableRow> row = table.shownRow(position))
                numbers.append(row->cells.front().lines.join(QString()));
        }
        return numbers;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(isolateRunFolders(m_temporary)); }

    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        m_services =
            std::make_unique<AppServices>(m_folder->paths(), serverConfig(QStringLiteral("http://127.0.0.1:9")));
    }

    void cleanup() {
        m_app.reset();
        m_services.reset();
        m_folder.reset();
    }

    // The page shows what the fields filter, newest first: typed plates match as the terminal matches plates.
    void thePageFiltersByPlateAndDates_data() {
        QTest::addColumn<JournalFilter>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("everything") << JournalFilter{} << QStringList{"6", "5", "4", "3", "2", "1"};
        QTest::newRow("a plate") << JournalFilter{QStringLiteral("1234-уба")} << QStringList{"5", "3", "1"};
        QTest::newRow("dates") << JournalFilter{QString(), QDate(2026, 12, 2), QDate(2026, 12, 4)}
                               << QStringList{"4", "3", "2"};
        QTest::newRow("both") << JournalFilter{QStringLiteral("5678УНА"), QDate(2026, 12, 3), QDate()}
                              << QStringList{"6", "4"};
        QTest::newRow("nothing") << JournalFilter{QStringLiteral("0000")} << QStringList{};
    }

    void thePageFiltersByPlateAndDates() {
        QFETCH(JournalFilter, filter);
        QFETCH(QStringList, shown);
        fill(6);
        JournalPage* page = openPage();
        QVERIFY(page);
        QTRY_COMPARE(shownNumbers(*page->table()), (QStringList{"6", "5", "4", "3", "2", "1"}));
        // The texts as typing and the picker leave them in the fields.
        page->setFilter(filter);
        QCOMPARE(page->filter(), filter);
        QCOMPARE(shownNumbers(*page->table()), shown);
        QCOMPARE(page->rowSource().rowCount(), int(shown.size()));
        if (!shown.isEmpty()) {
            const DataTableRow first = *page->table()->shownRow(0);
            QCOMPARE(first.cells.size(), size_t(6));
            QCOMPARE(first.cells.at(3).lines.join(QString()), QStringLiteral("Жин авсан"));
            QVERIFY(first.cells.at(5).lines.join(QString()).contains(QStringLiteral("кг")));
        }
    }

    // Paging reads one page at a time, newest first, across the filter's rows.
    void thePagePagesThroughTheRows() {
        fill(70);
        JournalPage* page = openPage();
        QVERIFY(page);
        // Typed into the field, key by key: each key filters anew.
        QTest::keyClicks(page->findChild<FormTextField*>(QStringLiteral("journalPlate"))->input(),
                         QStringLiteral("0000"));
        QCOMPARE(page->rowSource().rowCount(), 0);
        page->setFilter({});
        QVERIFY(page);
        PaginatedDataTable* table = page->table();
        QTRY_COMPARE(table->shownRowCount(), JournalPage::initialRowsPerPage);
        QCOMPARE(shownNumbers(*table).first(), QStringLiteral("70"));
        QCOMPARE(page->rowSource().rows().size(), JournalPage::initialRowsPerPage);
        table->pageTo(60);
        QCOMPARE(shownNumbers(*table), (QStringList{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
        // A filter starts again at its newest row: 35 rows of one plate, its second page holding 5.
        page->setFilter({QStringLiteral("1234 УБА")});
        QCOMPARE(table->firstRowIndex(), 0);
        QCOMPARE(shownNumbers(*table).first(), QStringLiteral("69"));
        table->pageTo(30);
        QCOMPARE(shownNumbers(*table), (QStringList{"9", "7", "5", "3", "1"}));
        QCOMPARE(page->rowSource().rowCount(), 35);
    }

    // "CSV татах" writes the filtered rows to the export folder and shows the file's path.
    void theExportWritesTheFilteredRows() {
        fill(6);
        JournalPage* page = openPage();
        QVERIFY(page);
        page->setFilter({QStringLiteral("5678 УНА")});
        QSignalSpy ended(page, &JournalPage::exportEnded);
        auto* button = page->findChild<Button*>(QStringLiteral("exportButton"));
        QVERIFY(button);
        QCOMPARE(button->label(), QStringLiteral("CSV татах"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(ended.wait(30000));
        const QString path = ended.first().first().toString();
        QCOMPARE(path, m_services->paths.exportFolder + QStringLiteral("/journal-2026-12-02-2026-12-06.csv"));
        QVERIFY(page->exportResult()->isVisible());
        QVERIFY(page->exportResult()->text().contains(path));
        QVERIFY(page->progressBar()->isHidden());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // A header, three rows and the empty text after the last line end.
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines.at(1).startsWith("2;"));
        QVERIFY(lines.at(3).startsWith("6;"));
        QVERIFY(lines.at(3).contains("5678 УНА"));
    }

    // An export that fails says so in the alert banner.
    void aFailedExportShowsTheBanner() {
        fill(2);
        // A file where the export folder should be.
        QVERIFY(QDir().mkpath(QFileInfo(m_services->paths.exportFolder).absolutePath()));
        QFile inTheWay(m_services->paths.exportFolder);
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        JournalPage* page = openPage();
        QVERIFY(page);
        QSignalSpy ended(page, &JournalPage::exportEnded);
        QVERIFY(page->exportCsv());
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.first().first().toString(), QString());
        QCOMPARE(m_app->alertBanner().title(), JournalPage::exportFailedTitle);
        QCOMPARE(m_app->alertBanner().kind(), AlertKind::error);
        QVERIFY(page->exportResult()->isHidden());
    }

    // A weight the operator takes from the indicator into a weight field is a row of the journal: the weight, its
    // field, its source and the plate the form holds.
    void aCapturedWeightIsRecorded_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("kilograms");
        QTest::newRow("full") << QString(VehicleInfo::fullKey) << qint64(40100);
        QTest::newRow("unladed") << QString(VehicleInfo::unladedKey) << qint64(15200);
    }

    void aCapturedWeightIsRecorded() {
        QFETCH(QString, field);
        QFETCH(qint64, kilograms);
        startApp();
        auto* page = qobject_cast<ScalePage*>(m_app->routeStack().push(QStringLiteral("scale")));
        QVERIFY(page);
        auto* vehicle = page->findChild<VehicleInfo*>();
        QVERIFY(vehicle);
        page->findChild<FormTextField*>(QString(VehicleInfo::plateKey))->input()->setText(QStringLiteral("1234 УБА"));
        vehicle->setCapturableWeight(kilograms);
        QSignalSpy captured(vehicle, &VehicleInfo::weightCaptured);
        QTest::mouseClick(vehicle->captureButton(field), Qt::LeftButton);
        QCOMPARE(captured.size(), 1);
        QCOMPARE(journal().lastSeq(), qint64(1));
        const JournalEntry row = journal().entries(1, 1).first();
        QCOMPARE(row.kind, QStringLiteral("weight_captured"));
        QCOMPARE(row.plate, QStringLiteral("1234 УБА"));
        const Json details = *JsonText::parse(row.details.toUtf8());
        QVERIFY(details.at("field") == Json(field.toStdString()));
        QVERIFY(details.at("weightKg") == Json(kilograms));
        QVERIFY(details.at("source").at("kind") == Json("scale"));
        QVERIFY(QDateTime::fromString(QString::fromStdString(details.at("source").at("at").get<std::string>()),
                                      Qt::ISODateWithMs)
                    .isValid());
        QVERIFY(journal().verify().ok());
    }

    // The drawer names a broken journal's first bad row in the error colour, and says quietly when it verified.
    void theDrawerTellsWhatTheVerificationFound_data() {
        QTest::addColumn<QStringList>("tampering");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("untouched") << QStringList{} << "Журнал бүтэн: 5 мөр" << ToolkitColors::grey700;
        QTest::newRow("a weight changed")
            << QStringList{QStringLiteral("DROP TRIGGER journal_rows_stay"),
                           QStringLiteral(
                               "UPDATE journal SET details = replace(details, '1003', '9003') WHERE seq = 3")}
            << "Журнал эвдэрсэн байна (№ 3-р мөр)" << ToolkitColors::error;
        QTest::newRow("a row deleted") << QStringList{QStringLiteral("DROP TRIGGER journal_rows_are_kept"),
                                                      QStringLiteral("DELETE FROM journal WHERE seq = 2")}
                                       << "Журнал эвдэрсэн байна (№ 2-р мөр)" << ToolkitColors::error;
    }

    void theDrawerTellsWhatTheVerificationFound() {
        QFETCH(QStringList, tampering);
        QFETCH(QString, line);
        QFETCH(QColor, colour);
        fill(5);
        const QString failure = runSqlOn(journal().database().path(), tampering);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        startApp();
        // Opened before the verification ends: the line follows when it does.
        auto* drawer = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QVERIFY(drawer);
        QVERIFY(drawer->journalStatus()->isHidden());
        QSignalSpy verified(&journal(), &Journal::verified);
        journal().verifyInBackground();
        QVERIFY(verified.wait(30000));
        QCOMPARE(drawer->journalStatus()->text(), line);
        QVERIFY(drawer->journalStatus()->isVisible());
        QVERIFY2(drawer->journalStatus()->styleSheet().contains(colour.name()),
                 qPrintable(drawer->journalStatus()->styleSheet()));
        QCOMPARE(drawer->journalStatus()->text().startsWith(SettingsDrawer::journalBrokenText), !tampering.isEmpty());
        // A drawer made afterwards shows it at once.
        auto* again = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QVERIFY(again);
        QCOMPARE(again->journalStatus()->text(), line);
    }

    // The drawer identifies the software that runs: version, revision and the executable's SHA-256, read once.
    void theDrawerIdentifiesTheSoftware() {
        startApp();
        auto* drawer = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QVERIFY(drawer);
        const QString expected = AppInfo::executableSha256();
        QCOMPARE(expected.size(), 64);
        QTRY_VERIFY(m_services->identity.sha256().has_value());
        QCOMPARE(*m_services->identity.sha256(), expected);
        const QString text = drawer->softwareIdentity()->text().remove(QChar(0x200B));
        QVERIFY2(text.contains(AppInfo::version()) && text.contains(AppInfo::sourceRevision()), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("SHA-256 ") + expected), qPrintable(text));
        // Another drawer asks again and is answered from what was read.
        QSignalSpy read(&m_services->identity, &SoftwareIdentity::sha256Read);
        auto* again = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QVERIFY(again->softwareIdentity()->text().remove(QChar(0x200B)).contains(expected));
        QVERIFY(holdsFor(100, [&] { return read.isEmpty(); }));
    }

    // The drawer's section "Зам": a module's link that is one of the two forms (and a unit id it can address) is
    // saved and taken by the run's lane at once; anything else shows "Алдаа!" and leaves what was saved; an empty
    // link takes the lane away.
    void theDrawerSavesTheLaneModule() {
        startApp();
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString freePort = QString::number(probe.serverPort());
        probe.close();
        const QString saved = QStringLiteral("tcp://127.0.0.1:") + freePort;
        auto* drawer = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QVERIFY(drawer);
        const auto enter = [](QLineEdit* field, const QString& text) {
            field->clear();
            QTest::keyClicks(field, text);
            QTest::keyClick(field, Qt::Key_Return);
        };
        const auto preference = [this](const char* key) {
            return m_services->preferences.value(QString::fromLatin1(key)).value_or(QString());
        };
        QVERIFY(!m_services->lane.isConfigured());

        enter(drawer->laneModbusField(), saved);
        QVERIFY(drawer->laneError()->isHidden());
        QCOMPARE(preference(PreferenceKey::laneModbus), saved);
        QVERIFY(m_services->lane.isConfigured());
        QCOMPARE(m_services->lane.settings().link->text(), saved);

        // A name libmodbus would not take, and a unit id beyond Modbus's: nothing saved, the lane as it was.
        enter(drawer->laneModbusField(), QStringLiteral("tcp://lane-io:502"));
        QVERIFY(!drawer->laneError()->isHidden());
        QVERIFY(drawer->laneError()->text().startsWith(QStringLiteral("Алдаа!")));
        QCOMPARE(preference(PreferenceKey::laneModbus), saved);
        enter(drawer->laneModbusField(), saved);
        enter(drawer->laneUnitField(), QStringLiteral("300"));
        QVERIFY(!drawer->laneError()->isHidden());
        QCOMPARE(preference(PreferenceKey::laneUnitId), QString());
        enter(drawer->laneUnitField(), QStringLiteral("17"));
        QVERIFY(drawer->laneError()->isHidden());
        QCOMPARE(m_services->lane.settings().unitId, 17);

        // A new drawer shows what is saved; an empty link is no lane.
        auto* again = qobject_cast<SettingsDrawer*>(m_app->routeStack().push(QStringLiteral("drawer")));
        QCOMPARE(again->laneModbusField()->text(), saved);
        QCOMPARE(again->laneUnitField()->text(), QStringLiteral("17"));
        enter(again->laneModbusField(), QString());
        QVERIFY(!m_services->lane.isConfigured());
        QCOMPARE(preference(PreferenceKey::laneModbus), QString());
    }
};

QTEST_MAIN(TestJournalPage)
#include "test_journal_page.moc"
