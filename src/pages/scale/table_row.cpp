/*
 * Serves one fetched page of receipts as rows of a larger table. Row lookups subtract the page's
 * first row index from the table's index, and an index outside the page gives an empty result. The
 * total joins the server's count with how far this page reaches. The headers and the cells of a
 * row are matched by position alone, so a column changed in one list must change in the other.
 */
#include "pages/scale/table_row.h"

#include <QDateTime>
#include <algorithm>
#include <limits>

TableRow::TableRow() = default;

TableRow::TableRow(Result result, qint64 firstRowIndex)
    : m_result(std::move(result)), m_firstRowIndex(firstRowIndex), m_fetched(true) {}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QStringList& TableRow::headers() {
    static const QStringList list = {
        QStringLiteral("#"),
        QStringLiteral("Ачаагүй жин"),
        QStringLiteral("Ачаатай жин"),
        QStringLiteral("Цэвэр жин"),
        QStringLiteral("Улсын дугаар"),
        QStringLiteral("Жолооч"),
        QStringLiteral("Регистрийн дугаар"),
        QStringLiteral("Овог нэр"),
        QStringLiteral("Үнэмлэх(PDL)"),
        QStringLiteral("Регистрийн дугаар"),
        QStringLiteral("Овог нэр"),
        QStringLiteral("Үнэмлэх(PDL)"),
        QStringLiteral("Регистрийн дугаар"),
        QStringLiteral("Овог нэр"),
        QStringLiteral("Үнэмлэх(PDL)"),
        QStringLiteral("Овог нэр"),
        QStringLiteral("Нүүрсний төрөл"),
        QStringLiteral("Огноо"),
    };
    return list;
}

QString TableRow::dateOf(const QString& createdAt) {
    const QDateTime parsed = QDateTime::fromString(createdAt, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return createdAt;
    // A zone or offset in the text gives a time spec other than local: "2024-03-01T02:00:00+08:00"
    // is 18:00 UTC the day before and shows 2024-02-29.
    if (parsed.timeSpec() != Qt::LocalTime)
        return parsed.toUTC().date().toString(QStringLiteral("yyyy-MM-dd"));
    // No zone named: the date as written, never moved through the terminal's own zone (whose clock
    // changes could shift it).
    const QDateTime asUtc = QDateTime::fromString(createdAt + QLatin1Char('Z'), Qt::ISODateWithMs);
    return (asUtc.isValid() ? asUtc.date() : parsed.date()).toString(QStringLiteral("yyyy-MM-dd"));
}

int TableRow::rowCount() const {
    if (isRowCountApproximate())
        return approximateRowCount;
    // The page's own receipts always fit in the total, even from a server that counts only the page.
    const qint64 reachedByPage = m_firstRowIndex + qint64(m_result.rows.size());
    // The count can be read here because the early return covers a missing one. With a first index
    // of 20, 10 rows and a count of 10, the total is 30. Clamping before the cast turns a total
    // beyond int into the largest int.
    return int(std::clamp<qint64>(std::max(*m_result.count, reachedByPage), 0, std::numeric_limits<int>::max()));
}

bool TableRow::isRowCountApproximate() const {
    return !m_fetched || !m_result.count.has_value();
}

std::optional<DataTableRow> TableRow::getRow(int index) const {
    // Subtracting in 64 bits cannot wrap. With a first index of 20, index 25 is position 5 and
    // index 19 is -1, which the page does not hold.
    const qint64 position = qint64(index) - m_firstRowIndex;
    if (position < 0 || position >= qint64(m_result.rows.size()))
        return std::nullopt;
    return buildRow(index, m_result.rows[size_t(position)]);
}

// The pointer leads into this object's own page and must not be used after the object is gone.
const Receipt* TableRow::receiptAt(int index) const {
    const qint64 position = qint64(index) - m_firstRowIndex;
    if (position < 0 || position >= qint64(m_result.rows.size()))
        return nullptr;
    return &m_result.rows[size_t(position)];
}

DataTableRow TableRow::buildRow(int index, const Receipt& receipt) {
    const auto narrow = [](const QString& text) { return DataTableCell{{text}, narrowCellWidth}; };
    const auto wide = [](const QString& text) { return DataTableCell{{text}, wideCellWidth}; };
    DataTableRow row;
    // The first cell counts from 1 over the whole table, so index 20 shows 21; widening before the
    // addition keeps the largest int from overflowing.
    row.cells = {
        narrow(QString::number(qint64(index) + 1)),
        narrow(QString::number(receipt.unladedWeight)),
        narrow(QString::number(receipt.fullWeight)),
        narrow(QString::number(receipt.totalWeight)),
        narrow(receipt.vehiclePlateNo),
        narrow(receipt.driverName),
        narrow(receipt.driverRegisterNo),
        narrow(receipt.driverName),
        narrow(receipt.driverPdlNumber),
        narrow(receipt.driverRegisterNo),
        narrow(receipt.driverName),
        narrow(receipt.driverPdlNumber),
        narrow(receipt.driverRegisterNo),
        narrow(receipt.driverName),
        wide(receipt.driverPdlNumber),
        wide(receipt.driverName),
        wide(receipt.productName),
        DataTableCell{{dateOf(receipt.createdAt)}, 0},
    };
    return row;
}
