// The weighing journal: rows numbered without gaps and chained by their tags, so that a changed, removed or swapped
// row, or another key, is found at its row; rows that survive a restart and a rolled-back change; the events that
// the vehicles on site, the outbox and the receipt submission record; the real executable's --verify-journal and
// --version.

#include "localdb/journal.h"
#include "localdb/local_database.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/outbox_sender.h"
#include "outbox/receipt_submission.h"
#include "platform/app_info.h"
#include "platform/journal_key.h"
#include "platform/log.h"
#include "platform/owner_only_file.h"
#include "provider/core_services.h"
#include "support/scripted_server.h"
#include "support/stored_receipt_reply.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

const QString kOperator = QStringLiteral("operator1");
const QString kScalePath = QStringLiteral("/sca/api/truck/scale");
constexpr qint64 kRows = 5; // row N holds a weight of 1000 + N kg

// How a row of the tampering table gets at the files.
enum class Tool { qtSql, sqlite3, keyFile };

// Runs `statements` on the journal's file through a connection of its own, as anyone with the file could.
QString runWithQtSql(const QString& file, const QStringList& statements) {
    const QString name = QStringLiteral("tampering");
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open())
            return db.lastError().text();
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                failure = statement + QStringLiteral(": ") + query.lastError().text();
                break;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return failure;
}

QString runWithSqlite3(const QString& program, const QString& file, const QStringList& statements) {
    QProcess sqlite;
    sqlite.start(program, {file, statements.join(QStringLiteral(";\n")) + QLatin1Char(';')});
    if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0)
        return QString::fromUtf8(sqlite.readAllStandardError());
    return {};
}

QStringList weightChangedInRow3() {
    return {QStringLiteral("DROP TRIGGER journal_rows_stay"),
            QStringLiteral("UPDATE journal SET details = replace(details, '1003', '9003') WHERE seq = 3")};
}

// The SQL that makes a row's columns but its number those of another row.
QString copyColumns(const QString& table, const QString& from) {
    return QStringLiteral("UPDATE journal SET local_time = (SELECT local_time FROM %1 WHERE %1.seq = %2),"
                          " utc_time = (SELECT utc_time FROM %1 WHERE %1.seq = %2),"
                          " operator = (SELECT operator FROM %1 WHERE %1.seq = %2),"
                          " kind = (SELECT kind FROM %1 WHERE %1.seq = %2),"
                          " details = (SELECT details FROM %1 WHERE %1.seq = %2),"
                          " previous_tag = (SELECT previous_tag FROM %1 WHERE %1.seq = %2),"
                          " tag = (SELECT tag FROM %1 WHERE %1.seq = %2)")
        .arg(table, from);
}

} // namespace

Q_DECLARE_METATYPE(Tool)
Q_DECLARE_METATYPE(JournalCheck::Problem)

class TestJournal final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temporary;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<LocalDatabase> m_database;
    std::unique_ptr<Journal> m_journal;

    QString databaseFile() const { return LocalDatabase::fileIn(m_folder->path()); }
    QString keyFile() const { return JournalKey::fileIn(m_folder->path()); }

    void openJournal() {
        m_journal.reset();
        m_database = std::make_unique<LocalDatabase>(databaseFile());
        m_journal = std::make_unique<Journal>(*m_database, keyFile());
    }

    // Rows 1 to kRows, each a captured weight of 1000 + its number kg.
    void fill() {
        for (qint64 row = 1; row <= kRows; ++row)
            m_journal->append(Journal::Event::weightCaptured, kOperator, Json{{"weightKg", 1000 + row}});
    }

    QStringList kinds() const {
        QStringList all;
        for (const JournalEntry& entry : m_journal->entries(1, 1000))
            all.append(entry.kind);
        return all;
    }

    std::optional<Json> detailsOf(const QString& kind) const {
        for (const JournalEntry& entry : m_journal->entries(1, 1000)) {
            if (entry.kind == kind)
                return JsonText::parse(entry.details.toUtf8());
        }
        return std::nullopt;
    }

    // The terminal's own folders in `home`, as test_startup gives them.
    static QProcessEnvironment isolatedEnvironment(const QString& home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + "/config");
        environment.insert("XDG_DATA_HOME", home + "/data");
        environment.insert("XDG_RUNTIME_DIR", home);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(isolateRunFolders(m_temporary)); }

    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        openJournal();
    }

    void cleanup() {
        m_journal.reset();
        m_database.reset();
        m_folder.reset();
    }

    void anUntouchedJournalVerifies() {
        QCOMPARE(m_journal->verify().summary(), QStringLiteral("journal ok: 0 entries"));
        fill();
        const JournalCheck check = m_journal->verify();
        QVERIFY2(check.ok(), qPrintable(check.summary()));
        QCOMPARE(check.entries, kRows);
        QCOMPARE(check.summary(), QStringLiteral("journal ok: 5 entries"));

        const QList<JournalEntry> rows = m_journal->entries(1, 100);
        QCOMPARE(rows.size(), qsizetype(kRows));
        QCOMPARE(rows.first().previousTag, QByteArray(Journal::tagSize, '\0'));
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i).seq, qint64(i + 1));
            QCOMPARE(rows.at(i).tag.size(), Journal::tagSize);
            if (i > 0)
                QCOMPARE(rows.at(i).previousTag, rows.at(i - 1).tag);
        }
        const JournalEntry& first = rows.first();
        QCOMPARE(first.operatorName, kOperator);
        QCOMPARE(first.kind, QStringLiteral("weight_captured"));
        QCOMPARE(first.details, QStringLiteral(R"({"weightKg":1001})"));
        // One instant, told in UTC and with the terminal's offset.
        const QDateTime utc = QDateTime::fromString(first.utcTime, Qt::ISODateWithMs);
        QVERIFY(first.utcTime.endsWith(QLatin1Char('Z')));
        QVERIFY(utc.isValid());
        QCOMPARE(QDateTime::fromString(first.localTime, Qt::ISODateWithMs), utc);
        QVERIFY(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$")).match(first.localTime).hasMatch());

        QCOMPARE(QFile::permissions(keyFile()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 OwnerOnlyFile::permissions);
        QCOMPARE(QFileInfo(keyFile()).size(), qint64(JournalKey::size));
    }

    void tamperingIsFoundAtItsRow_data() {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<qint64>("firstBad");
        QTest::addColumn<JournalCheck::Problem>("problem");
        using P = JournalCheck::Problem;
        const QString dropUpdateTrigger = QStringLiteral("DROP TRIGGER journal_rows_stay");
        const QString dropDeleteTrigger = QStringLiteral("DROP TRIGGER journal_rows_are_kept");
        QTest::newRow("a weight changed (Qt SQL)")
            << Tool::qtSql << weightChangedInRow3() << qint64(3) << P::tagMismatch;
        QTest::newRow("a weight changed (sqlite3)")
            << Tool::sqlite3 << weightChangedInRow3() << qint64(3) << P::tagMismatch;
        QTest::newRow("the operator changed")
            << Tool::qtSql
            << QStringList{dropUpdateTrigger, QStringLiteral("UPDATE journal SET operator = 'other' WHERE seq = 4")}
            << qint64(4) << P::tagMismatch;
        QTest::newRow("a time changed") << Tool::qtSql
                                        << QStringList{dropUpdateTrigger,
                                                       QStringLiteral("UPDATE journal SET utc_time = "
                                                                      "'2020-01-01T00:00:00.000Z' WHERE seq = 2")}
                                        << qint64(2) << P::tagMismatch;
        QTest::newRow("a row deleted") << Tool::qtSql
                                       << QStringList{dropDeleteTrigger,
                                                      QStringLiteral("DELETE FROM journal WHERE seq = 3")}
                                       << qint64(3) << P::gap;
        QTest::newRow("a row deleted and the rest renumbered")
            << Tool::qtSql
            << QStringList{dropDeleteTrigger, dropUpdateTrigger, QStringLiteral("DELETE FROM journal WHERE seq = 3"),
                           QStringLiteral("UPDATE journal SET seq = 3 WHERE seq = 4"),
                           QStringLiteral("UPDATE journal SET seq = 4 WHERE seq = 5")}
            << qint64(3) << P::tagMismatch;
        // Each row takes the other's content and tags, keeping its own number.
        QTest::newRow("two rows' contents swapped")
            << Tool::qtSql
            << QStringList{dropUpdateTrigger, QStringLiteral("CREATE TEMP TABLE before_swap AS SELECT * FROM journal"),
                           copyColumns(QStringLiteral("before_swap"), QStringLiteral("6 - journal.seq")) +
                               QStringLiteral(" WHERE seq IN (2, 4)")}
            << qint64(2) << P::tagMismatch;
        QTest::newRow("two rows' details swapped")
            << Tool::qtSql
            << QStringList{dropUpdateTrigger, QStringLiteral("CREATE TEMP TABLE before_swap AS SELECT * FROM journal"),
                           QStringLiteral("UPDATE journal SET details = (SELECT details FROM before_swap WHERE "
                                          "before_swap.seq = 9 - journal.seq) WHERE seq IN (4, 5)")}
            << qint64(4) << P::tagMismatch;
        // Row 3 of another journal under the same key: its tag holds, but it follows another row 2.
        QTest::newRow("a row from another journal")
            << Tool::qtSql
            << QStringList{dropDeleteTrigger, QStringLiteral("ATTACH DATABASE '%OTHER%' AS other"),
                           QStringLiteral("DELETE FROM journal WHERE seq = 3"),
                           QStringLiteral("INSERT INTO journal SELECT * FROM other.journal WHERE seq = 3")}
            << qint64(3) << P::brokenChain;
        QTest::newRow("the key file replaced") << Tool::keyFile << QStringList() << qint64(1) << P::tagMismatch;
        QTest::newRow("the key file removed")
            << Tool::keyFile << QStringList{QStringLiteral("remove")} << qint64(1) << P::noKey;
    }

    void tamperingIsFoundAtItsRow() {
        QFETCH(Tool, tool);
        QFETCH(QStringList, statements);
        QFETCH(qint64, firstBad);
        QFETCH(JournalCheck::Problem, problem);
        fill();
        QVERIFY(m_journal->verify().ok());
        if (statements.join(QString()).contains(QStringLiteral("%OTHER%"))) {
            const QString otherFile = m_folder->filePath(QStringLiteral("other.sqlite"));
            LocalDatabase otherDatabase(otherFile);
            Journal other(otherDatabase, keyFile());
            for (qint64 row = 1; row <= kRows; ++row)
                other.append(Journal::Event::weightCaptured, kOperator, Json{{"weightKg", 2000 + row}});
            statements.replaceInStrings(QStringLiteral("%OTHER%"), otherFile);
        }
        QString failure;
        switch (tool) {
        case Tool::qtSql:
            failure = runWithQtSql(databaseFile(), statements);
            break;
        case Tool::sqlite3: {
            const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
            if (program.isEmpty())
                QSKIP("the sqlite3 command-line program is not installed");
            failure = runWithSqlite3(program, databaseFile(), statements);
            break;
        }
        case Tool::keyFile:
            QVERIFY(QFile::remove(keyFile()));
            if (statements.isEmpty()) {
                QFile replaced(keyFile());
                QVERIFY(replaced.open(QIODevice::WriteOnly));
                replaced.write(QByteArray(JournalKey::size, 'k'));
            }
            break;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const JournalCheck check = m_journal->verify();
        QVERIFY(!check.ok());
        QCOMPARE(check.firstBad, firstBad);
        QCOMPARE(check.problem, problem);
        QCOMPARE(check.entries, firstBad - 1);
        QVERIFY(check.summary().startsWith(QStringLiteral("journal broken at entry %1: ").arg(firstBad)));
        // The same on a connection of its own, as the terminal's start and --verify-journal read it.
        const JournalCheck again = Journal::verifyFile(databaseFile(), keyFile());
        QCOMPARE(again.firstBad, firstBad);
        QCOMPARE(again.problem, problem);
    }

    // A damaged key file is set aside and a new key made: weighing goes on, the rows of the old key no longer
    // verify. Neither key reaches the log.
    void aDamagedKeyIsSetAsideAndNeverLogged() {
        LogCapture log;
        fill();
        QFile keyOnDisk(keyFile());
        QVERIFY(keyOnDisk.open(QIODevice::ReadOnly));
        const QByteArray oldKey = keyOnDisk.readAll();
        keyOnDisk.close();
        QVERIFY(QFile::resize(keyFile(), JournalKey::size - 1));

        openJournal();
        QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object()), kRows + 1);
        QVERIFY(log.contains(QStringLiteral("journal key file was damaged")));
        QVERIFY(QFileInfo::exists(keyFile() + QStringLiteral(".damaged")));
        QVERIFY(keyOnDisk.open(QIODevice::ReadOnly));
        const QByteArray newKey = keyOnDisk.readAll();
        QCOMPARE(newKey.size(), JournalKey::size);
        QVERIFY(newKey != oldKey);
        const JournalCheck check = m_journal->verify();
        QCOMPARE(check.firstBad, qint64(1));
        QCOMPARE(check.problem, JournalCheck::Problem::tagMismatch);
        for (const QByteArray& key : {oldKey, newKey}) {
            for (const QByteArray& form : {key.toHex(), key.toBase64()}) {
                const QString text = QString::fromLatin1(form);
                QVERIFY(!log.contains(text));
            }
        }
    }

    void theCsvExportQuotesOnlyWhatItMust_data() {
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("plain") << "operator1" << QByteArray("operator1");
        QTest::newRow("a comma") << "Bat, B." << QByteArray("\"Bat, B.\"");
        QTest::newRow("quotes") << "Bat \"B\"" << QByteArray("\"Bat \"\"B\"\"\"");
        QTest::newRow("a line break") << "Bat\nB" << QByteArray("\"Bat\nB\"");
        QTest::newRow("Cyrillic") << "Батаа" << QString("Батаа").toUtf8();
    }

    void theCsvExportQuotesOnlyWhatItMust() {
        QFETCH(QString, operatorName);
        QFETCH(QByteArray, field);
        m_journal->append(Journal::Event::ticketPrinted, operatorName, Json{{"journalSeq", 1}});
        const JournalEntry row = m_journal->entries(1, 1).first();
        const QByteArray expected = "seq,local_time,utc_time,operator,kind,details,tag\r\n1," + row.localTime.toUtf8() +
                                    ',' + row.utcTime.toUtf8() + ',' + field +
                                    ",ticket_printed,\"{\"\"journalSeq\"\":1}\"," + row.tag.toHex() + "\r\n";
        QCOMPARE(Journal::csv(m_journal->entries(1, 10)), expected);
    }

    // The triggers refuse what no code path of the terminal does.
    void rowsCannotBeChangedOrDeleted_data() {
        QTest::addColumn<QString>("statement");
        QTest::newRow("update") << QStringLiteral("UPDATE journal SET operator = 'other' WHERE seq = 1");
        QTest::newRow("delete") << QStringLiteral("DELETE FROM journal WHERE seq = 1");
    }

    void rowsCannotBeChangedOrDeleted() {
        QFETCH(QString, statement);
        fill();
        QVERIFY_THROWS_EXCEPTION(LocalDatabaseError, m_database->run(statement));
        QVERIFY(m_journal->verify().ok());
        QCOMPARE(m_journal->lastSeq(), kRows);
    }

    // Weighing goes on after a break: new rows follow the last row as stored, and verification still names the
    // first bad one.
    void newRowsFollowABreak() {
        fill();
        QVERIFY(runWithQtSql(databaseFile(), weightChangedInRow3()).isEmpty());
        QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json{{"weightKg", 1006}}), kRows + 1);
        const QList<JournalEntry> rows = m_journal->entries(kRows, 2);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).previousTag, rows.at(0).tag);
        QCOMPARE(m_journal->verify().firstBad, qint64(3));
    }

    void numberingHasNoGapAfterARolledBackChange() {
        m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_database->transaction([&] {
            m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
            m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
            throw std::runtime_error("the change failed");
        }));
        // A journal row inside a change undone alone, in a transaction that goes on.
        m_database->transaction([&] {
            try {
                m_database->transaction([&] {
                    m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
                    throw std::runtime_error("the inner change failed");
                });
            } catch (const std::runtime_error&) {
            }
            QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object()), qint64(2));
        });
        QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object()), qint64(3));
        QCOMPARE(m_journal->lastSeq(), qint64(3));
        QCOMPARE(m_journal->verify().entries, qint64(3));
        QVERIFY(m_journal->verify().ok());
    }

    void rowsSurviveReopening() {
        fill();
        const QList<JournalEntry> before = m_journal->entries(1, 100);
        openJournal();
        QCOMPARE(m_journal->lastSeq(), kRows);
        QCOMPARE(m_journal->entries(1, 100).size(), qsizetype(kRows));
        QCOMPARE(m_journal->entries(1, 100).last().tag, before.last().tag);
        QCOMPARE(m_journal->append(Journal::Event::ticketPrinted, kOperator, Json{{"journalSeq", 5}}), kRows + 1);
        QCOMPARE(m_journal->verify().entries, kRows + 1);
    }

    void theBackgroundVerificationReportsOnItsOwnThread() {
        fill();
        QVERIFY(runWithQtSql(databaseFile(), weightChangedInRow3()).isEmpty());
        QSignalSpy verified(m_journal.get(), &Journal::verified);
        m_journal->verifyInBackground();
        QVERIFY(verified.wait(30000));
        const auto check = verified.first().first().value<JournalCheck>();
        QCOMPARE(check.firstBad, qint64(3));
        QCOMPARE(check.problem, JournalCheck::Problem::tagMismatch);
    }

    // A first weighing kept and a vehicle removed are rows of the journal, kept or undone with their change.
    void theVehiclesOnSiteRecordTheirChanges() {
        VehiclesOnSite vehicles(*m_database, *m_journal);
        VehicleOnSite vehicle;
        vehicle.plate = QStringLiteral("1234 УБА");
        vehicle.firstWeightKg = 15200;
        vehicle.weighedAt = QDateTime::currentDateTimeUtc();
        vehicle.userName = kOperator;
        const VehicleOnSite stored = vehicles.add(vehicle).vehicle;
        QCOMPARE(vehicles.add(vehicle).kind, VehiclesOnSite::AddResult::Kind::alreadyOnSite);
        QVERIFY(vehicles.remove(stored.id, QStringLiteral("left without its second weighing"),
                                QStringLiteral("operator2")));
        QCOMPARE(kinds(), (QStringList{"first_weighing_kept", "vehicle_removed"}));
        const QList<JournalEntry> rows = m_journal->entries(1, 10);
        QCOMPARE(rows.at(0).operatorName, kOperator);
        QCOMPARE(JsonText::parse(rows.at(0).details.toUtf8())->at("firstWeightKg").get<qint64>(), qint64(15200));
        QCOMPARE(rows.at(1).operatorName, QStringLiteral("operator2"));
        QCOMPARE(QString::fromStdString(JsonText::parse(rows.at(1).details.toUtf8())->at("reason").get<std::string>()),
                 QStringLiteral("left without its second weighing"));

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_database->transaction([&] {
            vehicles.add(vehicle);
            throw std::runtime_error("the page's change failed");
        }));
        QVERIFY(vehicles.list().isEmpty());
        QCOMPARE(m_journal->lastSeq(), qint64(2));
        QVERIFY(m_journal->verify().ok());
    }

    // Each outcome of a submission, and of the outbox after it, as the journal records it.
    void receiptsAreRecordedFromConfirmationToOutcome_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QStringList>("recorded");
        QTest::newRow("stored") << ScriptedAnswer::json(200, storedReceiptReply())
                                << QStringList{"receipt_confirmed", "delivered"};
        QTest::newRow("kept") << ScriptedAnswer::text(503, "") << QStringList{"receipt_confirmed", "receipt_kept"};
        QTest::newRow("refused") << ScriptedAnswer::json(400, Json::parse(R"({"message": "Буруу"})"))
                                 << QStringList{"receipt_confirmed", "refused"};
    }

    void receiptsAreRecordedFromConfirmationToOutcome() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QStringList, recorded);
        ScriptedServer server;
        server.setAnswer(kScalePath, answer);
        TerminalFolder folder;
        CoreServices terminal(folder.paths(), serverConfig(server.baseAddress()));
        terminal.outbox.open();
        ReceiptSubmission submission(terminal.truck, terminal.outbox);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        const Json body{{"receiptNo", "000117"}, {"fullWeight", "68400"}, {"unladedWeight", "15200"}};
        submission.send(body, kOperator,
                        {{QStringLiteral("fullWeight"), WeightSource::fromScale(QDateTime::currentDateTimeUtc())},
                         {QStringLiteral("unladedWeight"), WeightSource::typedByHand()}});
        QVERIFY(ended.wait(10000));

        Journal& journal = terminal.journal;
        QStringList kindsSeen;
        for (const JournalEntry& entry : journal.entries(1, 100)) {
            kindsSeen.append(entry.kind);
            QCOMPARE(entry.operatorName, kOperator);
        }
        QCOMPARE(kindsSeen, recorded);
        const QList<JournalEntry> rows = journal.entries(1, 2);
        const Json confirmed = *JsonText::parse(rows.at(0).details.toUtf8());
        QVERIFY(confirmed.at("receipt") == body);
        QVERIFY(confirmed.at("weights").at("fullWeight").at("kg") == Json("68400"));
        QVERIFY(confirmed.at("weights").at("fullWeight").at("source").at("kind") == Json("scale"));
        QVERIFY(confirmed.at("weights").at("unladedWeight").at("source").at("kind") == Json("typed"));
        const QString key = QString::fromUtf8(server.requests().first().header("idempotency-key")).remove('"');
        QCOMPARE(QString::fromStdString(confirmed.at("idempotencyKey").get<std::string>()), key);
        const Json outcome = *JsonText::parse(rows.at(1).details.toUtf8());
        QVERIFY(outcome.at("idempotencyKey") == confirmed.at("idempotencyKey"));
        if (recorded.last() == QStringLiteral("delivered"))
            QVERIFY(outcome.at("serverId") == Json("r1"));
        if (recorded.last() == QStringLiteral("refused"))
            QVERIFY(outcome.at("status") == Json(400));
        QVERIFY(journal.verify().ok());
    }

    // A completion's vehicle leaves the site in the transaction that records the delivery or the keeping.
    void aCompletionRecordsTheVehicleLeavingWithItsOutcome_data() {
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("stored") << ScriptedAnswer::json(200, storedReceiptReply()) << "delivered";
        QTest::newRow("kept") << ScriptedAnswer::text(503, "") << "receipt_kept";
    }

    void aCompletionRecordsTheVehicleLeavingWithItsOutcome() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QString, outcome);
        ScriptedServer server;
        server.setAnswer(kScalePath, answer);
        TerminalFolder folder;
        CoreServices terminal(folder.paths(), serverConfig(server.baseAddress()));
        terminal.outbox.open();
        VehicleOnSite vehicle;
        vehicle.plate = QStringLiteral("1234 УБА");
        vehicle.firstWeightKg = 15200;
        vehicle.weighedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        vehicle.userName = kOperator;
        vehicle = terminal.vehiclesOnSite.add(vehicle).vehicle;
        ReceiptSubmission submission(terminal.truck, terminal.outbox, terminal.vehiclesOnSite, terminal.storedTares);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        submission.complete(Json{{"receiptNo", "000117"}, {"unladedWeight", "15200"}}, QStringLiteral("operator2"),
                            {vehicle, vehicle.firstWeightKg, WeightSource::fromFirstWeighing(vehicle.weighedAt)});
        QVERIFY(ended.wait(10000));

        QStringList seen;
        for (const JournalEntry& entry : terminal.journal.entries(1, 100))
            seen.append(entry.kind + QLatin1Char(' ') + entry.operatorName);
        QCOMPARE(seen, (QStringList{"first_weighing_kept operator1", "receipt_confirmed operator2",
                                    "vehicle_removed operator2", outcome + " operator2"}));
        const Json confirmed = *JsonText::parse(terminal.journal.entries(2, 1).first().details.toUtf8());
        QVERIFY(confirmed.at("vehicleId") == Json(vehicle.id));
        QVERIFY(confirmed.at("weights").at("unladedWeight").at("source").at("kind") == Json("firstWeighing"));
        QVERIFY(terminal.journal.verify().ok());
    }

    // What becomes of receipts in the outbox: refused by the server, sent again and delivered, or deleted.
    void theOutboxRecordsWhatBecomesOfItsReceipts() {
        ScriptedServer server;
        server.setAnswer(kScalePath, ScriptedAnswer::json(400, Json::parse(R"({"message": "Буруу"})")));
        TerminalFolder folder;
        CoreServices terminal(folder.paths(), serverConfig(server.baseAddress()));
        OutboxSender& outbox = terminal.outbox;
        outbox.open();
        outbox.keep(QStringLiteral("key-a"), Json{{"receiptNo", "A"}}, kOperator);
        outbox.keep(QStringLiteral("key-b"), Json{{"receiptNo", "B"}}, kOperator);
        outbox.setSignedInUser(kOperator);
        QTRY_COMPARE_WITH_TIMEOUT(terminal.journal.lastSeq(), qint64(2), 10000);
        QCOMPARE(outbox.entries().size(), 2);

        server.setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceiptReply()));
        outbox.resendRefused(outbox.entries().at(0).id);
        QTRY_COMPARE_WITH_TIMEOUT(terminal.journal.lastSeq(), qint64(4), 10000);
        outbox.removeRefused(outbox.entries().at(0).id);

        Journal& journal = terminal.journal;
        QStringList seen;
        for (const JournalEntry& entry : journal.entries(1, 100))
            seen.append(entry.kind + QLatin1Char(' ') +
                        QString::fromStdString(
                            JsonText::parse(entry.details.toUtf8())->at("idempotencyKey").get<std::string>()));
        QCOMPARE(seen,
                 (QStringList{"refused key-a", "refused key-b", "requeued key-a", "delivered key-a", "deleted key-b"}));
        QVERIFY(JsonText::parse(journal.entries(4, 1).first().details.toUtf8())->at("serverId") == Json("r1"));
        QVERIFY(journal.verify().ok());
    }

    void verifyJournalOnTheCommandLine_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("tampered");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("no journal yet") << 0 << false << 0 << "journal ok: 0 entries";
        QTest::newRow("untouched") << kRows << false << 0 << "journal ok: 5 entries";
        QTest::newRow("a weight changed")
            << kRows << true << 1 << "journal broken at entry 3: its tag does not match its content";
    }

    void verifyJournalOnTheCommandLine() {
        QFETCH(int, rows);
        QFETCH(bool, tampered);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QTemporaryDir home;
        // The data folder the terminal names for itself there.
        const QString dataFolder = home.filePath(QStringLiteral("data/") + AppInfo::organizationName +
                                                 QLatin1Char('/') + AppInfo::applicationName);
        if (rows > 0) {
            LocalDatabase database(LocalDatabase::fileIn(dataFolder));
            Journal journal(database, JournalKey::fileIn(dataFolder));
            for (int row = 1; row <= rows; ++row)
                journal.append(Journal::Event::weightCaptured, kOperator, Json{{"weightKg", 1000 + row}});
        }
        if (tampered)
            QVERIFY(runWithQtSql(LocalDatabase::fileIn(dataFolder), weightChangedInRow3()).isEmpty());
        QProcess korvel;
        korvel.setProcessEnvironment(isolatedEnvironment(home.path()));
        korvel.start(KORVEL_EXECUTABLE, {"--verify-journal"});
        QVERIFY(korvel.waitForFinished(60000));
        QCOMPARE(korvel.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromUtf8(korvel.readAllStandardError());
        QVERIFY2(korvel.exitCode() == exitCode, qPrintable(errors));
        QCOMPARE(QString::fromUtf8(korvel.readAllStandardOutput()), output + QLatin1Char('\n'));
        // Verifying writes nothing: no journal, no key and no database are made.
        QCOMPARE(QFileInfo::exists(JournalKey::fileIn(dataFolder)), rows > 0);
        QCOMPARE(QFileInfo::exists(LocalDatabase::fileIn(dataFolder)), rows > 0);
    }

    void versionIdentifiesTheSoftware() {
        QTemporaryDir home;
        QProcess korvel;
        korvel.setProcessEnvironment(isolatedEnvironment(home.path()));
        korvel.start(KORVEL_EXECUTABLE, {"--version"});
        QVERIFY(korvel.waitForFinished(60000));
        QCOMPARE(korvel.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(korvel.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("korvel ") + AppInfo::version());
        QVERIFY2(
            QRegularExpression(QStringLiteral("^revision ([0-9a-f]{4,40}|unknown)$")).match(lines.at(1)).hasMatch(),
            qPrintable(lines.at(1)));
        QFile executable(KORVEL_EXECUTABLE);
        QVERIFY(executable.open(QIODevice::ReadOnly));
        const QByteArray hash = QCryptographicHash::hash(executable.readAll(), QCryptographicHash::Sha256).toHex();
        QVERIFY(QRegularExpression(QStringLiteral("^sha256 [0-9a-f]{64}$")).match(lines.at(2)).hasMatch());
        QCOMPARE(lines.at(2), QStringLiteral("sha256 ") + QString::fromLatin1(hash));
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
