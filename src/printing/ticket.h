#pragma once

#include "forms/weight_source.h"
#include "localdb/journal_mark.h"
#include "models/receipt.h"
#include "parts/json.h"

#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>
#include <optional>
#include <utility>

class QPainter;
class QRectF;

// The weighing ticket handed to the driver: what it says and how it is drawn.
namespace Ticket {

inline const QString title = QStringLiteral("Жингийн тасалбар");
// Under the title of a ticket printed again.
inline const QString copyMark = QStringLiteral("ХУУЛБАР");

// A5 portrait on sheet printers; one narrow column on an 80 mm receipt roll.
enum class Layout { a5, roll80 };

// Where each of a receipt's weights came from, as the weighing page had them when the operator confirmed it.
struct WeightSources {
    WeightSource unladed;
    WeightSource full;
    WeightSource net;

    bool operator==(const WeightSources&) const = default;
};

// What a ticket shows: the receipt the server returned, the operator who confirmed it, where its weights came
// from (the page's confirmation knows; a reprint from the receipt list does not) and, when a camera was
// playing, its picture of that moment (a JPEG file; drawn below the rest when it can be read and fits); the
// journal's row of the receipt's confirmation ("Журнал № 1234 · 3fa9c01b" under the operator, when it is known),
// the receipt's key, and whether this is a reprint (the journal records each ticket that reached the printer).
struct Content {
    Receipt receipt;
    QString operatorName;
    QString snapshotFile = {};
    std::optional<WeightSources> sources = {};
    std::optional<JournalMark> confirmation = {};
    QString receiptKey = {};
    bool reprint = false;
    // When the receipt was weighed (its confirmation) and when the outbox delivered it, for a receipt that
    // waited; invalid for one the server took at once.
    QDateTime weighedAt = {};
    QDateTime deliveredAt = {};
};

// The weights' sources as a receipt's confirmation in the journal records them ({"weights": {key: {"source":
// {"kind", "at", "typedAtFirstWeighing"}}}}); none when it does not hold all three.
std::optional<WeightSources> sourcesOfConfirmation(const Json& details);

// One weight of the ticket: its label, its value in kg and where it came from (WeightSource::ticketText, which
// always says so of a weight a person typed; empty when the source is not known).
struct WeightLine {
    QString label;
    QString value;
    QString source;

    bool operator==(const WeightLine&) const = default;
};

// The layout for paper of this size (millimetres): a roll when it is at most 90 mm wide.
Layout layoutFor(const QSizeF& paperMillimetres);

// The ticket's lines of label and value in print order, the three weights last (in kg, with their sources).
QList<std::pair<QString, QString>> details(const Content& content);
QList<WeightLine> weights(const Content& content);

// Draws the ticket inside `page` (the painter's device coordinates) at `dotsPerInch`.
void paint(QPainter& painter, const QRectF& page, qreal dotsPerInch, const Content& content, Layout layout);

} // namespace Ticket
