/*
 * Runs a private PostgreSQL server for tests and hands out fresh databases on it. The constructor
 * checks what it needs, creates a cluster in its own folder and starts it; a failed step leaves
 * its explanation in m_problem instead of throwing. After that, newDatabase() creates databases
 * through execute(), and the destructor stops the server. The programs are run through one helper
 * that waits for them, while SQL goes through Qt's driver on short-lived connections. The last
 * function decides which stores a data-driven test covers.
 */
#include "test_postgres.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString kBinaries = QStringLiteral("/usr/lib/postgresql/15/bin");
constexpr int kCommandGuardMs = 120000; // only against a hung test
// Each try picks a new port, since another process may take the probed one before the server binds
// it.
constexpr int kStartTries = 3;

// The server's superuser: the one initdb is told to make.
const QString kSuperuser = QStringLiteral("postgres");

struct Outcome {
    bool ok = false;
    QString output;
};

// Runs a PostgreSQL program, as the "postgres" user when this process is root.
Outcome run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = kBinaries + QLatin1Char('/') + program;
    // initdb and the PostgreSQL server refuse to run as root, so root hands the command over to
    // the "postgres" user.
    if (::geteuid() == 0)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), path} +
                          arguments);
    else
        process.start(path, arguments);
    Outcome outcome;
    // waitForFinished() is also false when the program could not be started or ran past the guard
    // time, so ok means that it ran to its end and returned 0.
    outcome.ok = process.waitForFinished(kCommandGuardMs) && process.exitStatus() == QProcess::NormalExit &&
                 process.exitCode() == 0;
    outcome.output = QString::fromLocal8Bit(process.readAll());
    return outcome;
}

// The system picks the port, and the probe lets go of it on return. 0 means that none could be
// had.
quint16 freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString location(quint16 port, const QString& name) {
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(kSuperuser).arg(port).arg(name);
}

} // namespace

TestPostgres::TestPostgres() {
    if (!QFileInfo(kBinaries + QStringLiteral("/initdb")).isExecutable()) {
        m_problem =
            QStringLiteral("PostgreSQL 15 is not installed (no %1/initdb; scripts/setup installs it)").arg(kBinaries);
        return;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        m_problem = QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
        return;
    }
    if (!m_dir.isValid()) {
        m_problem = QStringLiteral("no temporary folder");
        return;
    }
    // The commands will run as "postgres" in this case, and that user must be able to create the
    // data folder inside this one.
    if (::geteuid() == 0) {
        const passwd* owner = ::getpwnam("postgres");
        if (!owner || ::chown(QFile::encodeName(m_dir.path()).constData(), owner->pw_uid, owner->pw_gid) != 0) {
            m_problem = QStringLiteral("running as root, and the folder cannot be given to the user \"postgres\"");
            return;
        }
    }
    const Outcome made = run(QStringLiteral("initdb"),
                             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                              kSuperuser, QStringLiteral("--auth=trust"), QStringLiteral("--encoding=UTF8"),
                              QStringLiteral("--no-locale"), QStringLiteral("--no-sync")});
    if (!made.ok) {
        // Only the last 500 characters are kept, as the reason for a failure tends to stand at the
        // end of the output.
        m_problem = QStringLiteral("initdb failed: ") + made.output.right(500);
        return;
    }
    for (int attempt = 0; attempt < kStartTries && !m_running; ++attempt)
        m_running = start();
}

// The Unix socket goes into the test's own folder (-k), so the system's default socket directory
// need not exist or be writable. With -w, pg_ctl returns once the server accepts connections or
// the start has failed, so a true result means that it can be used at once.
bool TestPostgres::start() {
    m_port = freePort();
    // Durability is not what the tests look at: no fsync keeps a test's many small transactions quick.
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off "
                                           "-c synchronous_commit=off -c full_page_writes=off")
                                .arg(m_port)
                                .arg(m_dir.path());
    const Outcome started =
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                                       QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")),
                                       QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("start")});
    if (!started.ok)
        m_problem = QStringLiteral("pg_ctl start failed: ") + started.output.right(500);
    return started.ok;
}

// Immediate mode stops without a shutdown checkpoint, which is fine for data that is thrown away.
// Waiting with -w matters because m_dir is destroyed only after this body, when the server should
// no longer be using it.
TestPostgres::~TestPostgres() {
    if (m_running)
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

// Names count up from "site_1", so each call gets a database of its own. A client must be
// connected to some database to create another, hence the built-in "postgres" one. An empty result
// means that the creation failed.
QString TestPostgres::newDatabase() {
    const QString name = QStringLiteral("site_%1").arg(++m_databases);
    if (!execute(location(m_port, QStringLiteral("postgres")), QStringLiteral("CREATE DATABASE ") + name))
        return {};
    return location(m_port, name);
}

bool TestPostgres::execute(const QString& where, const QString& sql) {
    // addDatabase() replaces a connection of the same name, so each call takes a new number; the
    // counter is atomic so that calls from several threads do not share one.
    static std::atomic<int> connections{0};
    const QString connection = QStringLiteral("test-postgres-%1").arg(++connections);
    bool ok = false;
    {
        const QUrl url(where);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
        ok = db.open() && QSqlQuery(db).exec(sql);
        if (!ok)
            qWarning("PostgreSQL: %s", qPrintable(db.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// With the variable unset or empty both rows are added; "sqlite" or "postgresql" keeps just that
// one, and another value adds none. The column has to be declared before the rows that fill it.
void addStoreRows() {
    const QByteArray only = qgetenv("KORVEL_TEST_STORE");
    QTest::addColumn<bool>("postgres");
    if (only.isEmpty() || only == "sqlite")
        QTest::newRow("SQLite") << false;
    if (only.isEmpty() || only == "postgresql")
        QTest::newRow("PostgreSQL") << true;
}
