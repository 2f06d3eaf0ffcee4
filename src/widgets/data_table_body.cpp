/*
 * Measures, places and paints one page of a table in a single widget. A new page or a font change
 * leads to relayout, which measures the cells and stores column and row geometry in vectors
 * indexed like the columns and rows. Cell boxes, hit testing, painting and spinner placement all
 * read those vectors, so relayout must run after every change to the columns or rows. paintEvent
 * draws the text and dividers, while the progress row's spinners are child widgets that paint
 * themselves. A context menu request is translated into a row position and passed on as a signal.
 */
#include "widgets/data_table_body.h"

#include "widgets/busy_spinner.h"
#include "widgets/data_table_style.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

using namespace DataTableStyle;

namespace {

constexpr int kProgressDiameter = 36;
constexpr int kProgressStroke = 4;
// Tall enough for any wrapped cell: the table's rows are at most dataRowMaxHeight anyway.
constexpr int kUnboundedHeight = 1 << 20;

// The width and height a cell's content takes; lines wrap inside a box of fixed width.
QSize contentSize(const DataTableCell& cell, const QFontMetrics& metrics) {
    int width = cell.width;
    int height = 0;
    for (const QString& line : cell.lines) {
        if (cell.width > 0) {
            height += metrics.boundingRect(QRect(0, 0, cell.width, kUnboundedHeight), Qt::TextWordWrap, line).height();
        } else {
            width = std::max(width, metrics.horizontalAdvance(line));
            height += metrics.lineSpacing();
        }
    }
    return {width, height};
}

// A row may hold fewer cells than the page has columns; null tells the caller to leave that place
// empty.
const DataTableCell* cellOf(const DataTableRow& row, int column) {
    return column < int(row.cells.size()) ? &row.cells[size_t(column)] : nullptr;
}

} // namespace

DataTableBody::DataTableBody(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tableBody"));
}

// The rows carry pointers that are read again at each repaint and font change, so a data row's
// pointer must be non-null and stay alive until the next call. Both members are replaced before
// relayout because it sizes them together.
void DataTableBody::setPage(const QList<DataTableColumn>& columns, std::vector<ShownRow> rows) {
    m_columns = columns;
    m_rows = std::move(rows);
    relayout();
}

// Indexes outside the current layout give an empty rectangle, which also covers calls made before
// the first page.
QRect DataTableBody::cellRect(int position, int column) const {
    if (column < 0 || column >= int(m_columnLefts.size()) || position < -1 || position >= int(m_rows.size()))
        return {};
    if (position == -1)
        return {m_columnLefts[column], 0, m_columnWidths[column], headingRowHeight};
    return {m_columnLefts[column], m_rowTops[position], m_columnWidths[column], m_rowHeights[position]};
}

// Only the height counts, so a point in a margin or between columns still hits its row. The lower
// edge is exclusive: a first row 48 high starts at 56, so y = 103 belongs to it and y = 104 to the
// next.
int DataTableBody::dataRowAt(const QPoint& point) const {
    for (int position = 0; position < int(m_rows.size()); ++position) {
        if (m_rows[size_t(position)].kind == DataTableRowKind::data && point.y() >= m_rowTops[size_t(position)] &&
            point.y() < m_rowTops[size_t(position)] + m_rowHeights[size_t(position)])
            return position;
    }
    return -1;
}

void DataTableBody::contextMenuEvent(QContextMenuEvent* event) {
    const int position = dataRowAt(event->pos());
    if (position < 0) {
        // An ignored event goes on to the parent widget, which can then offer a menu of its own.
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT rowMenuRequested(position, event->globalPos());
}

void DataTableBody::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), AppColors::white);

    painter.setFont(headingFont());
    painter.setPen(secondaryText());
    for (int column = 0; column < int(m_columnLefts.size()); ++column) {
        const Qt::Alignment alignment = Qt::AlignVCenter | (m_columns[column].numeric ? Qt::AlignRight : Qt::AlignLeft);
        painter.drawText(cellRect(-1, column), int(alignment) | Qt::TextSingleLine, m_columns[column].label);
    }
    drawDivider(painter, headingRowHeight);

    painter.setFont(dataFont());
    for (int position = 0; position < int(m_rows.size()); ++position) {
        const QRect rowRect(0, m_rowTops[position], width(), m_rowHeights[position]);
        // The spinners are given no background here, so each of their frames repaints this widget
        // beneath them. Skipping rows outside the area keeps that down to the rows concerned.
        if (!rowRect.intersects(event->rect()))
            continue;
        const ShownRow& shown = m_rows[position];
        if (shown.kind == DataTableRowKind::data)
            drawDataRow(painter, position, *shown.row);
        // QRect::bottom() is top + height - 1, so one is added to get the row's real lower edge.
        drawDivider(painter, rowRect.bottom() + 1);
    }
}

void DataTableBody::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both table fonts are derived from the widget's font, so the stored widths and heights no
    // longer fit the text after a change.
    if (event->type() == QEvent::FontChange)
        relayout();
}

QFont DataTableBody::headingFont() const {
    return pixelFont(font(), textPixelSize, QFont::Medium);
}

QFont DataTableBody::dataFont() const {
    return pixelFont(font(), textPixelSize, QFont::Normal);
}

void DataTableBody::relayout() {
    const QFontMetrics headingMetrics(headingFont());
    const QFontMetrics dataMetrics(dataFont());
    const int columnCount = int(m_columns.size());

    std::vector<int> widths(size_t(columnCount), 0);
    // The label sets the starting width and cells can only raise it, so headings are not cut.
    for (int column = 0; column < columnCount; ++column)
        widths[column] = headingMetrics.horizontalAdvance(m_columns[column].label);
    // Progress and blank rows keep this minimum height; only data rows are measured below.
    m_rowHeights.assign(m_rows.size(), dataRowMinHeight);
    // Reset on every layout, so that a page without a progress row ends up with no spinners.
    m_progressPosition = -1;
    for (size_t position = 0; position < m_rows.size(); ++position) {
        const ShownRow& shown = m_rows[position];
        if (shown.kind == DataTableRowKind::progress) {
            m_progressPosition = int(position);
            for (int column = 0; column < columnCount; ++column) {
                if (!m_columns[column].numeric)
                    widths[column] = std::max(widths[column], kProgressDiameter);
            }
            continue;
        }
        if (shown.kind != DataTableRowKind::data)
            continue;
        int tallest = 0;
        for (int column = 0; column < columnCount; ++column) {
            if (const DataTableCell* cell = cellOf(*shown.row, column)) {
                const QSize size = contentSize(*cell, dataMetrics);
                widths[column] = std::max(widths[column], size.width());
                tallest = std::max(tallest, size.height());
            }
        }
        // Content 30 high gives a row of 48 and content 200 high a row of 150; drawDataRow clips
        // what does not fit.
        m_rowHeights[position] = std::clamp(tallest, dataRowMinHeight, dataRowMaxHeight);
    }

    m_columnWidths = widths;
    m_columnLefts.assign(size_t(columnCount), 0);
    // Spacing goes between columns only. Widths 100 and 80 give lefts 24 and 24 + 100 + 56 = 180;
    // x ends at 260, and the right margin makes the content 284 wide.
    int x = horizontalMargin;
    for (int column = 0; column < columnCount; ++column) {
        m_columnLefts[column] = x;
        x += widths[column] + (column + 1 < columnCount ? columnSpacing : 0);
    }
    const int contentWidth = x + horizontalMargin;

    m_rowTops.assign(m_rows.size(), 0);
    int y = headingRowHeight;
    for (size_t position = 0; position < m_rows.size(); ++position) {
        m_rowTops[position] = y;
        y += m_rowHeights[position];
    }
    // The new minimum size is in place before the signal, so a listener can read it at once. The
    // spinners come after the geometry because they are placed through cellRect.
    setMinimumSize(contentWidth, y);
    Q_EMIT contentSizeChanged();
    placeProgressMarks();
    update();
}

// The progress row's marks are the toolkit's busy spinners, one per column that is not numeric; they
// animate on the spinners' shared clock, which runs only while one of them is on screen.
void DataTableBody::placeProgressMarks() {
    std::vector<QRect> places;
    if (m_progressPosition >= 0) {
        for (int column = 0; column < int(m_columnLefts.size()); ++column) {
            if (m_columns[column].numeric)
                continue;
            const QRect box = cellRect(m_progressPosition, column);
            places.emplace_back(box.left(), box.top() + (box.height() - kProgressDiameter) / 2, kProgressDiameter,
                                kProgressDiameter);
        }
    }
    // Spinners are reused from one layout to the next. A surplus one is deleted and its pointer
    // dropped together, so the vector holds live spinners only.
    while (m_progressMarks.size() > places.size()) {
        delete m_progressMarks.back();
        m_progressMarks.pop_back();
    }
    while (m_progressMarks.size() < places.size())
        m_progressMarks.push_back(new BusySpinner(kProgressDiameter, kProgressStroke, AppColors::primary, this));
    for (size_t mark = 0; mark < places.size(); ++mark) {
        m_progressMarks[mark]->setGeometry(places[mark]);
        // A child created after its parent became visible stays hidden until it is shown.
        m_progressMarks[mark]->show();
    }
}

// The line lies just above y, inside the row that ends there, so the row tops need no extra room
// for it.
void DataTableBody::drawDivider(QPainter& painter, int y) const {
    painter.fillRect(QRect(0, y - dividerThickness, width(), dividerThickness), AppColors::gray102);
}

void DataTableBody::drawDataRow(QPainter& painter, int position, const DataTableRow& row) const {
    // The caller must have set dataFont() on the painter, since relayout measured the cells with
    // that font.
    const QFontMetrics metrics(painter.font());
    painter.setPen(primaryText());
    // Without the restore at the end, this row's clip would also cut off the dividers of later
    // progress and blank rows.
    painter.save();
    painter.setClipRect(QRect(0, m_rowTops[position], width(), m_rowHeights[position]));
    for (int column = 0; column < int(m_columnLefts.size()); ++column) {
        const DataTableCell* cell = cellOf(row, column);
        if (!cell)
            continue;
        const QRect box = cellRect(position, column);
        const QSize size = contentSize(*cell, metrics);
        // Numeric content ends at the column's right edge: a box from 180, 80 wide, with content
        // 30 wide starts at 259 + 1 - 30 = 230.
        const int left = m_columns[column].numeric ? box.right() + 1 - size.width() : box.left();
        // The offset is negative for content taller than the row: 200 in 150 starts 25 above the
        // box, and the clip trims both ends.
        int top = box.top() + (box.height() - size.height()) / 2;
        const int textFlags = int(m_columns[column].numeric ? Qt::AlignRight : Qt::AlignLeft) |
                              (cell->width > 0 ? int(Qt::TextWordWrap) : int(Qt::TextSingleLine));
        for (const QString& line : cell->lines) {
            // Measured the same way as in contentSize, so the lines add up to the height used for
            // centring.
            const int lineHeight =
                cell->width > 0
                    ? metrics.boundingRect(QRect(0, 0, cell->width, kUnboundedHeight), Qt::TextWordWrap, line).height()
                    : metrics.lineSpacing();
            painter.drawText(QRect(left, top, size.width(), lineHeight), textFlags, line);
            top += lineHeight;
        }
    }
    painter.restore();
}
