#pragma once

#include <QFileDevice>
#include <QString>
#include <optional>

// Files that hold anything personal (preferences, the outbox, the site's database, tickets, pictures, the log)
// are readable and writable by their owner only, whatever the process's umask.
namespace OwnerOnlyFile {

inline constexpr QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes sure the file at `path` and its folder exist and the file is its owner's alone: a new file is
// created empty with that mode, an existing one keeps its contents and gets it. A database opened on it
// afterwards gives its journal files the same mode. None when it worked, else why not.
std::optional<QString> ensure(const QString& path);

} // namespace OwnerOnlyFile
