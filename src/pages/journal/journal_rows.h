#pragma once

#include "localdb/journal.h"
#include "widgets/data_table_source.h"

#include <QList>
#include <QStringList>

// The journal page's row source: one page of the journal's rows as a filter let them through, newest first, and
// how many rows the filter lets through in all. Never changed once made.
class JournalRows final : public DataTableSource {
public:
    static constexpr int narrowCellWidth = 90;
    static constexpr int timeCellWidth = 170;
    static constexpr int eventCellWidth = 200;
    static constexpr int detailsCellWidth = 640;

    // The source before anything was read: no rows, count 0.
    JournalRows() = default;
    // `rows` belong at `firstRowIndex` on; `total` rows in all.
    JournalRows(QList<JournalEntry> rows, qint64 firstRowIndex, qint64 total);

    // The column headers: number, time, operator, event, plate, details.
    static const QStringList& headers();
    // A row's details in short, for the operator ("Баримт 000117 · ачаатай 68400 кг · ачаагүй 15200 кг").
    static QString detailsSummary(const JournalEntry& entry);
    // "yyyy-MM-dd HH:mm:ss" of the row's local time, as the terminal's clock showed it.
    static QString shownTime(const QString& localTime);

    const QList<JournalEntry>& rows() const { return m_rows; }

    int rowCount() const override;
    bool isRowCountApproximate() const override { return false; }
    int selectedRowCount() const override { return 0; }
    std::optional<DataTableRow> getRow(int index) const override;

private:
    QList<JournalEntry> m_rows;
    qint64 m_firstRowIndex = 0;
    qint64 m_total = 0;
};
