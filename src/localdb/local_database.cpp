#include "localdb/local_database.h"

#include "localdb/journal.h"
#include "platform/log.h"
#include "platform/owner_only_file.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <atomic>

namespace {

constexpr int kBusyTimeoutMs = 5000;

// What one version of the file adds: its statements, then what is filled in code (rows of an earlier version
// brought up to the new columns), then statements that follow the filling.
struct MigrationStep {
    QStringList statements;
    void (*fill)(LocalDatabase&) = nullptr;
    QStringList afterFilling = {};

    MigrationStep(QStringList sql) : statements(std::move(sql)) {}
    MigrationStep(QStringList sql, void (*filling)(LocalDatabase&), QStringList after)
        : statements(std::move(sql)), fill(filling), afterFilling(std::move(after)) {}
};

const QString kJournalRowsStay = QStringLiteral("CREATE TRIGGER journal_rows_stay BEFORE UPDATE ON journal"
                                                " BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END");

// What each version of the file adds: step N brings a file of version N to version N + 1. A step is never
// changed once a terminal has run it; a new table or column is a new step.
QList<MigrationStep> migrationSteps() {
    return {
        // 1: the outbox's receipts. The outbox of earlier runs made this very table and left the version at 0,
        // so its file has it already, with the receipts that wait in it.
        QStringList{QStringLiteral("CREATE TABLE IF NOT EXISTS receipts ("
                                   " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                   " idempotency_key TEXT NOT NULL UNIQUE,"
                                   " body BLOB NOT NULL,"
                                   " user_name TEXT NOT NULL,"
                                   " confirmed_at_ms INTEGER NOT NULL,"
                                   " attempts INTEGER NOT NULL DEFAULT 0,"
                                   " last_error TEXT NOT NULL DEFAULT '',"
                                   " state TEXT NOT NULL DEFAULT 'waiting')")},
        // 2: the vehicles weighed once and awaiting their second weighing, and the newest empty weight per plate.
        QStringList{QStringLiteral("CREATE TABLE vehicles_on_site ("
                                   " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                   " plate_key TEXT NOT NULL UNIQUE,"
                                   " plate TEXT NOT NULL,"
                                   " form TEXT NOT NULL,"
                                   " first_weight_kg INTEGER NOT NULL,"
                                   " first_weight_typed INTEGER NOT NULL DEFAULT 0,"
                                   " weighed_at_ms INTEGER NOT NULL,"
                                   " user_name TEXT NOT NULL,"
                                   " snapshots TEXT NOT NULL DEFAULT '[]',"
                                   " completing_key TEXT NOT NULL UNIQUE)"),
                    QStringLiteral("CREATE TABLE stored_tares ("
                                   " plate_key TEXT PRIMARY KEY,"
                                   " plate TEXT NOT NULL,"
                                   " weight_kg INTEGER NOT NULL,"
                                   " weighed_at_ms INTEGER NOT NULL)")},
        // 3: the weighing journal. Its rows are numbered by the journal itself (no AUTOINCREMENT) and are never
        // changed or deleted, which the triggers hold to for any connection.
        QStringList{QStringLiteral("CREATE TABLE journal ("
                                   " seq INTEGER PRIMARY KEY,"
                                   " local_time TEXT NOT NULL,"
                                   " utc_time TEXT NOT NULL,"
                                   " operator TEXT NOT NULL,"
                                   " kind TEXT NOT NULL,"
                                   " details TEXT NOT NULL,"
                                   " previous_tag BLOB NOT NULL,"
                                   " tag BLOB NOT NULL)"),
                    kJournalRowsStay,
                    QStringLiteral("CREATE TRIGGER journal_rows_are_kept BEFORE DELETE ON journal"
                                   " BEGIN SELECT RAISE(ABORT, 'journal rows are never deleted'); END")},
        // 4: the journal's rows looked up by plate, by receipt and by date. The columns lie outside the rows'
        // tags: the rows an earlier version kept get them filled here, with the update trigger lifted for that
        // alone, and verify as before.
        {QStringList{QStringLiteral("ALTER TABLE journal ADD COLUMN plate TEXT NOT NULL DEFAULT ''"),
                     QStringLiteral("ALTER TABLE journal ADD COLUMN plate_key TEXT NOT NULL DEFAULT ''"),
                     QStringLiteral("ALTER TABLE journal ADD COLUMN receipt_key TEXT NOT NULL DEFAULT ''"),
                     QStringLiteral("CREATE INDEX journal_by_plate ON journal (plate_key, seq)"),
                     QStringLiteral("CREATE INDEX journal_by_receipt ON journal (receipt_key, seq)"),
                     QStringLiteral("CREATE INDEX journal_by_local_time ON journal (local_time)"),
                     QStringLiteral("DROP TRIGGER journal_rows_stay")},
         &Journal::indexStoredRows, QStringList{kJournalRowsStay}},
    };
}

[[noreturn]] void fail(const QString& what, const QSqlError& error) {
    throw LocalDatabaseError(QString(what + QStringLiteral(": ") + error.text()).toStdString());
}

QString savepoint(int level) {
    return QStringLiteral("level_%1").arg(level);
}

} // namespace

QString LocalDatabase::fileIn(const QString& folder) {
    return folder + QStringLiteral("/outbox.sqlite");
}

LocalDatabase::LocalDatabase(QString path) : m_path(std::move(path)) {
    static std::atomic<int> instances{0};
    m_connectionName = QStringLiteral("korvel-local-") + QString::number(++instances);
}

LocalDatabase::~LocalDatabase() {
    close();
}

void LocalDatabase::open() {
    if (m_open)
        return;
    Q_ASSERT(migrationSteps().size() == schemaVersion);
    // The file exists, readable by its owner only, before SQLite opens it; SQLite gives its write-ahead log and
    // index files the same permissions.
    if (const std::optional<QString> failure = OwnerOnlyFile::ensure(m_path))
        throw LocalDatabaseError("the local database: " + failure->toStdString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(m_path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(kBusyTimeoutMs));
        if (!db.open()) {
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            close();
            fail(QStringLiteral("cannot open the local database"), error);
        }
    }
    m_open = true;
    try {
        // Read before anything is written: a later version's file is left exactly as it is.
        QSqlQuery version = run(QStringLiteral("PRAGMA user_version"));
        const int found = version.next() ? version.value(0).toInt() : 0;
        version.finish();
        if (found > schemaVersion)
            throw LocalDatabaseError(
                QStringLiteral(
                    "the local database %1 is of version %2, newer than this terminal's %3; it is left as it is")
                    .arg(m_path)
                    .arg(found)
                    .arg(schemaVersion)
                    .toStdString());
        QSqlQuery journal = run(QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!journal.next() || journal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            throw LocalDatabaseError("the local database cannot keep a write-ahead log");
        journal.finish();
        run(QStringLiteral("PRAGMA synchronous=FULL"));
        migrate();
    } catch (...) {
        close();
        throw;
    }
}

void LocalDatabase::migrate() {
    const QList<MigrationStep> steps = migrationSteps();
    const auto [from, to] = transaction([&] {
        // Read again inside the transaction, which holds the file's write lock: another process may have
        // brought it up to date meanwhile.
        QSqlQuery version = run(QStringLiteral("PRAGMA user_version"));
        const int found = version.next() ? version.value(0).toInt() : 0;
        version.finish();
        if (found > schemaVersion)
            throw LocalDatabaseError("the local database became newer than this terminal while it was opened");
        for (int step = found; step < schemaVersion; ++step) {
            const MigrationStep& adding = steps.at(step);
            for (const QString& statement : adding.statements)
                run(statement);
            if (adding.fill) {
                adding.fill(*this);
                for (const QString& statement : adding.afterFilling)
                    run(statement);
            }
        }
        if (found < schemaVersion)
            run(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
        return std::pair{found, schemaVersion};
    });
    if (from < to)
        logLine(QStringLiteral("Local database: tables brought from version %1 to %2").arg(from).arg(to));
}

QSqlQuery LocalDatabase::run(const QString& sql, const QList<std::pair<QString, QVariant>>& values) {
    open();
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        fail(QStringLiteral("the local database cannot prepare a statement"), query.lastError());
    for (const auto& [name, value] : values)
        query.bindValue(name, value);
    if (!query.exec())
        fail(QStringLiteral("a statement of the local database failed"), query.lastError());
    return query;
}

void LocalDatabase::begin() {
    // IMMEDIATE takes the write lock at once: a transaction that reads before it writes cannot find the file
    // changed under it by another connection.
    run(m_depth == 0 ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("SAVEPOINT ") + savepoint(m_depth));
    ++m_depth;
}

void LocalDatabase::commit() {
    const int level = m_depth - 1;
    run(level == 0 ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE ") + savepoint(level));
    m_depth = level;
}

void LocalDatabase::rollback() noexcept {
    if (m_depth == 0)
        return;
    const int level = --m_depth;
    try {
        if (level == 0) {
            run(QStringLiteral("ROLLBACK"));
        } else {
            run(QStringLiteral("ROLLBACK TO ") + savepoint(level));
            run(QStringLiteral("RELEASE ") + savepoint(level));
        }
    } catch (const std::exception& error) {
        // SQLite may have ended the transaction itself (a full disk, an I/O error): nothing is left to undo.
        logLine(QStringLiteral("Local database: rollback failed: ") + QString::fromUtf8(error.what()));
    }
}

void LocalDatabase::close() noexcept {
    m_open = false;
    m_depth = 0;
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}
