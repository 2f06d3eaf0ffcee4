#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One cell of a data table row: its lines stacked top to bottom and aligned to the start, in a box of
// `width` logical pixels (text wraps inside it), or as wide as its longest line when `width` is 0.
struct DataTableCell {
    QStringList lines;
    int width = 0;
};

// One row of a data table: a cell per column, in column order.
struct DataTableRow {
    std::vector<DataTableCell> cells;
};

// One column of a data table. A numeric column aligns its cells to the end and shows no progress mark.
struct DataTableColumn {
    QString label;
    bool numeric = false;
};

// Where a paginated data table gets its rows from. The table asks only for the indexes of the page it
// shows and keeps what it got until it is given another source (or told to refresh).
class DataTableSource {
public:
    DataTableSource() = default;
    virtual ~DataTableSource() = default;
    Q_DISABLE_COPY_MOVE(DataTableSource)

    // The number of rows over the whole table, or an estimate of it when `isRowCountApproximate()`.
    virtual int rowCount() const = 0;
    virtual bool isRowCountApproximate() const = 0;
    virtual int selectedRowCount() const = 0;
    // The row at `index`, counted from 0 over the whole table, or none when the source has none (yet).
    virtual std::optional<DataTableRow> getRow(int index) const = 0;
};
