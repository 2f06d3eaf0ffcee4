#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace OwnerOnlyFile {

std::optional<QString> ensure(const QString& path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot make the folder ") + info.absolutePath();
    QFile file(path);
    // Created with the mode, not given it afterwards: never readable by others, not even for a moment.
    if (!info.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions))
        return QStringLiteral("cannot create ") + path + QStringLiteral(": ") + file.errorString();
    file.close();
    if (!file.setPermissions(permissions))
        return QStringLiteral("cannot make ") + path + QStringLiteral(" its owner's alone: ") + file.errorString();
    return std::nullopt;
}

} // namespace OwnerOnlyFile
