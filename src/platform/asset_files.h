#pragma once

#include <QString>

// The asset files (`svg/…`, `images/…`) ship in the `assets` folder beside the executable.
namespace AssetFiles {
// The full path of the asset at `relativePath`, e.g. "svg/settings.svg".
QString path(const QString& relativePath);
// Points the lookup at another folder; for programs that do not run beside the assets (tests, tools).
// An empty text returns to the folder beside the executable.
void setDirectory(const QString& directory);
} // namespace AssetFiles
