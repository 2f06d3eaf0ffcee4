#include "platform/preference_store.h"

#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

struct SharedStore {
    QString path;
    std::unique_ptr<PreferenceStore> store;
};

SharedStore& shared() {
    static SharedStore instance;
    return instance;
}

// QSettings keeps the mode of an existing file when it rewrites it, so the file is made private first.
void createPrivateFile(const QString& path) {
    if (const std::optional<QString> failure = OwnerOnlyFile::ensure(path))
        throw PreferenceError("the preference file: " + failure->toStdString());
}

} // namespace

PreferenceStore& PreferenceStore::instance() {
    SharedStore& s = shared();
    if (!s.store)
        s.store = std::make_unique<PreferenceStore>(s.path.isEmpty() ? defaultFilePath() : s.path);
    return *s.store;
}

void PreferenceStore::useFile(const QString& path) {
    SharedStore& s = shared();
    s.store.reset();
    s.path = path;
}

QString PreferenceStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

PreferenceStore::PreferenceStore(const QString& path) {
    createPrivateFile(path);
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (m_settings->status() != QSettings::NoError)
        throw PreferenceError("cannot read the preference file " + path.toStdString());
}

std::optional<QString> PreferenceStore::value(const QString& key) const {
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid())
        return std::nullopt;
    return stored.toString();
}

void PreferenceStore::setValue(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
}

void PreferenceStore::remove(const QString& key) {
    m_settings->remove(key);
}

void PreferenceStore::flush() {
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw PreferenceError("cannot write the preference file " + filePath().toStdString());
}
