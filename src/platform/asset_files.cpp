/*
 * Resolves assets against the executable's folder, so the working directory does not matter.
 */
#include "platform/asset_files.h"

#include <QCoreApplication>
#include <QDir>

QString AssetFiles::path(const QString& relativePath) {
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/assets")).filePath(relativePath);
}
