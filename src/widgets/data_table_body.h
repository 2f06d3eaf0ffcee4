#pragma once

#include "widgets/data_table_source.h"

#include <QList>
#include <QWidget>
#include <vector>

class BusySpinner;
class QPainter;

// What a position of the page on view shows: a row from the source, the progress row (the first index the
// source had no row for) or nothing.
enum class DataTableRowKind { data, progress, blank };

// The header row and the rows of the page on view, drawn in one widget: the table keeps at most a few
// hundred cells, and painting them is cheaper than a widget per cell. Its minimum size is the size of its
// content; whoever holds it hears of a new one through `contentSizeChanged`.
class DataTableBody final : public QWidget {
    Q_OBJECT

public:
    static constexpr int dataRowMinHeight = 48;
    static constexpr int dataRowMaxHeight = 150;
    static constexpr int headingRowHeight = 56;
    static constexpr int horizontalMargin = 24;
    static constexpr int columnSpacing = 56;

    struct ShownRow {
        DataTableRowKind kind = DataTableRowKind::blank;
        // Owned by the table, which keeps it until it is given another page.
        const DataTableRow* row = nullptr;
    };

    explicit DataTableBody(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(DataTableBody)

    void setPage(const QList<DataTableColumn>& columns, std::vector<ShownRow> rows);
    const std::vector<ShownRow>& rows() const { return m_rows; }

    // The box of a cell (position -1 for the header row); empty outside the page.
    QRect cellRect(int position, int column) const;
    // The position of the data row at `point`, or -1.
    int dataRowAt(const QPoint& point) const;

Q_SIGNALS:
    void contentSizeChanged();
    // The operator asked for a data row's menu (right button, or the menu key) at `globalPosition`.
    void rowMenuRequested(int position, const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont headingFont() const;
    QFont dataFont() const;
    void relayout();
    void placeProgressMarks();
    void drawDivider(QPainter& painter, int y) const;
    void drawDataRow(QPainter& painter, int position, const DataTableRow& row) const;

    QList<DataTableColumn> m_columns;
    std::vector<ShownRow> m_rows;
    std::vector<int> m_columnLefts;
    std::vector<int> m_columnWidths;
    std::vector<int> m_rowTops;
    std::vector<int> m_rowHeights;
    int m_progressPosition = -1;
    std::vector<BusySpinner*> m_progressMarks;
};
