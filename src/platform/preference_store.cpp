/*
 * Keeps text preferences in an INI file through QSettings. Reading, writing, removing and flushing
 * go through one accessor, which on first use makes the file private, opens it and caches the open
 * object for later calls.
 */
#include "platform/preference_store.h"

#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// QSettings keeps the mode of an existing file when it rewrites it, so the file is made private first.
void createPrivateFile(const QString& path) {
    if (const std::optional<QString> failure = OwnerOnlyFile::ensure(path))
        throw PreferenceError("the preference file: " + failure->toStdString());
}

} // namespace

QString PreferenceStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

PreferenceStore::PreferenceStore(QString path) : m_path(std::move(path)) {}

PreferenceStore::~PreferenceStore() = default;

QSettings& PreferenceStore::settings() const {
    if (m_settings)
        return *m_settings;
    if (m_path.isEmpty())
        throw PreferenceError("the system names no place for the preference file");
    createPrivateFile(m_path);
    auto settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError)
        throw PreferenceError("cannot read the preference file " + m_path.toStdString());
    // Cached only after the status check: a failed open leaves m_settings null, so the next
    // operation goes through all the steps again.
    m_settings = std::move(settings);
    return *m_settings;
}

std::optional<QString> PreferenceStore::value(const QString& key) const {
    const QVariant stored = settings().value(key);
    // An invalid QVariant means the key is absent; a stored empty text is valid and comes back as
    // an empty string, not as nullopt.
    if (!stored.isValid())
        return std::nullopt;
    return stored.toString();
}

void PreferenceStore::setValue(const QString& key, const QString& value) {
    settings().setValue(key, value);
}

void PreferenceStore::remove(const QString& key) {
    settings().remove(key);
}

void PreferenceStore::flush() {
    QSettings& file = settings();
    // sync() returns nothing, so a failed write shows only in status().
    file.sync();
    if (file.status() != QSettings::NoError)
        throw PreferenceError("cannot write the preference file " + filePath().toStdString());
}
