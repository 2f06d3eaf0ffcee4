#pragma once

#include <QString>

// The asset files (`svg/…`, `images/…`) ship in the `assets` folder beside the executable.
namespace AssetFiles {
// The full path of the asset at `relativePath`, e.g. "svg/settings.svg".
QString path(const QString& relativePath);
} // namespace AssetFiles
