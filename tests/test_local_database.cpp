// The terminal's local database on a real SQLite file: an outbox file of earlier runs brought up to date with its
// receipts, a later version's file refused and left alone, the file's mode, transactions, the vehicles on site
// and the stored empty weights across a restart, where a weight came from, and the on-site preferences.

#include "forms/weight_source.h"
#include "localdb/local_database.h"
#include "localdb/on_site_settings.h"
#include "localdb/stored_tares.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/outbox_store.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "provider/core_services.h"
#include "support/scripted_server.h"
#include "support/stored_receipt_reply.h"
#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <memory>
#include <stdexcept>

namespace {

using std::chrono::days;
using std::chrono::hours;

const QString kOperator = QStringLiteral("operator1");
const QString kEarlierKey = QStringLiteral("8f14e45f-ceea-4e7a-9b2c-1d0f3a5b7c91");
const QByteArray kEarlierBody = QByteArrayLiteral(R"({"receiptNo":"001701","vehiclePlateNo":"1234УБА"})");
const QDateTime kMorning(QDate(2024, 3, 5), QTime(7, 40), Qt::UTC);

// Statements on a file through a connection of the test's own, as another program (or an earlier run of the
// terminal) would write it. False when one failed; what failed is logged as a warning.
bool runOn(const QString& path, const QStringList& statements) {
    const QString failure = runSqlOn(path, statements);
    if (!failure.isEmpty())
        qWarning("%s", qPrintable(failure));
    return failure.isEmpty();
}

// The first column of every row `sql` gives on the file; empty when it failed.
QStringList readFrom(const QString& path, const QString& sql) {
    static int connections = 0;
    const QString name = QStringLiteral("test-read-%1").arg(++connections);
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next())
                    values.append(query.value(0).toString());
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

int userVersionOf(const QString& path) {
    const QStringList version = readFrom(path, QStringLiteral("PRAGMA user_version"));
    return version.isEmpty() ? -1 : version.constFirst().toInt();
}

// The outbox's table exactly as the terminal made it before the local database held anything else (its version
// left at 0), with one receipt waiting in it.
QStringList earlierOutbox() {
    return {QStringLiteral("PRAGMA journal_mode=WAL"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS receipts ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " idempotency_key TEXT NOT NULL UNIQUE,"
                           " body BLOB NOT NULL,"
                           " user_name TEXT NOT NULL,"
                           " confirmed_at_ms INTEGER NOT NULL,"
                           " attempts INTEGER NOT NULL DEFAULT 0,"
                           " last_error TEXT NOT NULL DEFAULT '',"
                           " state TEXT NOT NULL DEFAULT 'waiting')"),
            QStringLiteral("INSERT INTO receipts (idempotency_key, body, user_name, confirmed_at_ms, attempts, "
                           "last_error) VALUES ('%1', '%2', '%3', 1709624400000, 2, 'no reply')")
                .arg(kEarlierKey, QString::fromUtf8(kEarlierBody), kOperator)};
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A first weighing of `plate` at `at`, with a form the operator had half filled.
VehicleOnSite firstWeighing(const QString& plate, const QDateTime& at = kMorning) {
    VehicleOnSite vehicle;
    vehicle.plate = plate;
    vehicle.form = {{QStringLiteral("vehiclePlateNo"), plate},
                    {QStringLiteral("productName"), QStringLiteral("Коксжих нүүрс")},
                    {QStringLiteral("driverPhone"), std::nullopt}};
    vehicle.firstWeightKg = 15200;
    vehicle.weighedAt = at;
    vehicle.userName = kOperator;
    return vehicle;
}

} // namespace

Q_DECLARE_METATYPE(WeightSource)
Q_DECLARE_METATYPE(NetWeight::Status)

class TestLocalDatabase final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_run;
    // A fresh folder per case; the database file is the terminal's.
    std::unique_ptr<TerminalFolder> m_folder;
    QString m_path;

private Q_SLOTS:
    void initTestCase() { QVERIFY(isolateRunFolders(m_run)); }

    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        QVERIFY(m_folder->isValid());
        m_path = LocalDatabase::fileIn(m_folder->path());
    }

    void cleanup() { m_folder.reset(); }

    // The outbox an earlier run left (version 0) is brought up to date in place: its waiting receipt is listed
    // as it was and goes to the server under its own key, and the new tables are there.
    void anEarlierOutboxKeepsItsWaitingReceipt() {
        QCOMPARE(m_path, OutboxStore::fileIn(m_folder->path()));
        QVERIFY(runOn(m_path, earlierOutbox()));
        QCOMPARE(userVersionOf(m_path), 0);

        ScriptedServer server;
        server.setAnswer(ScriptedAnswer::json(200, storedReceiptReply("001701")));
        CoreServices services(m_folder->paths(), serverConfig(server.baseAddress()));
        services.outbox.open();
        QCOMPARE(userVersionOf(m_path), LocalDatabase::schemaVersion);
        const QList<OutboxEntry> listed = services.outbox.entries();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.constFirst().key, kEarlierKey);
        QCOMPARE(listed.constFirst().body, kEarlierBody);
        QCOMPARE(listed.constFirst().attempts, 2);
        QCOMPARE(listed.constFirst().state, OutboxEntry::State::waiting);
        QVERIFY(services.vehiclesOnSite.list().isEmpty());

        services.outbox.setSignedInUser(kOperator);
        QTRY_COMPARE(services.outbox.waitingCount(), 0);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().constFirst().header("idempotency-key"), '"' + kEarlierKey.toUtf8() + '"');
        QCOMPARE(server.requests().constFirst().body, kEarlierBody);
        QVERIFY(services.outbox.entries().isEmpty());
    }

    // A file of a later version than this terminal knows is refused, every time, and not changed at all.
    void aNewerFileIsRefusedAndLeftAlone() {
        QVERIFY(runOn(m_path,
                      {QStringLiteral("CREATE TABLE later (x INTEGER)"), QStringLiteral("INSERT INTO later VALUES (7)"),
                       QStringLiteral("PRAGMA user_version = %1").arg(LocalDatabase::schemaVersion + 1)}));
        const QByteArray before = contentsOf(m_path);
        QVERIFY(!before.isEmpty());
        {
            LocalDatabase database(m_path);
            QVERIFY_THROWS_EXCEPTION(LocalDatabaseError, database.open());
            QVERIFY(!database.isOpen());
            QVERIFY_THROWS_EXCEPTION(LocalDatabaseError, VehiclesOnSite(database).list());
            OutboxStore outbox(database);
            QVERIFY_THROWS_EXCEPTION(OutboxError, outbox.entries());
        }
        QCOMPARE(contentsOf(m_path), before);
        QVERIFY(!QFile::exists(m_path + QStringLiteral("-wal")));
        QCOMPARE(userVersionOf(m_path), LocalDatabase::schemaVersion + 1);
    }

    // The steps run in one transaction: one that fails leaves the earlier file as it was, receipts and version.
    void aMigrationThatFailsChangesNothing() {
        // A table in the way of a later step.
        QVERIFY(runOn(m_path, earlierOutbox() << QStringLiteral("CREATE TABLE stored_tares (leftover TEXT)")));
        {
            LocalDatabase database(m_path);
            QVERIFY_THROWS_EXCEPTION(LocalDatabaseError, database.open());
        }
        QCOMPARE(userVersionOf(m_path), 0);
        QCOMPARE(readFrom(m_path, QStringLiteral("SELECT idempotency_key FROM receipts")), QStringList{kEarlierKey});
        QCOMPARE(readFrom(m_path, QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'vehicles_on_site'")),
                 QStringList());
    }

    // Readable by its owner only: a new file is made so, and an existing one (an earlier run's) is made so.
    void theFileIsItsOwnersAlone_data() {
        QTest::addColumn<bool>("existedBefore");
        QTest::newRow("new file") << false;
        QTest::newRow("an earlier run's, readable by all") << true;
    }

    void theFileIsItsOwnersAlone() {
#ifndef Q_OS_UNIX
        QSKIP("file modes are POSIX permissions");
#else
        QFETCH(bool, existedBefore);
        if (existedBefore) {
            QVERIFY(runOn(m_path, earlierOutbox()));
            QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        LocalDatabase database(m_path);
        database.open();
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const QFileDevice::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser;
        QCOMPARE(QFile::permissions(m_path) & ~userBits, ownerOnly);
        QVERIFY(QFile::exists(m_path + QStringLiteral("-wal")));
        QCOMPARE(QFile::permissions(m_path + QStringLiteral("-wal")) & ~userBits, ownerOnly);
#endif
    }

    // Work that throws inside a transaction leaves nothing behind, in any table, also for the next run; work
    // that returns is kept.
    void aTransactionThatThrowsLeavesNothing() {
        {
            LocalDatabase database(m_path);
            OutboxStore outbox(database);
            VehiclesOnSite vehicles(database);
            StoredTares tares(database);
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, database.transaction([&] {
                outbox.add(QStringLiteral("k1"), QByteArrayLiteral("{}"), kOperator, kMorning);
                vehicles.add(firstWeighing(QStringLiteral("1234 УБА")));
                tares.store({QStringLiteral("1234 УБА"), 15200, kMorning});
                throw std::runtime_error("the operator's work went wrong");
            }));
            QVERIFY(outbox.entries().isEmpty());
            QVERIFY(vehicles.list().isEmpty());
            QCOMPARE(tares.lookup(QStringLiteral("1234 УБА"), kMorning, days(30)), std::optional<StoredTare>());

            const qint64 id = database.transaction(
                [&] { return outbox.add(QStringLiteral("k2"), QByteArrayLiteral("{}"), kOperator, kMorning); });
            QVERIFY(id > 0);
        }
        LocalDatabase nextRun(m_path);
        const QList<OutboxEntry> kept = OutboxStore(nextRun).entries();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.constFirst().key, QStringLiteral("k2"));
        QVERIFY(VehiclesOnSite(nextRun).list().isEmpty());
    }

    // A transaction inside another is undone alone when its work throws and the outer work goes on; the outer
    // one's rollback takes the inner one's committed work with it.
    void anInnerTransactionBelongsToTheOuterOne() {
        LocalDatabase database(m_path);
        VehiclesOnSite vehicles(database);
        database.transaction([&] {
            vehicles.add(firstWeighing(QStringLiteral("1111 УБА")));
            try {
                database.transaction([&] {
                    vehicles.add(firstWeighing(QStringLiteral("2222 УБА")));
                    throw std::runtime_error("inner");
                });
            } catch (const std::runtime_error&) {
            }
        });
        QCOMPARE(vehicles.list().size(), 1);
        QCOMPARE(vehicles.list().constFirst().plate, QStringLiteral("1111 УБА"));

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, database.transaction([&] {
            database.transaction([&] { vehicles.add(firstWeighing(QStringLiteral("3333 УБА"))); });
            throw std::runtime_error("outer");
        }));
        QCOMPARE(vehicles.find(QStringLiteral("3333 УБА")), std::optional<VehicleOnSite>());
    }

    // One first weighing per plate: spellings that differ in letter case, spaces or dashes are the same plate.
    void aPlateOnSiteIsNotWeighedInTwice_data() {
        QTest::addColumn<QString>("onSite");
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<bool>("samePlate");
        QTest::newRow("as typed") << "1234 УБА"
                                  << "1234 УБА" << true;
        QTest::newRow("without the space") << "1234 УБА"
                                           << "1234УБА" << true;
        QTest::newRow("small Cyrillic letters") << "1234 УБА"
                                                << "1234 уба" << true;
        QTest::newRow("a dash") << "1234 УБА"
                                << "1234-УБА" << true;
        QTest::newRow("spaces and dashes everywhere") << "1234 УБА"
                                                      << " 12-34  у б-а " << true;
        QTest::newRow("Mongolian letters Ө and Ү") << "5678 ӨҮА"
                                                   << "5678өүа" << true;
        QTest::newRow("Latin letters that look alike") << "1234 УБА"
                                                       << "1234 YБA" << false;
        QTest::newRow("one digit else") << "1234 УБА"
                                        << "1235 УБА" << false;
        QTest::newRow("one letter else") << "1234 УБА"
                                         << "1234 УБЕ" << false;
        QTest::newRow("a letter more") << "1234 УБА"
                                       << "1234 УБАА" << false;
    }

    void aPlateOnSiteIsNotWeighedInTwice() {
        QFETCH(QString, onSite);
        QFETCH(QString, arriving);
        QFETCH(bool, samePlate);
        LocalDatabase database(m_path);
        VehiclesOnSite vehicles(database);
        const VehiclesOnSite::AddResult first = vehicles.add(firstWeighing(onSite));
        QCOMPARE(first.kind, VehiclesOnSite::AddResult::Kind::added);

        const VehiclesOnSite::AddResult second = vehicles.add(firstWeighing(arriving, kMorning.addSecs(600)));
        QCOMPARE(second.kind,
                 samePlate ? VehiclesOnSite::AddResult::Kind::alreadyOnSite : VehiclesOnSite::AddResult::Kind::added);
        QCOMPARE(vehicles.list().size(), samePlate ? 1 : 2);
        QCOMPARE(vehicles.find(arriving).has_value(), true);
        QCOMPARE(vehicles.find(arriving)->id == first.vehicle.id, samePlate);
        if (samePlate)
            QCOMPARE(second.vehicle, first.vehicle);
    }

    // The list shows the vehicle weighed last first; a removed one leaves it (its reason in the log) and may
    // come in again.
    void vehiclesAreListedNewestFirst() {
        LocalDatabase database(m_path);
        VehiclesOnSite vehicles(database);
        vehicles.add(firstWeighing(QStringLiteral("1111 УБА"), kMorning));
        vehicles.add(firstWeighing(QStringLiteral("2222 УБА"), kMorning.addSecs(2 * 3600)));
        const qint64 middle =
            vehicles.add(firstWeighing(QStringLiteral("3333 УБА"), kMorning.addSecs(3600))).vehicle.id;
        QStringList plates;
        for (const VehicleOnSite& vehicle : vehicles.list())
            plates.append(vehicle.plate);
        QCOMPARE(plates, (QStringList{"2222 УБА", "3333 УБА", "1111 УБА"}));

        LogCapture log;
        QVERIFY(vehicles.remove(middle, QStringLiteral("the driver turned back")));
        QVERIFY(log.contains(QStringLiteral("3333 УБА")));
        QVERIFY(log.contains(QStringLiteral("the driver turned back")));
        QVERIFY(!vehicles.remove(middle, QStringLiteral("again")));
        QCOMPARE(vehicles.list().size(), 2);
        QCOMPARE(vehicles.add(firstWeighing(QStringLiteral("3333-уба"))).kind, VehiclesOnSite::AddResult::Kind::added);
    }

    // After a restart (a new database on the same file) every vehicle on site is there as it was stored, with
    // the key its completion will carry, and so is every stored tare.
    void theSiteOutlivesARestart() {
        VehicleOnSite stored;
        {
            LocalDatabase database(m_path);
            VehicleOnSite vehicle = firstWeighing(QStringLiteral("1234 УБА"));
            vehicle.firstWeightTyped = true;
            vehicle.snapshots = {m_folder->path() + QStringLiteral("/snapshots/a.jpg"),
                                 m_folder->path() + QStringLiteral("/snapshots/b.jpg")};
            stored = VehiclesOnSite(database).add(vehicle).vehicle;
            QCOMPARE(stored.form, vehicle.form);
            QCOMPARE(stored.snapshots, vehicle.snapshots);
            QVERIFY(StoredTares(database).store({QStringLiteral("9999 УНА"), 14800, kMorning}));
        }
        QVERIFY(!QUuid::fromString(stored.completingKey).isNull());
        LocalDatabase afterRestart(m_path);
        VehiclesOnSite vehicles(afterRestart);
        QCOMPARE(vehicles.list(), QList<VehicleOnSite>{stored});
        QCOMPARE(vehicles.find(QStringLiteral("1234уба")), std::optional<VehicleOnSite>(stored));
        QCOMPARE(vehicles.find(stored.id), std::optional<VehicleOnSite>(stored));
        QCOMPARE(StoredTares(afterRestart).lookup(QStringLiteral("9999 УНА"), kMorning.addDays(1), days(30)),
                 std::optional<StoredTare>({QStringLiteral("9999 УНА"), 14800, kMorning}));
    }

    // A terminal killed (SIGKILL, as a power cut leaves it) right after it kept a first weighing: the next start
    // finds the vehicle on site, with the key its completion will carry.
    void aFirstWeighingOutlivesAKilledTerminal() {
        QProcess terminal;
        terminal.start(QStringLiteral(KORVEL_KILLED_TERMINAL),
                       {m_folder->path(), QStringLiteral("1234 УБА"), QStringLiteral("15200"), kOperator});
        QVERIFY2(terminal.waitForStarted(), qPrintable(terminal.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(terminal.canReadLine() || terminal.state() == QProcess::NotRunning, 30000);
        QCOMPARE(terminal.readLine().trimmed(), QByteArray("kept"));
        terminal.kill();
        QVERIFY(terminal.waitForFinished(10000));
        QCOMPARE(terminal.exitStatus(), QProcess::CrashExit);

        LocalDatabase afterRestart(m_path);
        const std::optional<VehicleOnSite> vehicle = VehiclesOnSite(afterRestart).find(QStringLiteral("1234уба"));
        QVERIFY(vehicle);
        QCOMPARE(vehicle->plate, QStringLiteral("1234 УБА"));
        QCOMPARE(vehicle->firstWeightKg, 15200);
        QCOMPARE(vehicle->userName, kOperator);
        QVERIFY(!QUuid::fromString(vehicle->completingKey).isNull());
    }

    // Two vehicles' completing keys are their own.
    void everyFirstWeighingHasItsOwnKey() {
        LocalDatabase database(m_path);
        VehiclesOnSite vehicles(database);
        const QString first = vehicles.add(firstWeighing(QStringLiteral("1111 УБА"))).vehicle.completingKey;
        const QString second = vehicles.add(firstWeighing(QStringLiteral("2222 УБА"))).vehicle.completingKey;
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second);
    }

    // A vehicle on site as long as the limit or longer is overstaying.
    void aVehicleOverstaysFromTheLimitOn_data() {
        QTest::addColumn<int>("minutesOnSite");
        QTest::addColumn<bool>("overstays");
        QTest::newRow("just weighed") << 0 << false;
        QTest::newRow("a minute short") << 12 * 60 - 1 << false;
        QTest::newRow("at the limit") << 12 * 60 << true;
        QTest::newRow("a day") << 24 * 60 << true;
    }

    void aVehicleOverstaysFromTheLimitOn() {
        QFETCH(int, minutesOnSite);
        QFETCH(bool, overstays);
        const VehicleOnSite vehicle = firstWeighing(QStringLiteral("1234 УБА"));
        QCOMPARE(vehicle.overstays(kMorning.addSecs(qint64(minutesOnSite) * 60), hours(12)), overstays);
    }

    // A stored tare serves while it is younger than the limit; at the limit it has aged out.
    void storedTaresAgeOut_data() {
        QTest::addColumn<int>("limitDays");
        QTest::addColumn<qint64>("ageMinutes");
        QTest::addColumn<bool>("found");
        constexpr qint64 day = 24 * 60;
        QTest::newRow("weighed just now") << 30 << qint64(0) << true;
        QTest::newRow("a minute short of the limit") << 30 << 30 * day - 1 << true;
        QTest::newRow("at the limit") << 30 << 30 * day << false;
        QTest::newRow("past the limit") << 30 << 31 * day << false;
        QTest::newRow("a one-day limit, 23 hours") << 1 << qint64(23 * 60) << true;
        QTest::newRow("a one-day limit, 25 hours") << 1 << qint64(25 * 60) << false;
        QTest::newRow("dated after now") << 30 << qint64(-60) << false;
    }

    void storedTaresAgeOut() {
        QFETCH(int, limitDays);
        QFETCH(qint64, ageMinutes);
        QFETCH(bool, found);
        LocalDatabase database(m_path);
        StoredTares tares(database);
        QVERIFY(tares.store({QStringLiteral("1234 УБА"), 15200, kMorning}));
        const std::optional<StoredTare> tare =
            tares.lookup(QStringLiteral("1234уба"), kMorning.addSecs(ageMinutes * 60), days(limitDays));
        QCOMPARE(tare.has_value(), found);
        if (found)
            QCOMPARE(*tare, (StoredTare{QStringLiteral("1234 УБА"), 15200, kMorning}));
    }

    // A later weighing replaces the stored tare; an earlier one (a receipt sent late) does not.
    void aTareIsReplacedByANewerOneOnly() {
        LocalDatabase database(m_path);
        StoredTares tares(database);
        const QDateTime later = kMorning.addDays(2);
        QVERIFY(tares.store({QStringLiteral("1234 УБА"), 15200, kMorning}));
        QVERIFY(tares.store({QStringLiteral("1234-уба"), 15350, later}));
        QVERIFY(!tares.store({QStringLiteral("1234УБА"), 14000, kMorning.addDays(1)}));
        QCOMPARE(tares.lookup(QStringLiteral("1234 УБА"), later, days(30)),
                 std::optional<StoredTare>({QStringLiteral("1234-уба"), 15350, later}));
        QCOMPARE(tares.lookup(QStringLiteral("5555 УБА"), later, days(30)), std::optional<StoredTare>());
    }

    // Net is full less unladed only when both came off the bridge (now, at the first weighing, or stored); a
    // typed or computed weight leaves the net to the operator; a full weight below the unladed one is refused.
    void netWeightFromItsSources_data() {
        QTest::addColumn<WeightSource>("full");
        QTest::addColumn<qint64>("fullKg");
        QTest::addColumn<WeightSource>("unladed");
        QTest::addColumn<qint64>("unladedKg");
        QTest::addColumn<NetWeight::Status>("status");
        QTest::addColumn<qint64>("netKg");
        const WeightSource scale = WeightSource::fromScale(kMorning.addSecs(7200));
        const WeightSource first = WeightSource::fromFirstWeighing(kMorning);
        const WeightSource typedFirst = WeightSource::fromFirstWeighing(kMorning, true);
        const WeightSource tare = WeightSource::fromStoredTare(kMorning.addDays(-3));
        const WeightSource typed = WeightSource::typedByHand();
        const WeightSource computed = WeightSource::computedNet();
        using S = NetWeight::Status;
        QTest::newRow("scale, first weighing")
            << scale << qint64(68400) << first << qint64(15200) << S::computed << qint64(53200);
        QTest::newRow("first weighing, scale")
            << first << qint64(68400) << scale << qint64(15200) << S::computed << qint64(53200);
        QTest::newRow("scale, stored tare")
            << scale << qint64(68400) << tare << qint64(15200) << S::computed << qint64(53200);
        QTest::newRow("scale, scale, equal")
            << scale << qint64(15200) << scale << qint64(15200) << S::computed << qint64(0);
        QTest::newRow("scale, a first weighing typed then")
            << scale << qint64(68400) << typedFirst << qint64(15200) << S::computed << qint64(53200);
        QTest::newRow("typed full") << typed << qint64(68400) << first << qint64(15200) << S::typedByHand << qint64(0);
        QTest::newRow("typed unladed") << scale << qint64(68400) << typed << qint64(15200) << S::typedByHand
                                       << qint64(0);
        QTest::newRow("a computed weight")
            << computed << qint64(68400) << scale << qint64(15200) << S::typedByHand << qint64(0);
        QTest::newRow("full below unladed, both weighed")
            << scale << qint64(15100) << first << qint64(15200) << S::fullBelowUnladed << qint64(0);
        QTest::newRow("full below unladed, both typed")
            << typed << qint64(100) << typed << qint64(15200) << S::fullBelowUnladed << qint64(0);
    }

    void netWeightFromItsSources() {
        QFETCH(WeightSource, full);
        QFETCH(qint64, fullKg);
        QFETCH(WeightSource, unladed);
        QFETCH(qint64, unladedKg);
        QFETCH(NetWeight::Status, status);
        QFETCH(qint64, netKg);
        QCOMPARE(NetWeight::of(fullKg, full, unladedKg, unladed), (NetWeight{status, netKg}));
    }

    // What is shown under a field and printed on a ticket for each source (in local time), and which weights
    // count as measured; any weight a person typed says so on the ticket.
    void weightSourceTexts_data() {
        QTest::addColumn<WeightSource>("source");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<QString>("ticketText");
        QTest::addColumn<bool>("measured");
        const QDateTime at(QDate(2024, 3, 5), QTime(8, 15), Qt::LocalTime);
        QTest::newRow("scale") << WeightSource::fromScale(at) << "Жингээс 08:15"
                               << "Жингээс 08:15" << true;
        QTest::newRow("first weighing") << WeightSource::fromFirstWeighing(at) << "Эхний жин 2024-03-05 08:15"
                                        << "Эхний жин 2024-03-05 08:15" << true;
        QTest::newRow("first weighing typed then")
            << WeightSource::fromFirstWeighing(at, true) << "Эхний жин 2024-03-05 08:15"
            << "Эхний жин 2024-03-05 08:15, Гараар оруулсан" << false;
        QTest::newRow("stored tare") << WeightSource::fromStoredTare(at) << "Хадгалсан ачаагүй жин 2024-03-05"
                                     << "Хадгалсан ачаагүй жин 2024-03-05" << false;
        QTest::newRow("typed") << WeightSource::typedByHand() << "Гараар оруулсан"
                               << "Гараар оруулсан" << false;
        QTest::newRow("computed") << WeightSource::computedNet() << "Тооцоолсон"
                                  << "Тооцоолсон" << false;
    }

    void weightSourceTexts() {
        QFETCH(WeightSource, source);
        QFETCH(QString, fieldText);
        QFETCH(QString, ticketText);
        QFETCH(bool, measured);
        QCOMPARE(source.fieldText(), fieldText);
        QCOMPARE(source.ticketText(), ticketText);
        QCOMPARE(source.isMeasured(), measured);
    }

    // The on-site preferences: whole numbers from 1 up; anything else keeps the default.
    void onSiteSettingsFromThePreferences_data() {
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("days");
        QTest::addColumn<int>("expectedHours");
        QTest::addColumn<int>("expectedDays");
        QTest::newRow("absent") << QString() << QString() << 12 << 30;
        QTest::newRow("set") << "24"
                             << "60" << 24 << 60;
        QTest::newRow("spaces around") << " 6 "
                                       << " 7 " << 6 << 7;
        QTest::newRow("zero") << "0"
                              << "0" << 12 << 30;
        QTest::newRow("negative") << "-3"
                                  << "-1" << 12 << 30;
        QTest::newRow("not a whole number") << "1.5"
                                            << "abc" << 12 << 30;
    }

    void onSiteSettingsFromThePreferences() {
        QFETCH(QString, hours);
        QFETCH(QString, days);
        QFETCH(int, expectedHours);
        QFETCH(int, expectedDays);
        PreferenceStore store(m_folder->preferenceFile());
        if (!hours.isNull())
            store.setValue(QString::fromLatin1(PreferenceKey::onSiteHours), hours);
        if (!days.isNull())
            store.setValue(QString::fromLatin1(PreferenceKey::storedTareDays), days);
        const OnSiteSettings settings = OnSiteSettings::fromPreferences(store);
        QCOMPARE(settings.onSiteLimit, std::chrono::hours(expectedHours));
        QCOMPARE(settings.storedTareAge, std::chrono::days(expectedDays));
    }

    // The terminal's owners do not open the file at start-up; the first use does, and the outbox, the vehicles
    // and the tares are in the one file.
    void theOwnersOpenTheFileOnFirstUse() {
        CoreServices services(m_folder->paths(), serverConfig(ScriptedServer::refusingAddress()));
        QVERIFY(!services.localDatabase.isOpen());
        QVERIFY(!QFile::exists(m_path));
        services.vehiclesOnSite.add(firstWeighing(QStringLiteral("1234 УБА")));
        QVERIFY(services.localDatabase.isOpen());
        services.storedTares.store({QStringLiteral("1234 УБА"), 15200, kMorning});
        services.outbox.keep(QStringLiteral("k1"), Json::object(), kOperator);
        QCOMPARE(readFrom(m_path, QStringLiteral("SELECT plate FROM vehicles_on_site")), QStringList{"1234 УБА"});
        QCOMPARE(readFrom(m_path, QStringLiteral("SELECT weight_kg FROM stored_tares")), QStringList{"15200"});
        QCOMPARE(readFrom(m_path, QStringLiteral("SELECT idempotency_key FROM receipts")), QStringList{"k1"});
    }
};

QTEST_GUILESS_MAIN(TestLocalDatabase)
#include "test_local_database.moc"
