#pragma once

#include "parts/json.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class ScalePage;

// Drives the weighing page's real controls as an operator does: typing into the inputs, picking the date
// in the picker and pressing the confirm button.
namespace WeighingFormDriver {

// The fifteen typed fields of a receipt that passes every check, and the date picked for it.
QMap<QString, QString> validEntries();
inline const QDate validDate{2024, 3, 5};

// The body the page sends for `entries` typed and `date` picked (a receipt kept or confirmed without the page).
Json bodyOf(const QMap<QString, QString>& entries, const QDate& date = validDate);

// Types `text` into the field `key` (key clicks into its input box).
void type(ScalePage& page, const QString& key, const QString& text);
// Selects the field's whole text and deletes it.
void clear(ScalePage& page, const QString& key);
// Taps the date field and picks `date` in the picker; false when the picker did not open or close.
bool pickDate(ScalePage& page, const QDate& date);
// Types every entry, picking no date.
void typeEach(ScalePage& page, const QMap<QString, QString>& entries);
// Types every entry and picks the date; false when the date could not be picked.
bool fill(ScalePage& page, const QMap<QString, QString>& entries, const QDate& date = validDate);
// Presses the confirm button with the mouse.
void confirm(ScalePage& page);

// The text every input box of the page shows, by key.
QMap<QString, QString> shownTexts(const ScalePage& page);
// What the form shows for the next truck after a receipt stored or kept, from what it showed for this one:
// the commercial fields (contract, date, seller, buyer, coal type, route, carrier) as they were, every field
// of the truck itself (plate, weights, trailers, containers, driver, receipt number) empty.
QMap<QString, QString> forTheNextTruck(const QMap<QString, QString>& shown);
// The entries of the truck itself: `entries` without the commercial fields, which the form keeps.
QMap<QString, QString> truckEntries(const QMap<QString, QString>& entries);
// The message under every field that shows one, by key.
QMap<QString, QString> shownErrors(const ScalePage& page);

} // namespace WeighingFormDriver
