#include "support/test_support.h"

#include "outbox/outbox_store.h"
#include "platform/app_config.h"
#include "platform/folder_locations.h"
#include "platform/preference_store.h"
#include "platform/token_protection.h"
#include "provider/user_provider.h"
#include "utils/http_request.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

bool isolateRunFolders(const QTemporaryDir& folder) {
    QStandardPaths::setTestModeEnabled(true);
    if (!folder.isValid())
        return false;
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    FolderLocations::useUserDataDirectory(folder.path());
    return true;
}

void useServer(const QString& baseAddress, int requestTimeoutSeconds) {
    AppConfig config;
    config.serverBaseAddress = baseAddress;
    config.requestTimeoutSeconds = requestTimeoutSeconds;
    AppConfig::setCurrent(config);
    HttpRequest::setAccessTokenSource(&UserProvider::getAccessToken);
}

bool holdsFor(int milliseconds, const std::function<bool()>& stillTrue) {
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (!stillTrue())
            return false;
        QTest::qWait(1);
    }
    return stillTrue();
}

IsolatedPreferences::IsolatedPreferences() {
    PreferenceStore::useFile(preferenceFile());
    TokenProtection::useKeyFile(keyFile());
    OutboxStore::useFile(outboxFile());
}

IsolatedPreferences::~IsolatedPreferences() {
    PreferenceStore::useFile(QString());
    TokenProtection::useKeyFile(QString());
    OutboxStore::useFile(QString());
}

QString IsolatedPreferences::outboxFile() const {
    return m_dir.filePath(QStringLiteral("outbox.sqlite"));
}

QString IsolatedPreferences::preferenceFile() const {
    return m_dir.filePath(QStringLiteral("preferences.ini"));
}

QString IsolatedPreferences::keyFile() const {
    return m_dir.filePath(QStringLiteral("token.key"));
}

QByteArray IsolatedPreferences::fileContents() const {
    QFile file(preferenceFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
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

std::optional<QString> storedToken() {
    const Outcome<std::optional<QString>> outcome = awaitOutcome(UserProvider::getAccessToken());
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
    if (!openssl.waitForFinished(timeoutMs) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        qWarning("openssl: %s", openssl.readAllStandardError().constData());
        return {};
    }
    return {certificate, key};
}
