#include "support/test_support.h"

#include "platform/app_config.h"
#include "platform/preference_store.h"
#include "platform/token_protection.h"

#include <QFile>
#include <QStandardPaths>

bool isolateRunFolders(const QTemporaryDir& folder) {
    QStandardPaths::setTestModeEnabled(true);
    if (!folder.isValid())
        return false;
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    return true;
}

void useServer(const QString& baseAddress, int requestTimeoutSeconds) {
    AppConfig config;
    config.serverBaseAddress = baseAddress;
    config.requestTimeoutSeconds = requestTimeoutSeconds;
    AppConfig::setCurrent(config);
}

IsolatedPreferences::IsolatedPreferences() {
    PreferenceStore::useFile(preferenceFile());
    TokenProtection::useKeyFile(keyFile());
}

IsolatedPreferences::~IsolatedPreferences() {
    PreferenceStore::useFile(QString());
    TokenProtection::useKeyFile(QString());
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
