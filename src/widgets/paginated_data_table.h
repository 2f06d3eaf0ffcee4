#pragma once

#include "widgets/data_table_body.h"
#include "widgets/data_table_source.h"

#include <QFrame>
#include <QList>
#include <map>
#include <memory>

class DataTableFooter;
class QLabel;

// A paginated data table on a card: the title, the header row and one page of rows taken from a
// `DataTableSource`, then the footer with the rows-per-page chooser, the range of rows shown with the total
// ("1–30 of about 50") and the previous and next page buttons.
//
// For each index of the page it asks the source for a row: rows that come back are shown, the first index
// without a row shows a row of progress marks and every later one a blank row. Indexes at or past an exact
// row count are blank. The table scrolls sideways on its own when its columns are wider than it is.
class PaginatedDataTable final : public QFrame {
    Q_OBJECT

public:
    static constexpr int dataRowMinHeight = DataTableBody::dataRowMinHeight;
    static constexpr int dataRowMaxHeight = DataTableBody::dataRowMaxHeight;
    static constexpr int headingRowHeight = DataTableBody::headingRowHeight;
    static constexpr int horizontalMargin = DataTableBody::horizontalMargin;
    static constexpr int columnSpacing = DataTableBody::columnSpacing;

    using RowKind = DataTableRowKind;

    explicit PaginatedDataTable(QWidget* parent = nullptr);
    ~PaginatedDataTable() override;
    Q_DISABLE_COPY_MOVE(PaginatedDataTable)

    void setTitle(const QString& title);
    QString title() const;

    void setColumns(const QList<DataTableColumn>& columns);
    const QList<DataTableColumn>& columns() const { return m_columns; }

    // Replaces the source: every row built from the old one is forgotten and the new one is asked again.
    void setSource(std::shared_ptr<const DataTableSource> source);
    const DataTableSource* source() const { return m_source.get(); }
    // Forgets the rows built so far and asks the same source again (for a source that changed in place).
    void refresh();

    void setRowsPerPageChoices(const QList<int>& choices);
    QList<int> rowsPerPageChoices() const;
    // A new page size starts again at the first row. Emits rowsPerPageChanged when the value changes, and
    // no pageChanged.
    void setRowsPerPage(int rowsPerPage);
    int rowsPerPage() const { return m_rowsPerPage; }

    // Shows the page that holds `rowIndex`; emits pageChanged with the page's first row index if it moved.
    void pageTo(int rowIndex);
    int firstRowIndex() const { return m_firstRowIndex; }

    // What the table shows now, position 0 being the first row of the page.
    QString rangeText() const;
    int shownRowCount() const;
    RowKind shownRowKind(int position) const;
    std::optional<DataTableRow> shownRow(int position) const;
    // The box of a cell of the shown page (position -1 for the header row), in the coordinates of the
    // scrolling area's content.
    QRect cellRect(int position, int column) const;

Q_SIGNALS:
    void pageChanged(int firstRowIndex);
    void rowsPerPageChanged(int rowsPerPage);
    // The operator asked for the menu of the shown row at `position` (its index over the whole table is
    // firstRowIndex() + position).
    void rowMenuRequested(int position, const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildPage();
    void updateFooter();

    QList<DataTableColumn> m_columns;
    std::shared_ptr<const DataTableSource> m_source;
    // The rows built so far by index over the whole table (none where the source had no row), kept until
    // the source changes so that paging back does not build them again.
    std::map<int, std::optional<DataTableRow>> m_builtRows;
    int m_rowsPerPage = 10;
    int m_firstRowIndex = 0;
    QString m_title;

    QLabel* m_titleLabel;
    DataTableBody* m_body;
    DataTableFooter* m_footer = nullptr;
};
