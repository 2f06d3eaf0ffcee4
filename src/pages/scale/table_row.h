#pragma once

#include "models/result.h"
#include "widgets/data_table_source.h"

#include <QStringList>

// The receipt list's row source: one fetched page of receipts, never changed once made. The table asks
// for rows by their index over the whole table; the receipts of the page fill the indexes from the page's
// first row index on, in the server's order.
class TableRow final : public DataTableSource {
public:
    // The total the table reports while the server has not said how many receipts it holds.
    static constexpr int approximateRowCount = 50;
    static constexpr int narrowCellWidth = 100;
    static constexpr int wideCellWidth = 300;

    // The source before anything was fetched: no receipts, count 0, the total about 50.
    TableRow();
    // A fetched page whose first receipt belongs at `firstRowIndex`.
    TableRow(Result result, qint64 firstRowIndex);

    // The 18 column headers, in column order.
    static const QStringList& headers();
    // The "yyyy-MM-dd" date of an ISO 8601 timestamp: in UTC when the timestamp names a zone or an offset,
    // as written when it names none. A text that is no such timestamp is shown as it is.
    static QString dateOf(const QString& createdAt);

    const Result& result() const { return m_result; }
    qint64 firstRowIndex() const { return m_firstRowIndex; }

    // The server's count when its reply had one (exact); otherwise about 50.
    int rowCount() const override;
    bool isRowCountApproximate() const override;
    int selectedRowCount() const override { return 0; }
    std::optional<DataTableRow> getRow(int index) const override;
    // The receipt at `index` over the whole table, or null when this page does not hold it.
    const Receipt* receiptAt(int index) const;

private:
    static DataTableRow buildRow(int index, const Receipt& receipt);

    Result m_result;
    qint64 m_firstRowIndex = 0;
    bool m_fetched = false;
};
