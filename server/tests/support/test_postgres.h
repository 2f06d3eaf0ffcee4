#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL 15 server of the test's own, never a system one: a cluster made by initdb in a temporary
// folder, listening on 127.0.0.1 at a free port (its socket in that folder), stopped and removed when this
// goes. initdb and pg_ctl refuse to run as root, so under root they run as the "postgres" user, which owns
// the folder. When the binaries or that user are missing, problem() says so and the test skips with it.
class TestPostgres final {
public:
    TestPostgres();
    ~TestPostgres();
    Q_DISABLE_COPY_MOVE(TestPostgres)

    bool isRunning() const { return m_running; }
    QString problem() const { return m_problem; }
    quint16 port() const { return m_port; }

    // A new, empty database on this server, as the site server's --db takes it.
    QString newDatabase();
    // Runs `sql` (no parameters: the test's own text) in the database at `location`; false when it fails.
    static bool execute(const QString& location, const QString& sql);

private:
    bool start();

    QTemporaryDir m_dir;
    QString m_problem;
    quint16 m_port = 0;
    bool m_running = false;
    int m_databases = 0;
};

// The rows of initTestCase_data for a test that runs every case on both stores: a bool column "postgres", rows
// "SQLite" and "PostgreSQL". KORVEL_TEST_STORE=sqlite or postgresql keeps one of them, so that CTest can run the
// two halves in processes of their own, side by side.
void addStoreRows();
