#pragma once

#include <QString>

// How the local database tells whether two typed plates are the same vehicle: letter case, spaces and dashes
// do not count ("1234 УБА", "1234-уба" and "1234УБА" are one plate), Cyrillic letters included. Letters that
// only look alike ("A" and Cyrillic "А") stay different.
namespace PlateKey {

QString of(const QString& plate);

} // namespace PlateKey
