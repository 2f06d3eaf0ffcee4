// The weighing journal: rows numbered without gaps and chained by their tags, so that a changed, removed or swapped
// row, or another key, is found at its row; rows that survive a restart and a rolled-back change; the events that
// the vehicles on site, the outbox and the receipt submission record; the real executable's --verify-journal and
// --version.

#include "localdb/journal.h"
#include "localdb/journal_export.h"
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
#include <QDir>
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
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

const QString kOperator = QStringLiteral("operator1");
const QString kScalePath = QStringLiteral("/sca/api/truck/scale");
// The tampering cases name rows by literal numbers that fit five rows: row 3 deleted or changed,
// rows 2 and 4 swapped through 6 - seq, rows 4 and 5 through 9 - seq, and halves of rows 1-2 and
// 3-5. The expected summaries say "5 entries" as well. Another count here means going through
// those cases and texts again.
constexpr qint64 kRows = 5; // row N holds a weight of 1000 + N kg

// How a row of the tampering table gets at the files.
enum class Tool { qtSql, sqlite3, keyFile };

// The statements go to the program as one script argument, joined with ";\n" and closed by a last
// ";", so that nothing is read from standard input. An exit code other than 0 gives back what the
// program wrote to standard error; the caller takes an empty string to mean that the statements
// ran.
QString runWithSqlite3(const QString& program, const QString& file, const QStringList& statements) {
    QProcess sqlite;
    sqlite.start(program, {file, statements.join(QStringLiteral(";\n")) + QLatin1Char(';')});
    // The wait stands before the exit code because QProcess has a valid exit code only once the
    // process has ended.
    if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0)
        return QString::fromUtf8(sqlite.readAllStandardError());
    return {};
}

// The trigger has to go first, since it would refuse the UPDATE. Row 3 as fill() makes it holds
// {"weightKg":1003}, which becomes {"weightKg":9003}, while the stored tag stays that of the old
// text. The edit therefore depends on fill()'s rule of 1000 plus the row number; on other rows
// replace() would find no "1003" and change nothing.
QStringList weightChangedInRow3() {
    return {QStringLiteral("DROP TRIGGER journal_rows_stay"),
            QStringLiteral("UPDATE journal SET details = replace(details, '1003', '9003') WHERE seq = 3")};
}

// A local moment of December 2026.
QDateTime december(int day, int hour = 10) {
    // The QDateTime has no zone given and so is in local time, which the date filters and the
    // export's file name are tested against. The hour defaults to 10, away from both ends of the
    // day; a test of a day's edge passes its own hour.
    return QDateTime(QDate(2026, 12, day), QTime(hour, 0));
}

// The fields of one CSV line divided by `separator`, quoted fields as RFC 4180 has them (their line breaks
// included); `text` goes on after the line.
QStringList readCsvLine(QString& text, QChar separator) {
    QStringList fields;
    QString field;
    bool quoted = false;
    // The index lives outside the loop because what it reached is cut from the text at the end,
    // which lets a caller read line after line from the same string.
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote, so this test must come before
            // the one for the closing quote. In "Бат; ""ахлах""" the ";" is kept as text, the
            // first pair gives a quote, and of the last three quotes two give a quote and the
            // third closes the field: Бат; "ахлах".
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == separator) {
            // std::exchange hands over the finished field and leaves an empty one for the next.
            // Two separators in a row therefore give an empty field, as for a receipt row without
            // an unladed weight.
            fields.append(std::exchange(field, QString()));
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            // Only CR followed by LF outside quotes ends the line; a CR or LF alone is kept as
            // part of the field. The break skips the loop's own ++i, so both characters are
            // stepped over here and the index stands on the next line's first character.
            i += 2;
            break;
        } else {
            field += c;
        }
    }
    // The last field has no separator after it, so it is added here. For the same reason an empty
    // text would give one empty field and not an empty list, which is why a caller reading to the
    // end has to ask whether any text is left first.
    fields.append(field);
    text.remove(0, i);
    return fields;
}

// The order of the rows is kept, so comparing the result with a list of numbers checks the sorting
// of a query as well as its choice of rows.
QList<qint64> seqsOf(const QList<JournalEntry>& rows) {
    QList<qint64> seqs;
    for (const JournalEntry& row : rows)
        seqs.append(row.seq);
    return seqs;
}

// The SQL that makes a row's columns but its number those of another row.
QString copyColumns(const QString& table, const QString& from) {
    // The statement comes without a WHERE, which the caller has to add, or the whole journal would
    // be overwritten. `from` is an SQL expression worked out anew for the row being updated: with
    // "6 - journal.seq" row 2 takes from row 4 and row 4 from row 2. `table` should be a copy made
    // beforehand, so that the second row doesn't read what the first has just been given.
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

// The test tables carry these types as column values, which addColumn and QFETCH look up by their
// meta type. The macro has to stand at global scope, so these lines come after the unnamed
// namespace and before the class that uses them.
Q_DECLARE_METATYPE(Tool)
Q_DECLARE_METATYPE(JournalFilter)
Q_DECLARE_METATYPE(JournalCheck::Problem)

class TestJournal final : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run, handed to isolateRunFolders before the first test. As a member
    // it lasts until the test object goes, so it outlives the folders made for the single tests.
    QTemporaryDir m_temporary;
    // A new folder for each test and each row of a test's table, holding the database, its key
    // file and what a test puts beside them, such as other.sqlite or other.key.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<LocalDatabase> m_database;
    // Built on *m_database, so it has to go before the database does. It is declared after it, and
    // members are destroyed in reverse order, which keeps that rule even where cleanup() has not
    // run.
    std::unique_ptr<Journal> m_journal;

    QString databaseFile() const { return LocalDatabase::fileIn(m_folder->path()); }
    QString keyFile() const { return JournalKey::fileIn(m_folder->path()); }

    // Serves both as the first opening and as the restart of the terminal in the tests that call
    // it again: the objects are made anew while the database and key files in the folder stay.
    void openJournal() {
        // The journal goes first because the next line replaces the database it was built on.
        // make_unique has finished before the old database is destroyed, so for a moment two
        // database objects are open on the same file.
        m_journal.reset();
        m_database = std::make_unique<LocalDatabase>(databaseFile());
        m_journal = std::make_unique<Journal>(*m_database, keyFile());
    }

    // Rows 1 to kRows, each a captured weight of 1000 + its number kg.
    void fill() {
        // The loop counter equals the row number only in a journal that is still empty, so this is
        // to be called before any other append. The tests rely on it: row 3 holds 1003, the figure
        // that weightChangedInRow3() looks for.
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

    // Five rows of two plates over five days: the first weighing of 1234 УБА, a weight captured for 5678 УНА,
    // a receipt of 1234 УБА confirmed and delivered (the delivery names no plate of its own), and 5678 УНА
    // leaving the site.
    void fillPlates() {
        // The plates are spelt differently on purpose: "1234 УБА" here and "1234-уба" in the
        // receipt, "5678 УНА" and later "5678УНА". A filter that compared the plain text would
        // miss some of these rows.
        m_journal->append(Journal::Event::firstWeighingKept, kOperator,
                          Json{{"plate", "1234 УБА"}, {"firstWeightKg", 15200}}, december(1));
        m_journal->append(Journal::Event::weightCaptured, kOperator,
                          Json{{"plate", "5678 УНА"}, {"field", "fullWeight"}, {"weightKg", 40100}}, december(2));
        m_journal->append(Journal::Event::receiptConfirmed, kOperator,
                          ReceiptSubmission::confirmedDetails(
                              QStringLiteral("key-1"),
                              Json{{"vehiclePlateNo", "1234-уба"}, {"receiptNo", "000117"}, {"fullWeight", "68400"}},
                              {{QStringLiteral("fullWeight"), WeightSource::fromScale(december(3))}}),
                          december(3));
        // Only the key "key-1" ties this row to the confirmation before it. The filter tests
        // expect it under 1234 УБА all the same, so the confirmation has to be in the journal
        // first.
        m_journal->append(Journal::Event::delivered, kOperator, Json{{"idempotencyKey", "key-1"}, {"serverId", "r1"}},
                          december(3, 11));
        // At 23:00, so that a filter up to 5 December finds the row only if it takes in the whole
        // of that day. 4 December is left without a row, which the filter's case of an empty day
        // needs.
        m_journal->append(Journal::Event::vehicleRemoved, kOperator, Json{{"plate", "5678УНА"}, {"reason", "гарсан"}},
                          december(5, 23));
    }

    // The terminal's own folders in `home`, as test_startup gives them.
    static QProcessEnvironment isolatedEnvironment(const QString& home) {
        // The child inherits the rest of the environment, such as the paths it may need to find
        // its libraries. XDG_DATA_HOME decides where its database and key are looked for, and
        // verifyJournalOnTheCommandLine builds the same path with "data/"; the two have to change
        // together. The offscreen platform lets it run without a display.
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

    // Qt Test calls this before each test function and again for each row of its table, so every
    // case begins with an empty journal whose next row is number 1. If the check of the folder
    // fails, Qt Test does not go on to the test function itself.
    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        openJournal();
    }

    // From the user to the used: the journal, the database it works on, then the folder with the
    // files. Windows refuses to delete a file that is still open, so the folder has to come last.
    void cleanup() {
        m_journal.reset();
        m_database.reset();
        m_folder.reset();
    }

    void anUntouchedJournalVerifies() {
        // An empty journal counts as whole, not as a failure; the terminal's first start depends
        // on that, and the command line's "no journal yet" case expects the same text.
        QCOMPARE(m_journal->verify().summary(), QStringLiteral("journal ok: 0 entries"));
        fill();
        const JournalCheck check = m_journal->verify();
        QVERIFY2(check.ok(), qPrintable(check.summary()));
        QCOMPARE(check.entries, kRows);
        QCOMPARE(check.summary(), QStringLiteral("journal ok: 5 entries"));

        const QList<JournalEntry> rows = m_journal->entries(1, 100);
        QCOMPARE(rows.size(), qsizetype(kRows));
        // The first row has no row before it, so its previous tag is tagSize zero bytes. The loop
        // below then checks that each later row repeats the tag of the one before it, which is
        // what links the chain.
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
        // Compared as text and not as parsed JSON, so that the compact form without blanks is
        // checked too. Row 1 holds 1000 + 1.
        QCOMPARE(first.details, QStringLiteral(R"({"weightKg":1001})"));
        // One instant, told in UTC and with the terminal's offset.
        const QDateTime utc = QDateTime::fromString(first.utcTime, Qt::ISODateWithMs);
        // The UTC column ends in "Z" and the local one in an offset, yet both parse to equal
        // QDateTime values, because these compare by instant: 10:00+08:00 equals 02:00Z.
        QVERIFY(first.utcTime.endsWith(QLatin1Char('Z')));
        QVERIFY(utc.isValid());
        QCOMPARE(QDateTime::fromString(first.localTime, Qt::ISODateWithMs), utc);
        // The offset is asked for in digits, so on a machine set to UTC the text has to end in
        // "+00:00"; a "Z" there would fail.
        QVERIFY(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$")).match(first.localTime).hasMatch());

#ifdef Q_OS_UNIX
        // For the user running the test Qt reports the User flags beside the Owner flags. They are
        // masked out, so that what is left can be compared with the owner's permissions alone.
        QCOMPARE(QFile::permissions(keyFile()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 OwnerOnlyFile::permissions);
        QCOMPARE(QFileInfo(keyFile()).size(), qint64(JournalKey::size));
#else
        // Windows: the file holds the key as the system's data protection gave it, never the key itself. (Qt
        // reads no owner-only mode there: without NTFS permission lookup it reports the read-only attribute.)
        const std::optional<JournalKey> key = JournalKey::load(keyFile());
        QVERIFY(key);
        QCOMPARE(key->bytes().size(), JournalKey::size);
        QFile stored(keyFile());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(!stored.readAll().contains(key->bytes()));
#endif
    }

    // Each row names the tool, the statements it runs, the first row that must be found bad, and
    // the reason. With Tool::keyFile the statements aren't SQL: an empty list means that another
    // key takes the file's place, any entry that the key file is just removed.
    void tamperingIsFoundAtItsRow_data() {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<qint64>("firstBad");
        QTest::addColumn<JournalCheck::Problem>("problem");
        using P = JournalCheck::Problem;
        // The journal has one trigger against updates and one against deletions. A case drops
        // those that would stop its own statements, and no more.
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
        // The text put in is a valid time in the right form, so nothing but the tag can show that
        // the row was changed.
        QTest::newRow("a time changed") << Tool::qtSql
                                        << QStringList{dropUpdateTrigger,
                                                       QStringLiteral("UPDATE journal SET utc_time = "
                                                                      "'2020-01-01T00:00:00.000Z' WHERE seq = 2")}
                                        << qint64(2) << P::tagMismatch;
        // Rows 1, 2, 4 and 5 remain. The break is reported at 3, the number that is missing, and
        // not at 4, the row found in its place.
        QTest::newRow("a row deleted") << Tool::qtSql
                                       << QStringList{dropDeleteTrigger,
                                                      QStringLiteral("DELETE FROM journal WHERE seq = 3")}
                                       << qint64(3) << P::gap;
        // The numbers run 1 to 4 again, so there is no gap to find. The row now numbered 3 was
        // tagged as number 4, and its tag no longer holds. Row 4 is moved before row 5, as number
        // 4 has to be free by the time row 5 takes it.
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
        // 9 - seq pairs rows 4 and 5, so row 4 is the first to fail. The details are read from a
        // copy, since the journal's own row 4 is changed by the same statement. A TEMP table
        // exists only on the connection that made it, so the statements have to run on one
        // connection.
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
        // The rows are untouched, but their tags were made under the earlier key, so already row 1
        // fails.
        QTest::newRow("the key file replaced") << Tool::keyFile << QStringList() << qint64(1) << P::tagMismatch;
        // The word "remove" only makes the list non-empty, which keeps the test from putting
        // another key in place. Without a key no row can be checked: the break is at entry 1, with
        // a reason of its own and no entries counted as good.
        QTest::newRow("the key file removed")
            << Tool::keyFile << QStringList{QStringLiteral("remove")} << qint64(1) << P::noKey;
    }

    void tamperingIsFoundAtItsRow() {
        QFETCH(Tool, tool);
        QFETCH(QStringList, statements);
        QFETCH(qint64, firstBad);
        QFETCH(JournalCheck::Problem, problem);
        fill();
        // Both ways of reading are tried on the untouched journal first, so that a break found
        // further down can only come from the tampering.
        QVERIFY(m_journal->verify().ok());
        const JournalCheck whole = Journal::verifyFile(databaseFile(), keyFile(), nullptr, 2);
        QVERIFY(whole.ok());
        QCOMPARE(whole.entries, kRows);
        // The other journal is written with the same key file, so its rows carry tags that hold
        // under this journal's key. Its weights are 2001 to 2005, which makes its row 2, and so
        // the previous tag in its row 3, differ from the ones here. The block ends before the
        // statements run, and with it the other database's connection.
        if (statements.join(QString()).contains(QStringLiteral("%OTHER%"))) {
            const QString otherFile = m_folder->filePath(QStringLiteral("other.sqlite"));
            LocalDatabase otherDatabase(otherFile);
            Journal other(otherDatabase, keyFile());
            for (qint64 row = 1; row <= kRows; ++row)
                other.append(Journal::Event::weightCaptured, kOperator, Json{{"weightKg", 2000 + row}});
            // Changes this test's own copy of the statements. The path of the other file is known
            // only now, as the folder is new for each case, so the table could hold no more than a
            // mark for it.
            statements.replaceInStrings(QStringLiteral("%OTHER%"), otherFile);
        }
        QString failure;
        switch (tool) {
        case Tool::qtSql:
            failure = runSqlOn(databaseFile(), statements);
            break;
        case Tool::sqlite3: {
            // QSKIP leaves only this row of the table; the same change made through Qt's SQL is a
            // row of its own and still runs on a machine without the program.
            const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
            if (program.isEmpty())
                QSKIP("the sqlite3 command-line program is not installed");
            failure = runWithSqlite3(program, databaseFile(), statements);
            break;
        }
        case Tool::keyFile:
            // QFile::copy doesn't overwrite, so the old key file has to be gone before another can
            // be put in its place.
            QVERIFY(QFile::remove(keyFile()));
            if (statements.isEmpty()) {
                // Another key of the terminal's own making, stored as this system stores one.
                const QString otherKey = m_folder->filePath(QStringLiteral("other.key"));
                // No file of that name exists yet, so a new key is made and written. The returned
                // key isn't needed, only the file.
                JournalKey::loadOrCreate(otherKey);
                QVERIFY(QFile::copy(otherKey, keyFile()));
            }
            break;
        }
        // Checked before verifying: had a statement failed, the journal might still be whole, and
        // the test would blame the verification for it.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const JournalCheck check = m_journal->verify();
        QVERIFY(!check.ok());
        QCOMPARE(check.firstBad, firstBad);
        QCOMPARE(check.problem, problem);
        // The entries counted are those before the break: 2 when row 3 is bad, 0 when the key has
        // changed. This holds for a gap as well, where the bad number has no row.
        QCOMPARE(check.entries, firstBad - 1);
        QVERIFY(check.summary().startsWith(QStringLiteral("journal broken at entry %1: ").arg(firstBad)));
        // The same on a connection of its own, as the terminal's start and --verify-journal read it.
        const JournalCheck again = Journal::verifyFile(databaseFile(), keyFile());
        QCOMPARE(again.firstBad, firstBad);
        QCOMPARE(again.problem, problem);
        // And read in two halves side by side, as a long journal is (rows 1-2 and 3-5 here, so rows 2 and 3 are
        // the halves' ends): the same row, for the same reason.
        const JournalCheck halves = Journal::verifyFile(databaseFile(), keyFile(), nullptr, 2);
        QCOMPARE(halves.firstBad, firstBad);
        QCOMPARE(halves.problem, problem);
        QCOMPARE(halves.entries, firstBad - 1);
    }

    // A damaged key file is set aside and a new key made: weighing goes on, the rows of the old key no longer
    // verify. Neither key reaches the log.
    void aDamagedKeyIsSetAsideAndNeverLogged() {
        // Starts before the first row is written, so that whatever is logged while the first key
        // is made and used is searched as well.
        LogCapture log;
        fill();
        // The keys themselves (on Windows the file holds them protected by the system).
        const std::optional<JournalKey> keyBefore = JournalKey::load(keyFile());
        QVERIFY(keyBefore);
        const QByteArray oldKey = keyBefore->bytes();
        // One byte is cut off the end: what is left is nearly the whole key, yet it has to be
        // taken as damaged and not used as a shorter key.
        QVERIFY(QFile::resize(keyFile(), QFileInfo(keyFile()).size() - 1));

        openJournal();
        // The number goes on from the last stored row, 5 to 6, although the rows before it were
        // tagged with a key that is no longer in use.
        QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object()), kRows + 1);
        QVERIFY(log.contains(QStringLiteral("journal key file was damaged")));
        QVERIFY(QFileInfo::exists(keyFile() + QStringLiteral(".damaged")));
        const std::optional<JournalKey> keyAfter = JournalKey::load(keyFile());
        QVERIFY(keyAfter);
        const QByteArray newKey = keyAfter->bytes();
        QCOMPARE(newKey.size(), JournalKey::size);
#ifdef Q_OS_UNIX
        QCOMPARE(QFileInfo(keyFile()).size(), qint64(JournalKey::size));
#endif
        QVERIFY(newKey != oldKey);
        const JournalCheck check = m_journal->verify();
        // Rows 1 to 5 carry tags of the old key, so the first row is already the first bad one,
        // while row 6 was written with the new key.
        QCOMPARE(check.firstBad, qint64(1));
        QCOMPARE(check.problem, JournalCheck::Problem::tagMismatch);
        // Both keys are looked for in the two forms in which bytes are commonly written to a log,
        // hexadecimal and Base64.
        for (const QByteArray& key : {oldKey, newKey}) {
            for (const QByteArray& form : {key.toHex(), key.toBase64()}) {
                const QString text = QString::fromLatin1(form);
                QVERIFY(!log.contains(text));
            }
        }
    }

    // The table gives the operator's name and the exact bytes of its field. A comma, a quote or a
    // line break calls for quotes around the field, and a quote inside is doubled: Bat "B" becomes
    // "Bat ""B""". Cyrillic letters need no quotes and go out as UTF-8.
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
        // The details hold JSON and therefore quotes, so that column is quoted in each case:
        // {"journalSeq":1} is written as "{""journalSeq"":1}".
        m_journal->append(Journal::Event::ticketPrinted, operatorName, Json{{"journalSeq", 1}});
        const JournalEntry row = m_journal->entries(1, 1).first();
        // The times and the tag are taken from the stored row, as they differ from run to run.
        // Journal::csv divides with commas and writes no byte-order mark, unlike the file that
        // JournalExport makes, which is tested further down.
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
        // The refusal reaches the caller as an exception. The checks after it show that the
        // attempt left no trace: the tags still hold and the last row is still number 5.
        QVERIFY_THROWS_EXCEPTION(LocalDatabaseError, m_database->run(statement));
        QVERIFY(m_journal->verify().ok());
        QCOMPARE(m_journal->lastSeq(), kRows);
    }

    // Weighing goes on after a break: new rows follow the last row as stored, and verification still names the
    // first bad one.
    void newRowsFollowABreak() {
        fill();
        QVERIFY(runSqlOn(databaseFile(), weightChangedInRow3()).isEmpty());
        // The weight 1006 would fit row 6 of an unbroken journal. Appending looks at the last
        // stored row and isn't held up by the break at row 3.
        QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json{{"weightKg", 1006}}), kRows + 1);
        const QList<JournalEntry> rows = m_journal->entries(kRows, 2);
        QCOMPARE(rows.size(), 2);
        // entries() starts at row 5 and takes two, so this compares row 6 with row 5: the chain
        // goes on from the tag as it is stored.
        QCOMPARE(rows.at(1).previousTag, rows.at(0).tag);
        QCOMPARE(m_journal->verify().firstBad, qint64(3));
    }

    void numberingHasNoGapAfterARolledBackChange() {
        // Row 1 stays. The transaction below takes numbers 2 and 3 and gives both back, the inner
        // one after it takes 2 and gives it back, and the rows that last are then 2 and 3. A
        // counter kept in memory without regard to rollbacks would leave holes here, which
        // verify() reports as a gap.
        m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_database->transaction([&] {
            m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
            m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
            throw std::runtime_error("the change failed");
        }));
        // A journal row inside a change undone alone, in a transaction that goes on.
        m_database->transaction([&] {
            // The exception is caught inside the outer function, so the outer transaction ends
            // normally and is kept; only the inner change is undone.
            try {
                m_database->transaction([&] {
                    m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object());
                    throw std::runtime_error("the inner change failed");
                });
            } catch (const std::runtime_error&) {
            }
            // Number 2 again, since the inner row that held it is gone. A failed QCOMPARE returns
            // from this lambda alone: the failure is recorded, but the test goes on after the
            // transaction.
            QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object()), qint64(2));
        });
        QCOMPARE(m_journal->append(Journal::Event::weightCaptured, kOperator, Json::object()), qint64(3));
        QCOMPARE(m_journal->lastSeq(), qint64(3));
        QCOMPARE(m_journal->verify().entries, qint64(3));
        QVERIFY(m_journal->verify().ok());
    }

    void rowsSurviveReopening() {
        // The last row's tag is compared before and after the reopening. Verifying all six rows at
        // the end shows that the row added after the restart is chained to the one from before it,
        // under the same key read back from its file.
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
        QVERIFY(runSqlOn(databaseFile(), weightChangedInRow3()).isEmpty());
        // The spy has to be connected before the verification starts, and its wait() runs the
        // event loop through which a signal from another thread is delivered. Calling verify()
        // here instead would not test that path.
        QSignalSpy verified(m_journal.get(), &Journal::verified);
        m_journal->verifyInBackground();
        QVERIFY(verified.wait(30000));
        // The spy keeps a signal's arguments as QVariants, so the result has to be taken out by
        // its type.
        const auto check = verified.first().first().value<JournalCheck>();
        QCOMPARE(check.firstBad, qint64(3));
        QCOMPARE(check.problem, JournalCheck::Problem::tagMismatch);
    }

    // A first weighing kept and a vehicle removed are rows of the journal, kept or undone with their change.
    void theVehiclesOnSiteRecordTheirChanges() {
        // Built on the same database and journal as the test's own, so that a change of the
        // vehicles and its journal row can share one transaction.
        VehiclesOnSite vehicles(*m_database, *m_journal);
        VehicleOnSite vehicle;
        vehicle.plate = QStringLiteral("1234 УБА");
        vehicle.firstWeightKg = 15200;
        vehicle.weighedAt = QDateTime::currentDateTimeUtc();
        vehicle.userName = kOperator;
        const VehicleOnSite stored = vehicles.add(vehicle).vehicle;
        // The same plate a second time is refused and leaves no row, as the list of kinds below
        // shows: one first weighing kept, one vehicle removed.
        QCOMPARE(vehicles.add(vehicle).kind, VehiclesOnSite::AddResult::Kind::alreadyOnSite);
        // Removed by another operator than the one who weighed, so that the rows show whose name
        // is recorded: the one who acts, not the one stored with the vehicle.
        QVERIFY(vehicles.remove(stored.id, QStringLiteral("left without its second weighing"),
                                QStringLiteral("operator2")));
        QCOMPARE(kinds(), (QStringList{"first_weighing_kept", "vehicle_removed"}));
        const QList<JournalEntry> rows = m_journal->entries(1, 10);
        QCOMPARE(rows.at(0).operatorName, kOperator);
        QCOMPARE(JsonText::parse(rows.at(0).details.toUtf8())->at("firstWeightKg").get<qint64>(), qint64(15200));
        QCOMPARE(rows.at(1).operatorName, QStringLiteral("operator2"));
        QCOMPARE(QString::fromStdString(JsonText::parse(rows.at(1).details.toUtf8())->at("reason").get<std::string>()),
                 QStringLiteral("left without its second weighing"));

        // The vehicle can be added again, as it was removed above. The failure comes after add()
        // has finished its own work, so this shows that the surrounding transaction undoes the
        // vehicle and its row together: the list is empty and the last row is still number 2.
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
        // The server's answer decides the second row: 200 gives a delivery, 503 a receipt kept for
        // later, 400 a refusal. The confirmation comes first in all three cases.
        QTest::addColumn<ScriptedAnswer>("answer");
        QTest::addColumn<QStringList>("recorded");
        QTest::newRow("stored") << ScriptedAnswer::json(200, storedReceiptReply())
                                << QStringList{"receipt_confirmed", "delivered"};
        QTest::newRow("kept") << ScriptedAnswer::text(503, "") << QStringList{"receipt_confirmed", "receipt_kept"};
        QTest::newRow("refused") << ScriptedAnswer::json(400, jsonOf(R"({"message": "Буруу"})"))
                                 << QStringList{"receipt_confirmed", "refused"};
    }

    void receiptsAreRecordedFromConfirmationToOutcome() {
        QFETCH(ScriptedAnswer, answer);
        QFETCH(QStringList, recorded);
        ScriptedServer server;
        server.setAnswer(kScalePath, answer);
        // CoreServices works in a folder of its own with its own journal, so the rows below are
        // read from terminal.journal and not from m_journal. The server and the folder are
        // declared before it and so outlive it.
        TerminalFolder folder;
        CoreServices terminal(folder.paths(), serverConfig(server.baseAddress()));
        terminal.outbox.open();
        ReceiptSubmission submission(terminal.truck, terminal.outbox);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        const Json body{{"receiptNo", "000117"}, {"fullWeight", "68400"}, {"unladedWeight", "15200"}};
        // The sources are given by the name of the weight's field in the receipt. One is from the
        // scale and one typed, so that a mix-up between the two would show in the confirmed row.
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
        // The confirmation has to keep the receipt just as it was sent, and beside it each weight
        // with its source. The weight stays the text "68400" and doesn't become a number.
        const Json confirmed = *JsonText::parse(rows.at(0).details.toUtf8());
        QVERIFY(confirmed.at("receipt") == body);
        QVERIFY(confirmed.at("weights").at("fullWeight").at("kg") == Json("68400"));
        QVERIFY(confirmed.at("weights").at("fullWeight").at("source").at("kind") == Json("scale"));
        QVERIFY(confirmed.at("weights").at("unladedWeight").at("source").at("kind") == Json("typed"));
        // The header carries the key between quotes, which are taken off before the comparison.
        // The key the server saw and the key in the journal have to be one and the same, as it is
        // what ties an outcome to its confirmation.
        const QString key = QString::fromUtf8(server.requests().first().header("idempotency-key")).remove('"');
        QCOMPARE(QString::fromStdString(confirmed.at("idempotencyKey").get<std::string>()), key);
        const Json outcome = *JsonText::parse(rows.at(1).details.toUtf8());
        QVERIFY(outcome.at("idempotencyKey") == confirmed.at("idempotencyKey"));
        // What else the outcome holds depends on its kind: a delivery names the server's id for
        // the receipt, a refusal the HTTP status.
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
        // An hour back, so that the time of the first weighing differs from the time of the
        // completion.
        vehicle.weighedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        vehicle.userName = kOperator;
        // The vehicle is replaced by the one that add() returns, since the id given on storing is
        // needed for the completion and for the check of "vehicleId" below.
        vehicle = terminal.vehiclesOnSite.add(vehicle).vehicle;
        ReceiptSubmission submission(terminal.truck, terminal.outbox, terminal.vehiclesOnSite, terminal.storedTares);
        QSignalSpy ended(&submission, &ReceiptSubmission::ended);
        // A second operator completes what the first began. The weight passed along is the first
        // weighing, with the source that says so, and it matches the receipt's "unladedWeight".
        submission.complete(Json{{"receiptNo", "000117"}, {"unladedWeight", "15200"}}, QStringLiteral("operator2"),
                            {vehicle, vehicle.firstWeightKg, WeightSource::fromFirstWeighing(vehicle.weighedAt)});
        QVERIFY(ended.wait(10000));

        QStringList seen;
        for (const JournalEntry& entry : terminal.journal.entries(1, 100))
            seen.append(entry.kind + QLatin1Char(' ') + entry.operatorName);
        // The order matters as much as the names: the confirmation comes before the vehicle's
        // removal, and the removal just before the outcome. The first row alone bears the first
        // operator's name.
        QCOMPARE(seen, (QStringList{"first_weighing_kept operator1", "receipt_confirmed operator2",
                                    "vehicle_removed operator2", outcome + " operator2"}));
        // Row 2 is the confirmation, since row 1 is the first weighing that add() recorded.
        const Json confirmed = *JsonText::parse(terminal.journal.entries(2, 1).first().details.toUtf8());
        QVERIFY(confirmed.at("vehicleId") == Json(vehicle.id));
        QVERIFY(confirmed.at("weights").at("unladedWeight").at("source").at("kind") == Json("firstWeighing"));
        QVERIFY(terminal.journal.verify().ok());
    }

    // What becomes of receipts in the outbox: refused by the server, sent again and delivered, or deleted.
    void theOutboxRecordsWhatBecomesOfItsReceipts() {
        ScriptedServer server;
        server.setAnswer(kScalePath, ScriptedAnswer::json(400, jsonOf(R"({"message": "Буруу"})")));
        TerminalFolder folder;
        CoreServices terminal(folder.paths(), serverConfig(server.baseAddress()));
        OutboxSender& outbox = terminal.outbox;
        outbox.open();
        // Keeping a receipt through the outbox itself writes no journal row, as the list at the
        // end shows; the "receipt_kept" of the tests above comes with a submission. The two
        // receipts wait until a user is signed in.
        outbox.keep(QStringLiteral("key-a"), Json{{"receiptNo", "A"}}, kOperator);
        outbox.keep(QStringLiteral("key-b"), Json{{"receiptNo", "B"}}, kOperator);
        outbox.setSignedInUser(kOperator);
        // Signing in sets off the sending, and this macro runs the event loop until both refusals
        // are recorded. Refused receipts stay in the outbox, so there are still two entries
        // afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(terminal.journal.lastSeq(), qint64(2), 10000);
        QCOMPARE(outbox.entries().size(), 2);

        // The answer is changed before the resending, or the receipt would be refused again.
        // Requeueing and delivery add two rows, which brings the journal from 2 to 4.
        server.setAnswer(kScalePath, ScriptedAnswer::json(200, storedReceiptReply("A")));
        outbox.resendRefused(outbox.entries().at(0).id);
        QTRY_COMPARE_WITH_TIMEOUT(terminal.journal.lastSeq(), qint64(4), 10000);
        // Position 0 now means another receipt: key-a has been delivered and has left the outbox,
        // so key-b has moved up.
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

    // Rows by plate (as the terminal matches plates) and by local dates, newest first, counted alike.
    void theFilterFindsRowsNewestFirst_data() {
        // A filter has a plate, a first day and a last day; an empty plate or a QDate() leaves
        // that side open. The expected numbers refer to the five rows of fillPlates() on 1, 2, 3,
        // 3 and 5 December.
        QTest::addColumn<JournalFilter>("filter");
        QTest::addColumn<QList<qint64>>("found");
        QTest::newRow("everything") << JournalFilter{} << QList<qint64>{5, 4, 3, 2, 1};
        // Row 4 names no plate in its details and is found through its receipt's key; rows 1 and 3
        // spell the plate in two other ways.
        QTest::newRow("a plate, spelt otherwise") << JournalFilter{QStringLiteral("1234уба")} << QList<qint64>{4, 3, 1};
        QTest::newRow("the other plate") << JournalFilter{QStringLiteral("5678 уна")} << QList<qint64>{5, 2};
        QTest::newRow("a plate never weighed") << JournalFilter{QStringLiteral("9999 УБА")} << QList<qint64>{};
        QTest::newRow("two days") << JournalFilter{QString(), QDate(2026, 12, 2), QDate(2026, 12, 3)}
                                  << QList<qint64>{4, 3, 2};
        QTest::newRow("from a day on") << JournalFilter{QString(), QDate(2026, 12, 3), QDate()}
                                       << QList<qint64>{5, 4, 3};
        QTest::newRow("up to a day, late in it included")
            << JournalFilter{QString(), QDate(), QDate(2026, 12, 5)} << QList<qint64>{5, 4, 3, 2, 1};
        QTest::newRow("up to the first day")
            << JournalFilter{QString(), QDate(), QDate(2026, 12, 1)} << QList<qint64>{1};
        // Both conditions have to hold: row 1 has the plate but lies on 1 December, row 2 has the
        // day but another plate.
        QTest::newRow("a plate and days")
            << JournalFilter{QStringLiteral("1234 УБА"), QDate(2026, 12, 2), QDate()} << QList<qint64>{4, 3};
        QTest::newRow("a day without rows")
            << JournalFilter{QString(), QDate(2026, 12, 4), QDate(2026, 12, 4)} << QList<qint64>{};
        // The quote is part of the plate looked for. No row has such a plate, so none is found,
        // whereas the empty plate above finds all five.
        QTest::newRow("a quote in the plate") << JournalFilter{QStringLiteral("1234' OR ''='")} << QList<qint64>{};
    }

    void theFilterFindsRowsNewestFirst() {
        QFETCH(JournalFilter, filter);
        QFETCH(QList<qint64>, found);
        fillPlates();
        // The count has to agree with the rows found, since pages are worked out from it. The
        // limit of 100 lies well above the five rows, so it cuts nothing off.
        QCOMPARE(seqsOf(m_journal->newestFirst(filter, 0, 100)), found);
        QCOMPARE(m_journal->count(filter), qint64(found.size()));
        // Read on a connection of its own, oldest first, as the export reads them.
        LocalDatabase other(databaseFile());
        // The static functions read in the opposite direction, so the expected list is turned
        // round instead of being written out a second time.
        QList<qint64> oldestFirst = found;
        std::reverse(oldestFirst.begin(), oldestFirst.end());
        QCOMPARE(seqsOf(Journal::entriesIn(other, filter, 0, 100)), oldestFirst);
        QCOMPARE(Journal::countIn(other, filter), qint64(found.size()));
    }

    // Pages of a filter's rows follow one another without a row twice or left out, newest first.
    void pagesFollowOneAnother_data() {
        QTest::addColumn<QString>("plate");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QList<int>>("pageSizes");
        // 25 rows in pages of 10 give 10, 10 and 5, and the page after the last is empty, not an
        // error. The plate 1111 АА goes to the odd row numbers, which are 13 of the 25: 5, 5 and
        // 3.
        QTest::newRow("all rows, pages of 10") << QString() << 10 << QList<int>{10, 10, 5, 0};
        QTest::newRow("one plate, pages of 5") << QStringLiteral("1111 АА") << 5 << QList<int>{5, 5, 3, 0};
    }

    void pagesFollowOneAnother() {
        QFETCH(QString, plate);
        QFETCH(int, pageSize);
        QFETCH(QList<int>, pageSizes);
        // The times don't follow the row numbers: row 4 is dated 5 December and row 5 the 1st.
        // Newest first therefore has to mean the highest number first, and sorting by time would
        // fail here.
        for (int row = 1; row <= 25; ++row)
            m_journal->append(Journal::Event::weightCaptured, kOperator,
                              Json{{"plate", row % 2 ? "1111 АА" : "2222 ББ"}, {"weightKg", row}},
                              december(1 + row % 5, row % 24));
        const JournalFilter filter{plate};
        QList<qint64> seen;
        for (int page = 0; page < pageSizes.size(); ++page) {
            // The page number is widened to qint64 before the multiplication, so that the offset
            // is worked out in the wider type.
            const QList<JournalEntry> rows = m_journal->newestFirst(filter, qint64(page) * pageSize, pageSize);
            QCOMPARE(rows.size(), qsizetype(pageSizes.at(page)));
            seen += seqsOf(rows);
        }
        // The two checks belong together: strictly falling numbers mean that no row came twice,
        // and with the total equal to the filter's count none was left out. Row 25 is odd, so it
        // comes first both with and without the plate.
        QCOMPARE(qint64(seen.size()), m_journal->count(filter));
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen.at(i) < seen.at(i - 1), "newest first, each row once");
        QCOMPARE(seen.first(), qint64(25));
    }

    // A journal of the version before the looked-up columns is brought up to them: its rows get their plates and
    // receipt keys, their tags still verify, and new rows follow on.
    void anEarlierJournalIsIndexedAndStillVerifies() {
        fillPlates();
        const QList<JournalEntry> before = m_journal->entries(1, 100);
        // Both are closed before the file is taken back to the older form, so that openJournal()
        // below meets it as a start of the terminal would. The indexes are dropped before the
        // columns, as SQLite won't drop a column that an index uses, and the user_version of 3
        // marks the file as the older one.
        m_journal.reset();
        m_database.reset();
        // The file as version 3 kept it: the journal's eight columns alone.
        QVERIFY(runSqlOn(databaseFile(), {QStringLiteral("DROP INDEX journal_by_plate"),
                                          QStringLiteral("DROP INDEX journal_by_receipt"),
                                          QStringLiteral("DROP INDEX journal_by_local_time"),
                                          QStringLiteral("ALTER TABLE journal DROP COLUMN plate"),
                                          QStringLiteral("ALTER TABLE journal DROP COLUMN plate_key"),
                                          QStringLiteral("ALTER TABLE journal DROP COLUMN receipt_key"),
                                          QStringLiteral("PRAGMA user_version = 3")})
                    .isEmpty());
        openJournal();
        // The columns were dropped with all they held, so these rows can be found only if opening
        // the file has filled them again from the rows' details, row 4 by way of its receipt's
        // key.
        QCOMPARE(seqsOf(m_journal->newestFirst({QStringLiteral("1234УБА")}, 0, 100)), (QList<qint64>{4, 3, 1}));
        QCOMPARE(m_journal->confirmationOf(QStringLiteral("key-1")), m_journal->markOf(3));
        const QList<JournalEntry> after = m_journal->entries(1, 100);
        QCOMPARE(after.size(), before.size());
        // The bytes that stand for a row have to come out the same as before the upgrade, and the
        // restored plate has to equal what append() had stored in the first place.
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(Journal::canonicalBytes(after.at(i)), Journal::canonicalBytes(before.at(i)));
            QCOMPARE(after.at(i).plate, before.at(i).plate);
        }
        QVERIFY(m_journal->verify().ok());
        // The update trigger is back.
        QVERIFY(
            !runSqlOn(databaseFile(), {QStringLiteral("UPDATE journal SET operator = 'x' WHERE seq = 1")}).isEmpty());
        // The new row names only the key of a receipt confirmed before the upgrade. It is found by
        // the plate, which shows that new rows can lean on the receipt keys that were filled in
        // for the old ones.
        m_journal->append(Journal::Event::delivered, kOperator, Json{{"idempotencyKey", "key-1"}});
        QCOMPARE(m_journal->newestFirst({QStringLiteral("1234 УБА")}, 0, 1).first().seq, qint64(6));
        QCOMPARE(m_journal->verify().entries, qint64(6));
    }

    // A receipt's confirmation is found from its key and from the server's id, for its tickets.
    void aReceiptsConfirmationIsFound() {
        fillPlates();
        // Row 3 is the confirmation in fillPlates(); its mark pairs the row's number with its tag.
        const std::optional<JournalMark> mark = m_journal->markOf(3);
        QVERIFY(mark);
        QCOMPARE(mark->tag, m_journal->entries(3, 1).first().tag);
        QCOMPARE(m_journal->confirmationOf(QStringLiteral("key-1")), mark);
        // The server's id "r1" stands only in the delivery, row 4. That row gives the key "key-1",
        // and the key gives the confirmation in row 3, so the result is the key together with the
        // mark.
        const auto byServer = m_journal->confirmationOfServerReceipt(QStringLiteral("r1"));
        QVERIFY(byServer);
        QCOMPARE(byServer->first, QStringLiteral("key-1"));
        QCOMPARE(byServer->second, *mark);
        // A key, a server id or a row number that isn't in the journal gives an empty result,
        // which the caller has to test before using it.
        QVERIFY(!m_journal->confirmationOf(QStringLiteral("key-2")));
        QVERIFY(!m_journal->confirmationOfServerReceipt(QStringLiteral("r2")));
        QVERIFY(!m_journal->markOf(99));
        // The ticket shows the first eight hexadecimal digits of the tag, that is four bytes: of
        // 3fa9c01b77 the last byte, 77, is left out.
        const JournalMark shown{1234, QByteArray::fromHex("3fa9c01b77")};
        QCOMPARE(shown.ticketText(), QStringLiteral("Журнал № 1234 · 3fa9c01b"));
    }

    // The export holds the filter's rows in journal order, field by field, as the journal has them: a byte-order
    // mark, ";" between fields, Cyrillic intact, and a field with a ";", a quote and a line break quoted.
    void theCsvExportReadsBackFieldByField() {
        fillPlates();
        const QString awkward = QStringLiteral("гарсан; \"хурдан\"\nдараа нь");
        m_journal->append(Journal::Event::vehicleRemoved, QStringLiteral("Бат; \"ахлах\""),
                          Json{{"plate", "1234 УБА"}, {"reason", awkward.toStdString()}}, december(6));
        QTemporaryDir documents;
        // Neither level of this folder exists yet, so the export has to make both.
        const QString folder = documents.filePath(QStringLiteral("Documents/Korvel"));
        JournalExport exporter(databaseFile(), folder);
        QSignalSpy finished(&exporter, &JournalExport::finished);
        QSignalSpy failed(&exporter, &JournalExport::failed);
        QVERIFY(exporter.start({QStringLiteral("1234 уба")}));
        QVERIFY(finished.wait(30000));
        QVERIFY(failed.isEmpty());
        const QString path = finished.first().first().toString();
        // The filter names no dates, so those in the file name come from the rows themselves: the
        // first exported row is of 1 December and the last of the 6th.
        QCOMPARE(path, folder + QStringLiteral("/journal-2026-12-01-2026-12-06.csv"));
        // Hidden files are listed as well, so that a temporary file left over from the writing
        // would be seen.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
#ifdef Q_OS_UNIX // Qt reads no owner-only mode on Windows (it reports the read-only attribute alone)
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 OwnerOnlyFile::permissions);
#endif

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QString text = QString::fromUtf8(bytes.mid(3));
        QCOMPARE(readCsvLine(text, u';'),
                 (QStringList{"seq", "local_time", "utc_time", "operator", "event", "plate", "unladed_kg",
                              "unladed_source", "full_kg", "full_source", "net_kg", "net_source", "details", "tag"}));
        // newestFirst() gives 6, 4, 3, 1 while the file runs in journal order, so the loop walks
        // the list backwards. Rows 2 and 5 belong to the other plate and must not be in the file.
        const QList<JournalEntry> rows = m_journal->newestFirst({QStringLiteral("1234 УБА")}, 0, 100);
        QCOMPARE(seqsOf(rows), (QList<qint64>{6, 4, 3, 1}));
        for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
            const QStringList fields = readCsvLine(text, u';');
            QCOMPARE(fields.size(), 14);
            QCOMPARE(fields.at(0), QString::number(row->seq));
            QCOMPARE(fields.at(1), row->localTime);
            QCOMPARE(fields.at(2), row->utcTime);
            QCOMPARE(fields.at(3), row->operatorName);
            QCOMPARE(fields.at(4), Journal::eventTitle(row->kind));
            QCOMPARE(fields.at(5), row->plate);
            QCOMPARE(fields.at(12), row->details);
            QCOMPARE(fields.at(13), QString::fromLatin1(row->tag.toHex()));
            // Fields 6 to 11 are the three weights, each followed by its source. The receipt had
            // only its full weight, so the unladed and the net columns stay empty and aren't
            // filled with zeros.
            if (row->seq == 3) {
                QCOMPARE(fields.mid(6, 6), (QStringList{"", "", "68400", "scale", "", ""}));
                QCOMPARE(fields.at(5), QStringLiteral("1234-уба"));
            }
            // The delivery's plate column shows the plate of its confirmation, spelt just as the
            // receipt had it.
            if (row->seq == 4)
                QCOMPARE(fields.at(5), QStringLiteral("1234-уба"));
            // JSON writes a quote inside a text with a backslash before it. Undoing the CSV
            // quoting leaves that backslash in place, so the details come back as the JSON that
            // the journal holds.
            if (row->seq == 6) {
                QCOMPARE(fields.at(3), QStringLiteral("Бат; \"ахлах\""));
                QVERIFY(fields.at(12).contains(QStringLiteral("\\\"хурдан\\\"")));
            }
        }
        // Nothing may be left after the last row; a row too many would still be standing in the
        // text here.
        QCOMPARE(text, QString());
        // The bytes of a quoted field: its quotes doubled.
        QVERIFY(bytes.contains(QStringLiteral(";\"Бат; \"\"ахлах\"\"\";").toUtf8()));
    }

    // OWASP's rule against CSV injection: read as a spreadsheet reads the file (";" between fields, UTF-8 after a
    // byte-order mark), no cell begins with "=", "+", "-", "@", a tab or a carriage return; such a text is written
    // with a leading apostrophe, which a spreadsheet shows as text. Numbers stay numbers. An export of the same
    // rows again makes a file of its own and leaves the first as it was.
    void theCsvExportRunsNoFormulaAndOverwritesNothing() {
        // The rows put a text beginning with "=", "@", "+", "-", a tab or a carriage return into
        // the operator, the plate or the reason, so that more than one column is tried.
        const QString plate = QStringLiteral("=1+2+39");
        m_journal->append(Journal::Event::weightCaptured, QStringLiteral("@SUM(9)"),
                          Json{{"plate", plate.toStdString()}, {"field", "fullWeight"}, {"weightKg", 40100}},
                          december(1));
        m_journal->append(Journal::Event::vehicleRemoved, QStringLiteral("+operator"),
                          Json{{"plate", "-1234УБ"}, {"reason", "\tгарсан"}}, december(1, 11));
        m_journal->append(Journal::Event::vehicleRemoved, QStringLiteral("\roperator"),
                          Json{{"plate", "1234УБА"}, {"reason", "гарсан"}}, december(1, 12));
        QTemporaryDir documents;
        JournalExport exporter(databaseFile(), documents.path());
        QSignalSpy finished(&exporter, &JournalExport::finished);
        QVERIFY(exporter.start({}));
        QVERIFY(finished.wait(30000));
        const QString first = finished.first().first().toString();
        QFile file(first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QString text = QString::fromUtf8(bytes.mid(3));
        QList<QStringList> lines;
        while (!text.isEmpty())
            lines.append(readCsvLine(text, u';'));
        // The heading and three rows. The carriage return in the third operator's name must not
        // split its line, and readCsvLine ends a line only at CR with LF outside quotes.
        QCOMPARE(lines.size(), 4);
        // The heading's cells are checked like the others. The test for an empty cell has to come
        // first, since front() needs at least one character.
        for (const QStringList& line : std::as_const(lines))
            for (const QString& cell : line)
                QVERIFY2(cell.isEmpty() || !QStringLiteral("=+-@\t\r").contains(cell.front()), qPrintable(cell));
        // Columns 3, 5 and 8 are the operator, the plate and the full weight. The weight was
        // captured for the field "fullWeight", so it lands in column 8, and without an apostrophe,
        // so that a spreadsheet can still reckon with it.
        QCOMPARE(lines.at(1).at(3), QStringLiteral("'@SUM(9)"));
        QCOMPARE(lines.at(1).at(5), QStringLiteral("'=1+2+39"));
        QCOMPARE(lines.at(1).at(8), QStringLiteral("40100"));
        QCOMPARE(lines.at(2).at(3), QStringLiteral("'+operator"));
        QCOMPARE(lines.at(2).at(5), QStringLiteral("'-1234УБ"));
        QCOMPARE(lines.at(3).at(3), QStringLiteral("'\roperator"));
        QCOMPARE(lines.at(1).at(0), QStringLiteral("1"));

        // The same exporter can be started again once it has finished. The spy goes on collecting,
        // so the second path is in its second entry.
        QVERIFY(exporter.start({}));
        QVERIFY(finished.wait(30000));
        const QString second = finished.at(1).first().toString();
        QVERIFY(second != first);
        // Same rows, same dates, so the same name would result; the second file gets " (2)" before
        // its ending.
        QCOMPARE(QFileInfo(second).fileName(), QFileInfo(first).completeBaseName() + QStringLiteral(" (2).csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(QDir(documents.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // An export that cannot write its file says why and leaves nothing behind.
    void aCsvExportThatCannotWriteSaysWhy() {
        fillPlates();
        QTemporaryDir documents;
        // A file where the folder should be.
        const QString folder = documents.filePath(QStringLiteral("Korvel"));
        // An empty file that bears the folder's name: no folder can be made at that path, whatever
        // rights the user has, so the failure doesn't depend on permissions.
        QFile inTheWay(folder);
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        JournalExport exporter(databaseFile(), folder);
        QSignalSpy finished(&exporter, &JournalExport::finished);
        QSignalSpy failed(&exporter, &JournalExport::failed);
        QVERIFY(exporter.start({}));
        QVERIFY(failed.wait(30000));
        QVERIFY(finished.isEmpty());
        // The message has to name the path, so that the operator can see which place could not be
        // written.
        QVERIFY(failed.first().first().toString().contains(folder));
        QCOMPARE(QDir(documents.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{"Korvel"});
    }

    void verifyJournalOnTheCommandLine_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("tampered");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        // The exit code tells a script the result without reading the text: 0 for a whole journal,
        // and also for one that doesn't exist yet, 1 for a broken one.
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
#ifdef Q_OS_WIN
        // Tried under Wine: with APPDATA, LOCALAPPDATA and USERPROFILE set to a fresh folder the terminal still
        // made its data folder in the Wine user's own profile. Windows names that folder through the shell's
        // known folders, which no variable moves.
        QSKIP("on Windows the terminal's data folder is the user's own profile (the shell's known folders), which "
              "no variable of the child moves to a fresh home");
#endif
        QTemporaryDir home;
        // The data folder the terminal names for itself there.
        const QString dataFolder = home.filePath(QStringLiteral("data/") + AppInfo::organizationName +
                                                 QLatin1Char('/') + AppInfo::applicationName);
        // With no rows nothing is made at all, which the last two checks need in order to see
        // whether the program creates files of its own. The block closes the journal and the
        // database before the program opens the same files.
        if (rows > 0) {
            LocalDatabase database(LocalDatabase::fileIn(dataFolder));
            Journal journal(database, JournalKey::fileIn(dataFolder));
            for (int row = 1; row <= rows; ++row)
                journal.append(Journal::Event::weightCaptured, kOperator, Json{{"weightKg", 1000 + row}});
        }
        if (tampered)
            QVERIFY(runSqlOn(LocalDatabase::fileIn(dataFolder), weightChangedInRow3()).isEmpty());
        QProcess korvel;
        korvel.setProcessEnvironment(isolatedEnvironment(home.path()));
        korvel.start(KORVEL_EXECUTABLE, {"--verify-journal"});
        QVERIFY(korvel.waitForFinished(60000));
        QCOMPARE(korvel.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromUtf8(korvel.readAllStandardError());
        // QVERIFY2 and not QCOMPARE, so that a wrong exit code shows what the program wrote to
        // standard error.
        QVERIFY2(korvel.exitCode() == exitCode, qPrintable(errors));
        // The whole of standard output is compared, so a single line is allowed there and any
        // other message has to go elsewhere.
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
        QString output = QString::fromUtf8(korvel.readAllStandardOutput());
#ifdef Q_OS_WIN
        output.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // standard output in text mode
#endif
        // The output ends in a line break, after which split() would give an empty last part;
        // skipping empty parts leaves the three lines.
        const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("korvel ") + AppInfo::version());
        QVERIFY2(
            QRegularExpression(QStringLiteral("^revision ([0-9a-f]{4,40}|unknown)$")).match(lines.at(1)).hasMatch(),
            qPrintable(lines.at(1)));
        // The test hashes the very file it has just run, so the program has to report the SHA-256
        // of its own executable as it lies on disk. A value fixed while building could not match,
        // since writing it into the file would change the hash.
        QFile executable(KORVEL_EXECUTABLE);
        QVERIFY(executable.open(QIODevice::ReadOnly));
        const QByteArray hash = QCryptographicHash::hash(executable.readAll(), QCryptographicHash::Sha256).toHex();
        // The form is checked apart from the value: 64 lower-case hexadecimal digits, which are
        // the 32 bytes of a SHA-256.
        QVERIFY(QRegularExpression(QStringLiteral("^sha256 [0-9a-f]{64}$")).match(lines.at(2)).hasMatch());
        QCOMPARE(lines.at(2), QStringLiteral("sha256 ") + QString::fromLatin1(hash));
    }
};

// Makes a QCoreApplication and no graphical one, so the tests run without a display and still have
// the event loop that the spies and the QTRY macros wait on. The moc file is included after the
// class because a class with Q_OBJECT in a .cpp file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
