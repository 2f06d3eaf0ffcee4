#include "platform/asset_files.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString& overriddenDirectory() {
    static QString directory;
    return directory;
}
} // namespace

QString AssetFiles::path(const QString& relativePath) {
    const QString directory = overriddenDirectory().isEmpty()
                                  ? QCoreApplication::applicationDirPath() + QStringLiteral("/assets")
                                  : overriddenDirectory();
    return QDir(directory).filePath(relativePath);
}

void AssetFiles::setDirectory(const QString& directory) {
    overriddenDirectory() = directory;
}
