/*
 * Turns the journal entries of one page into the cells the table shows. The table asks by index
 * over the whole filtered journal; getRow shifts that index by the page's first row and builds the
 * cells from the entry found there. The details cell comes from the entry's JSON, by a branch
 * chosen on the event's kind, with fallbacks for details that cannot be read or say nothing. The
 * helpers hand back an empty text for a value that is absent, and the summary drops such parts at
 * its end.
 */
#include "pages/journal/journal_rows.h"

#include "lane/lane_journal.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

// A missing key, a null or a parent that is not an object gives an empty text, so callers test
// only for that. Strings come without their quotes; other values as their JSON text, the number
// 68400 as "68400".
QString journalRowText(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        return {};
    const Json& value = object.at(key);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return value.is_null() ? QString() : QString::fromStdString(value.dump());
}

// A field name without a title here is shown as it is.
QString journalWeightTitle(const QString& field) {
    if (field == QLatin1String("unladedWeight"))
        return QStringLiteral("ачаагүй");
    if (field == QLatin1String("fullWeight"))
        return QStringLiteral("ачаатай");
    if (field == QLatin1String("totalWeight"))
        return QStringLiteral("цэвэр");
    return field;
}

} // namespace

JournalRows::JournalRows(QList<JournalEntry> rows, qint64 firstRowIndex, qint64 total)
    : m_rows(std::move(rows)), m_firstRowIndex(firstRowIndex), m_total(total) {}

// The order must match the cells getRow fills, column for column.
const QStringList& JournalRows::headers() {
    static const QStringList list = {
        QStringLiteral("№"),      QStringLiteral("Огноо"),        QStringLiteral("Оператор"),
        QStringLiteral("Үйлдэл"), QStringLiteral("Улсын дугаар"), QStringLiteral("Дэлгэрэнгүй"),
    };
    return list;
}

QString JournalRows::shownTime(const QString& localTime) {
    // The first 19 characters are "yyyy-MM-ddTHH:mm:ss"; fractions of a second and an offset after
    // them are cut off.
    return localTime.left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString JournalRows::detailsSummary(const JournalEntry& entry) {
    const std::optional<Json> parsed = JsonText::parse(entry.details.toUtf8());
    // Text that is not a JSON object is shown whole rather than lost.
    if (!parsed || !parsed->is_object())
        return entry.details;
    const Json& details = *parsed;
    const auto kg = [](const QString& value) -> QString { return value + QStringLiteral(" кг"); };
    QStringList parts;
    using Event = Journal::Event;
    if (entry.kind == Journal::kindName(Event::receiptConfirmed)) {
        const Json receipt = details.value("receipt", Json::object());
        parts << QStringLiteral("Баримт ") + journalRowText(receipt, "receiptNo");
        for (const char* key : {"fullWeight", "unladedWeight", "totalWeight"}) {
            const QString weight = journalRowText(receipt, key);
            // kg() would put its unit after an empty text too, so a weight the receipt lacks is
            // left out here.
            if (!weight.isEmpty())
                parts << journalWeightTitle(QString::fromLatin1(key)) + QLatin1Char(' ') + kg(weight);
        }
    } else if (entry.kind == Journal::kindName(Event::weightCaptured)) {
        parts << journalWeightTitle(journalRowText(details, "field")) + QLatin1Char(' ') +
                     kg(journalRowText(details, "weightKg"));
    } else if (entry.kind == Journal::kindName(Event::firstWeighingKept)) {
        parts << QStringLiteral("эхний жин ") + kg(journalRowText(details, "firstWeightKg"));
    } else if (entry.kind == Journal::kindName(Event::vehicleRemoved)) {
        parts << journalRowText(details, "reason");
    } else if (entry.kind == Journal::kindName(Event::delivered)) {
        parts << QStringLiteral("серверийн дугаар ") + journalRowText(details, "serverId");
    } else if (entry.kind == Journal::kindName(Event::refused)) {
        parts << journalRowText(details, "status") << journalRowText(details, "message");
    } else if (entry.kind == Journal::kindName(Event::laneTransition) ||
               entry.kind == Journal::kindName(Event::laneEvent)) {
        parts << LaneJournal::summary(details);
    } else if (entry.kind == Journal::kindName(Event::ticketPrinted) ||
               entry.kind == Journal::kindName(Event::ticketReprinted)) {
        const QString confirmation = journalRowText(details, "confirmationSeq");
        parts << journalRowText(details, "receiptNo");
        if (!confirmation.isEmpty())
            parts << QStringLiteral("баталгаажуулалт № ") + confirmation;
    }
    // A kind without a branch above, or one whose values were all absent, is shown by its
    // idempotency key.
    if (parts.isEmpty() || parts.join(QString()).isEmpty())
        parts = {journalRowText(details, "idempotencyKey")};
    // Removed before joining, so no separator stands beside a gap; with nothing left the summary
    // is empty.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

int JournalRows::rowCount() const {
    // The held rows count even when the total is behind them: 30 rows from index 60 with a total
    // of 85 give 90. The sum stays in 64 bits until it is clamped to what an int holds.
    const qint64 reached = m_firstRowIndex + m_rows.size();
    return int(std::clamp<qint64>(std::max(m_total, reached), 0, std::numeric_limits<int>::max()));
}

std::optional<DataTableRow> JournalRows::getRow(int index) const {
    // With a first row of 30, index 42 is the held row 12, while index 29 gives -1 and so no row.
    const qint64 position = qint64(index) - m_firstRowIndex;
    if (position < 0 || position >= m_rows.size())
        return std::nullopt;
    const JournalEntry& entry = m_rows.at(position);
    DataTableRow row;
    row.cells = {
        {{QString::number(entry.seq)}, narrowCellWidth}, {{shownTime(entry.localTime)}, timeCellWidth},
        {{entry.operatorName}, narrowCellWidth + 30},    {{Journal::eventTitle(entry.kind)}, eventCellWidth},
        {{entry.plate}, narrowCellWidth + 30},           {{detailsSummary(entry)}, detailsCellWidth},
    };
    return row;
}
