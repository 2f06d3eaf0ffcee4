/*
 * Gives tests a terminal's files in a temporary folder and the means to wait on the terminal,
 * inspect it and change its data from outside. The file paths come from the application's own path
 * functions, so a test opens the same files as the terminal under test. Failures of the SQL, token
 * and certificate helpers come back as values, for the test to assert on.
 */
#include "support/test_support.h"

#include "outbox/outbox_store.h"
#include "platform/app_config.h"
#include "platform/token_protection.h"
#include "provider/core_services.h"
#include "provider/user_provider.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <nlohmann/json.hpp>

bool isolateRunFolders(const QTemporaryDir& folder) {
    QStandardPaths::setTestModeEnabled(true);
    if (!folder.isValid())
        return false;
    // On Unix, Qt takes its temporary path from TMPDIR, so temporary folders made after this call
    // land inside `folder`, which the caller has to keep alive for as long as they are used.
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    return true;
}

AppConfig serverConfig(const QString& baseAddress, int requestTimeoutSeconds) {
    AppConfig config;
    config.serverBaseAddress = baseAddress;
    config.requestTimeoutSeconds = requestTimeoutSeconds;
    return config;
}

bool holdsFor(int milliseconds, const std::function<bool()>& stillTrue) {
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (!stillTrue())
            return false;
        QTest::qWait(1);
    }
    // Checked once more after the deadline, so a change during the last wait still counts; with 0
    // milliseconds this is the only check.
    return stillTrue();
}

TerminalFolder::TerminalFolder() = default;

AppPaths TerminalFolder::paths() const {
    return AppPaths::inFolder(m_dir.path());
}

QString TerminalFolder::outboxFile() const {
    return OutboxStore::fileIn(m_dir.path());
}

QString TerminalFolder::preferenceFile() const {
    return paths().preferenceFile;
}

QString TerminalFolder::keyFile() const {
    return TokenProtection::keyFileIn(m_dir.path());
}

QByteArray TerminalFolder::preferenceFileContents() const {
    QFile file(preferenceFile());
    // An empty result can mean a file that cannot be opened as well as one without content.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString runSqlOn(const QString& file, const QStringList& statements) {
    static int connections = 0;
    // Qt keeps connections by name, so each call takes a new one: test-sql-1, then test-sql-2.
    const QString name = QStringLiteral("test-sql-%1").arg(++connections);
    // The inner block ends the lives of `db` and `query` before removeDatabase, which needs a
    // connection that nothing uses any more.
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery query(db);
            for (const QString& statement : statements) {
                if (!query.exec(statement)) {
                    // The first failure ends the run. No transaction is opened here, so the
                    // statements before it keep their effect unless the list itself began one.
                    failure = statement + QStringLiteral(": ") + query.lastError().text();
                    break;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return failure;
}

QString exceptionText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

std::optional<QString> storedToken(UserProvider& users) {
    const Outcome<std::optional<QString>> outcome = awaitOutcome(users.getAccessToken());
    // The value is an optional within an optional: the outer one is set whenever the task did not
    // throw, and the inner one is empty when no token is stored.
    return outcome.failed() ? std::optional<QString>(QStringLiteral("<failed: %1>").arg(outcome.errorText()))
                            : *outcome.value;
}

LoopbackCertificate makeLoopbackCertificate(const QString& folder, int timeoutMs) {
    const QDir dir(folder);
    const QString key = dir.filePath(QStringLiteral("tls-key.pem"));
    const QString certificate = dir.filePath(QStringLiteral("tls-certificate.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"});
    // waitForFinished is false on a time-out and also when the tool could not be started; the
    // other two checks catch a crash and an error exit.
    if (!openssl.waitForFinished(timeoutMs) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        qWarning("openssl: %s", openssl.readAllStandardError().constData());
        return {};
    }
    return {certificate, key};
}

Json jsonOf(std::string_view text) {
    return Json::parse(text.begin(), text.end());
}
