/*
 * Draws a card with a title, one page of table rows and a footer for paging. The table asks its
 * source for the rows of the current page, keeps the answers by row index and hands the body
 * pointers to them; the body measures, places and paints the cells. Changes of page, page size,
 * columns or source go through rebuildPage(), which ends in updateFooter(). Because built rows are
 * reused, a change in the source's data shows only after refresh().
 */
#include "platform/paginated_data_table.h"

#include "constants/colors.h"
#include "platform/busy_spinner.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace {

constexpr int kTitleHeight = 64;
constexpr int kTitleStartPadding = 24;
constexpr int kTitleEndPadding = 14;
constexpr int kTitlePixelSize = 20;
constexpr int kTextPixelSize = 14;
constexpr int kFooterPixelSize = 12;
constexpr int kFooterHeight = 56;
constexpr int kFooterGap = 32;
constexpr int kPageButtonGap = 24;
constexpr int kFooterEndPadding = 14;
constexpr int kRowsPerPageMinWidth = 64;
constexpr int kPageButtonSize = 40;
constexpr int kPageIconSize = 24;
constexpr int kCardRadius = 4;
constexpr int kDividerThickness = 1;
constexpr int kProgressDiameter = 36;
constexpr int kProgressStroke = 4;

// Shades of the table's text, as parts of black over the white card.
constexpr int kPrimaryTextAlpha = 222;
// Alpha runs to 255, so 138 is about 54 percent black, and the 222 above about 87 percent.
constexpr int kSecondaryTextAlpha = 138;
constexpr int kDisabledIconAlpha = 66;
constexpr int kSelectedTitleAlpha = 31;

QColor shade(const QColor& colour, int alpha) {
    QColor result = colour;
    result.setAlpha(alpha);
    return result;
}

// Sized in pixels like the fixed heights around the text, so the two keep their proportion
// whatever point size the base font has.
QFont pixelFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPixmap chevronPixmap(bool pointsLeft, const QColor& colour, qreal devicePixelRatio) {
    // Allocated in device pixels and then told its ratio, so the drawing below stays in 24 logical
    // units: at a ratio of 2 the pixmap holds 48 by 48 pixels and the stroke stays sharp.
    QPixmap pixmap(QSize(kPageIconSize, kPageIconSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // The two x values lie 2.5 units either side of 12, the middle of the 24-unit box, so the left
    // and right chevrons are mirror images.
    const qreal tipX = pointsLeft ? 9.5 : 14.5;
    const qreal backX = pointsLeft ? 14.5 : 9.5;
    QPainterPath path;
    path.moveTo(backX, 7);
    path.lineTo(tipX, 12);
    path.lineTo(backX, 17);
    painter.drawPath(path);
    return pixmap;
}

QIcon chevronIcon(bool pointsLeft, qreal devicePixelRatio) {
    QIcon icon;
    icon.addPixmap(chevronPixmap(pointsLeft, shade(AppColors::black, kSecondaryTextAlpha), devicePixelRatio));
    // Without a pixmap of its own for the disabled state, Qt would derive a greyed one from the
    // style; this fixes the shade.
    icon.addPixmap(chevronPixmap(pointsLeft, shade(AppColors::black, kDisabledIconAlpha), devicePixelRatio),
                   QIcon::Disabled);
    return icon;
}

QString selectedTitle(int selected) {
    return selected == 1 ? QStringLiteral("1 item selected") : QStringLiteral("%1 items selected").arg(selected);
}

// Scrolls sideways only, and is exactly as tall as its content plus the scroll bar when one is needed.
class SidewaysScrollArea final : public QScrollArea {
public:
    explicit SidewaysScrollArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        // A body narrower than the view is stretched to fill it; a wider one keeps its minimum
        // width and scrolls.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // Reads the body's minimum size, which DataTableBody::relayout() sets. The body therefore
    // calls this after each layout, and resizeEvent() calls it because a new width can add or
    // remove the scroll bar.
    void fitHeight() {
        if (!widget())
            return;
        // A body at least 900 wide in an area of 800 needs the bar, and its height is added below
        // so that it does not cover the last row.
        const bool needsBar = widget()->minimumWidth() > width();
        const int height = widget()->minimumHeight() + (needsBar ? horizontalScrollBar()->sizeHint().height() : 0);
        // Fixing the height can bring another resize event and so another call; leaving an
        // unchanged height alone ends that round.
        if (minimumHeight() != height || maximumHeight() != height)
            setFixedHeight(height);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitHeight();
    }
};

// The rows-per-page chooser drawn as a plain "30 ▾" on the card, with no button face.
class RowsPerPageBox final : public QComboBox {
public:
    explicit RowsPerPageBox(QWidget* parent) : QComboBox(parent) {
        setFrame(false);
        setCursor(Qt::PointingHandCursor);
    }

    // Measures every item and not just the current one, so the box keeps its width when the choice
    // changes. With a widest text of 20 the sum is 24 + 20 + 8 = 52, raised to 64; with 40 it is
    // 72.
    QSize sizeHint() const override {
        int widest = 0;
        for (int item = 0; item < count(); ++item)
            widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(item)));
        return {std::max(kRowsPerPageMinWidth, kArrowBox + widest + kStartPadding), kPageButtonSize};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The base class is not called, so the text, the arrow and the focus line all have to be drawn
    // here.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect textBox = rect().adjusted(kStartPadding, 0, -kArrowBox, 0);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(textBox, int(Qt::AlignVCenter | Qt::AlignRight), currentText());
        // The middle of the 24-wide arrow box at the right edge. The triangle around it is 10 wide
        // and 5 high and points down.
        const QPointF centre(width() - kArrowBox / 2.0, height() / 2.0);
        QPainterPath arrow;
        arrow.moveTo(centre + QPointF(-5, -2.5));
        arrow.lineTo(centre + QPointF(5, -2.5));
        arrow.lineTo(centre + QPointF(0, 2.5));
        arrow.closeSubpath();
        painter.fillPath(arrow, shade(AppColors::black, kSecondaryTextAlpha));
        if (hasFocus()) {
            painter.setPen(QPen(shade(AppColors::primary, kSecondaryTextAlpha), 1));
            painter.drawLine(textBox.left(), height() - 8, width() - 4, height() - 8);
        }
    }

private:
    static constexpr int kArrowBox = 24;
    static constexpr int kStartPadding = 8;
};

} // namespace

// The header row and the rows of the page on view, drawn in one widget: the table keeps at most a few
// hundred cells, and painting them is cheaper than a widget per cell.
class DataTableBody final : public QWidget {
public:
    // One line of the page. The row pointer is set for the data kind only and points into the rows
    // the table keeps; the body does not own it. A default one is a blank line, which still takes
    // up the minimum height.
    struct ShownRow {
        PaginatedDataTable::RowKind kind = PaginatedDataTable::RowKind::blank;
        const DataTableRow* row = nullptr;
    };

    explicit DataTableBody(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("tableBody")); }

    // Replaces the whole page. The row pointers must stay valid until the next call, because
    // painting and a change of font read the cells again.
    void setPage(const QList<DataTableColumn>& columns, std::vector<ShownRow> rows) {
        m_columns = columns;
        m_rows = std::move(rows);
        relayout();
    }

    const std::vector<ShownRow>& rows() const { return m_rows; }

    // Position -1 is the heading row and 0 the first row of the page. Anything outside the current
    // layout gives an empty rectangle, so callers need not check first. The coordinates are the
    // body's own.
    QRect cellRect(int position, int column) const {
        if (column < 0 || column >= int(m_columnLefts.size()) || position < -1 || position >= int(m_rows.size()))
            return {};
        if (position == -1)
            return {m_columnLefts[column], 0, m_columnWidths[column], PaginatedDataTable::headingRowHeight};
        return {m_columnLefts[column], m_rowTops[position], m_columnWidths[column], m_rowHeights[position]};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), AppColors::white);

        painter.setFont(headingFont());
        painter.setPen(shade(AppColors::black, kSecondaryTextAlpha));
        for (int column = 0; column < int(m_columnLefts.size()); ++column) {
            const Qt::Alignment alignment =
                Qt::AlignVCenter | (m_columns[column].numeric ? Qt::AlignRight : Qt::AlignLeft);
            painter.drawText(cellRect(-1, column), int(alignment) | Qt::TextSingleLine, m_columns[column].label);
        }
        drawDivider(painter, PaginatedDataTable::headingRowHeight);

        painter.setFont(dataFont());
        for (int position = 0; position < int(m_rows.size()); ++position) {
            const QRect rowRect(0, m_rowTops[position], width(), m_rowHeights[position]);
            // Rows outside the exposed area are skipped, so scrolling or a spinner's repaint does
            // not draw the whole page.
            if (!rowRect.intersects(event->rect()))
                continue;
            const ShownRow& shown = m_rows[position];
            // Blank and progress lines get only their divider here; the spinners are widgets that
            // paint themselves.
            if (shown.kind == PaginatedDataTable::RowKind::data)
                drawDataRow(painter, position, *shown.row);
            // QRect::bottom() is the last pixel inside the rectangle, so one more is the row's
            // lower edge. A row at 100 with height 48 has its bottom at 147; 148 is passed and the
            // line fills pixel 147.
            drawDivider(painter, rowRect.bottom() + 1);
        }
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // Widths and heights were measured with the old font, so they must be taken again.
        if (event->type() == QEvent::FontChange)
            relayout();
    }

private:
    QFont headingFont() const { return pixelFont(font(), kTextPixelSize, QFont::Medium); }
    QFont dataFont() const { return pixelFont(font(), kTextPixelSize, QFont::Normal); }

    // The width and height a cell's content takes; lines wrap inside a box of fixed width.
    static QSize contentSize(const DataTableCell& cell, const QFontMetrics& metrics) {
        // A cell with a width of its own keeps it whatever its text; one without grows to its
        // longest line. Three unwrapped lines with a spacing of 16 make a height of 48.
        int width = cell.width;
        int height = 0;
        for (const QString& line : cell.lines) {
            if (cell.width > 0) {
                // Only the width limits the text here; the height is large enough never to matter.
                height += metrics.boundingRect(QRect(0, 0, cell.width, 1 << 20), Qt::TextWordWrap, line).height();
            } else {
                width = std::max(width, metrics.horizontalAdvance(line));
                height += metrics.lineSpacing();
            }
        }
        return {width, height};
    }

    // Null when the row has fewer cells than the table has columns; such a column is left empty in
    // that row.
    static const DataTableCell* cellOf(const DataTableRow& row, int column) {
        return column < int(row.cells.size()) ? &row.cells[size_t(column)] : nullptr;
    }

    // Measures first and places afterwards: a column is as wide as its heading or its widest cell
    // on this page, so widths can change from page to page. Lefts and tops are running sums of the
    // widths and heights. The minimum size is set before the scroll area is asked to fit, since
    // that is what it reads.
    void relayout() {
        const QFontMetrics headingMetrics(headingFont());
        const QFontMetrics dataMetrics(dataFont());
        const int columnCount = int(m_columns.size());

        std::vector<int> widths(size_t(columnCount), 0);
        for (int column = 0; column < columnCount; ++column)
            widths[column] = headingMetrics.horizontalAdvance(m_columns[column].label);
        // Blank and progress lines keep this height; only data rows are measured below.
        m_rowHeights.assign(m_rows.size(), PaginatedDataTable::dataRowMinHeight);
        m_progressPosition = -1;
        for (size_t position = 0; position < m_rows.size(); ++position) {
            const ShownRow& shown = m_rows[position];
            if (shown.kind == PaginatedDataTable::RowKind::progress) {
                m_progressPosition = int(position);
                for (int column = 0; column < columnCount; ++column) {
                    // Makes room for a spinner under a short heading. Numeric columns show none,
                    // so they are not widened.
                    if (!m_columns[column].numeric)
                        widths[column] = std::max(widths[column], kProgressDiameter);
                }
                continue;
            }
            if (shown.kind != PaginatedDataTable::RowKind::data)
                continue;
            int tallest = 0;
            for (int column = 0; column < columnCount; ++column) {
                if (const DataTableCell* cell = cellOf(*shown.row, column)) {
                    const QSize size = contentSize(*cell, dataMetrics);
                    widths[column] = std::max(widths[column], size.width());
                    tallest = std::max(tallest, size.height());
                }
            }
            // Content above the maximum does not make the row higher; drawDataRow() clips what is
            // left over.
            m_rowHeights[position] =
                std::clamp(tallest, PaginatedDataTable::dataRowMinHeight, PaginatedDataTable::dataRowMaxHeight);
        }

        m_columnWidths = widths;
        m_columnLefts.assign(size_t(columnCount), 0);
        int x = PaginatedDataTable::horizontalMargin;
        for (int column = 0; column < columnCount; ++column) {
            m_columnLefts[column] = x;
            // The spacing goes between columns, not after the last. With a margin of 10, a spacing
            // of 20 and widths of 50 and 70, the lefts are 10 and 80, and the content is 80 + 70 +
            // 10 = 160 wide.
            x += widths[column] + (column + 1 < columnCount ? PaginatedDataTable::columnSpacing : 0);
        }
        const int contentWidth = x + PaginatedDataTable::horizontalMargin;

        m_rowTops.assign(m_rows.size(), 0);
        int y = PaginatedDataTable::headingRowHeight;
        for (size_t position = 0; position < m_rows.size(); ++position) {
            m_rowTops[position] = y;
            y += m_rowHeights[position];
        }
        setMinimumSize(contentWidth, y);
        // Inside a scroll area the body's parent is the viewport, and the area is one step further
        // up. Anywhere else the cast gives null and there is nothing to fit.
        if (auto* scroll = dynamic_cast<SidewaysScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
            scroll->fitHeight();
        // Needs the finished lefts, tops and heights, since it places the spinners by cellRect().
        placeProgressMarks();
        update();
    }

    // The progress row's marks are the toolkit's busy spinners, one per column that is not numeric; they
    // animate on the spinners' shared clock, which runs only while one of them is on screen.
    void placeProgressMarks() {
        std::vector<QRect> places;
        if (m_progressPosition >= 0) {
            for (int column = 0; column < int(m_columnLefts.size()); ++column) {
                if (m_columns[column].numeric)
                    continue;
                const QRect box = cellRect(m_progressPosition, column);
                // At the column's left edge and centred in height: a row 48 high leaves (48 - 36)
                // / 2 = 6 above the spinner.
                places.emplace_back(box.left(), box.top() + (box.height() - kProgressDiameter) / 2, kProgressDiameter,
                                    kProgressDiameter);
            }
        }
        // Spinners of the last layout are kept and moved; only a surplus is deleted or a shortage
        // made up.
        while (m_progressMarks.size() > places.size()) {
            delete m_progressMarks.back();
            m_progressMarks.pop_back();
        }
        while (m_progressMarks.size() < places.size())
            m_progressMarks.push_back(new BusySpinner(kProgressDiameter, kProgressStroke, AppColors::primary, this));
        for (size_t mark = 0; mark < places.size(); ++mark) {
            m_progressMarks[mark]->setGeometry(places[mark]);
            // A child added to a widget that is already on screen stays hidden until it is shown.
            m_progressMarks[mark]->show();
        }
    }

    // Takes the row's lower edge and fills the last pixel line inside it, so dividers add nothing
    // to the height of the table. Called after a row's text, it stays on top of it.
    void drawDivider(QPainter& painter, int y) const {
        painter.fillRect(QRect(0, y - kDividerThickness, width(), kDividerThickness), AppColors::gray102);
    }

    void drawDataRow(QPainter& painter, int position, const DataTableRow& row) const {
        // These must be the metrics relayout() measured with, or the text would not fit its place;
        // paintEvent() sets the data font before the rows are drawn.
        const QFontMetrics metrics(painter.font());
        painter.setPen(shade(AppColors::black, kPrimaryTextAlpha));
        painter.save();
        // Keeps content higher than the row's maximum out of the rows above and below.
        painter.setClipRect(QRect(0, m_rowTops[position], width(), m_rowHeights[position]));
        for (int column = 0; column < int(m_columnLefts.size()); ++column) {
            const DataTableCell* cell = cellOf(row, column);
            if (!cell)
                continue;
            const QRect box = cellRect(position, column);
            const QSize size = contentSize(*cell, metrics);
            // A numeric cell's block ends at the column's right edge. In a column at 100 with
            // width 80, right() is 179, so a block 30 wide starts at 150.
            const int left = m_columns[column].numeric ? box.right() + 1 - size.width() : box.left();
            // All lines are centred as one block. Content 60 high in a row of 48 starts 6 above
            // the row, so it is clipped equally at both ends.
            int top = box.top() + (box.height() - size.height()) / 2;
            const int textFlags = int(m_columns[column].numeric ? Qt::AlignRight : Qt::AlignLeft) |
                                  (cell->width > 0 ? int(Qt::TextWordWrap) : int(Qt::TextSingleLine));
            for (const QString& line : cell->lines) {
                // The same height per line as in contentSize(); if the two differed, the block
                // would no longer be centred.
                const int lineHeight =
                    cell->width > 0
                        ? metrics.boundingRect(QRect(0, 0, cell->width, 1 << 20), Qt::TextWordWrap, line).height()
                        : metrics.lineSpacing();
                painter.drawText(QRect(left, top, size.width(), lineHeight), textFlags, line);
                top += lineHeight;
            }
        }
        painter.restore();
    }

    QList<DataTableColumn> m_columns;
    std::vector<ShownRow> m_rows;
    // Results of relayout(), one entry per column here and in the widths, one per row of the page
    // in the tops and heights. They are valid only for the columns and rows they were computed
    // from, so setPage() changes both together.
    std::vector<int> m_columnLefts;
    std::vector<int> m_columnWidths;
    std::vector<int> m_rowTops;
    std::vector<int> m_rowHeights;
    // Index of the progress line within the page, or -1 when there is none.
    int m_progressPosition = -1;
    // One for each column that is not numeric, in column order, so an index here is not a column
    // number.
    std::vector<BusySpinner*> m_progressMarks;
};

// Makes the header, the scroll area and the footer once; later changes only refill them. The
// widgets made in the initialiser list start as children of the card, and the footer's controls
// move into the footer further down.
PaginatedDataTable::PaginatedDataTable(QWidget* parent)
    : QFrame(parent)
    , m_titleLabel(new QLabel(this))
    , m_scroll(new SidewaysScrollArea(this))
    , m_body(new DataTableBody(m_scroll))
    , m_rowsPerPageBox(new RowsPerPageBox(this))
    , m_rangeLabel(new QLabel(this))
    , m_previousButton(new QToolButton(this))
    , m_nextButton(new QToolButton(this)) {
    setObjectName(QStringLiteral("paginatedDataTable"));

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("tableHeader"));
    header->setFixedHeight(kTitleHeight);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(kTitleStartPadding, 0, kTitleEndPadding, 0);
    m_titleLabel->setObjectName(QStringLiteral("tableTitle"));
    m_titleLabel->setFont(pixelFont(font(), kTitlePixelSize, QFont::Medium));
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, shade(AppColors::black, kPrimaryTextAlpha));
    m_titleLabel->setPalette(titlePalette);
    headerLayout->addWidget(m_titleLabel, 1);

    m_scroll->setObjectName(QStringLiteral("tableScroll"));
    // The scroll area takes the body over and moves it into its viewport, which is the chain of
    // parents relayout() follows.
    m_scroll->setWidget(m_body);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("tableFooter"));
    footer->setFixedHeight(kFooterHeight);
    const QFont footerFont = pixelFont(font(), kFooterPixelSize, QFont::Normal);
    QPalette footerPalette = footer->palette();
    footerPalette.setColor(QPalette::WindowText, shade(AppColors::black, kSecondaryTextAlpha));
    footerPalette.setColor(QPalette::ButtonText, shade(AppColors::black, kPrimaryTextAlpha));
    footerPalette.setColor(QPalette::Text, shade(AppColors::black, kPrimaryTextAlpha));
    // Set on the footer once; Qt passes palette and font on to the widgets inside it that have
    // none of their own.
    footer->setPalette(footerPalette);
    footer->setFont(footerFont);

    auto* rowsPerPageTitle = new QLabel(QStringLiteral("Rows per page:"), footer);
    rowsPerPageTitle->setObjectName(QStringLiteral("rowsPerPageTitle"));
    m_rowsPerPageBox->setParent(footer);
    m_rowsPerPageBox->setObjectName(QStringLiteral("rowsPerPage"));
    m_rowsPerPageBox->setMinimumWidth(kRowsPerPageMinWidth);
    m_rowsPerPageBox->setFrame(false);
    // A plain "30 ▾" on the card, as the toolkit's footer shows it: no button face.
    m_rowsPerPageBox->setStyleSheet(
        QStringLiteral("QComboBox { border: none; background: transparent; padding-left: 8px; }"
                       "QComboBox::drop-down { border: none; }"));
    m_rowsPerPageBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_rangeLabel->setParent(footer);
    m_rangeLabel->setObjectName(QStringLiteral("pageRange"));

    const qreal ratio = devicePixelRatioF();
    struct PageButton {
        QToolButton* button;
        const char* name;
        QString tip;
        bool pointsLeft;
    };
    for (const PageButton& page : {PageButton{m_previousButton, "previousPage", QStringLiteral("Previous page"), true},
                                   PageButton{m_nextButton, "nextPage", QStringLiteral("Next page"), false}}) {
        page.button->setParent(footer);
        page.button->setObjectName(QString::fromLatin1(page.name));
        page.button->setToolTip(page.tip);
        page.button->setAccessibleName(page.tip);
        page.button->setAutoRaise(true);
        page.button->setIcon(chevronIcon(page.pointsLeft, ratio));
        page.button->setIconSize(QSize(kPageIconSize, kPageIconSize));
        page.button->setFixedSize(kPageButtonSize, kPageButtonSize);
        page.button->setCursor(Qt::PointingHandCursor);
    }

    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, kFooterEndPadding, 0);
    footerLayout->setSpacing(0);
    // The stretch takes the free width and so keeps the controls at the right end.
    footerLayout->addStretch(1);
    footerLayout->addWidget(rowsPerPageTitle);
    footerLayout->addWidget(m_rowsPerPageBox);
    footerLayout->addSpacing(kFooterGap);
    footerLayout->addWidget(m_rangeLabel);
    footerLayout->addSpacing(kFooterGap);
    footerLayout->addWidget(m_previousButton);
    footerLayout->addSpacing(kPageButtonGap);
    footerLayout->addWidget(m_nextButton);

    auto* layout = new QVBoxLayout(this);
    // Inside the card's one-pixel edge.
    layout->setContentsMargins(kDividerThickness, kDividerThickness, kDividerThickness, kDividerThickness);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(m_scroll);
    layout->addWidget(footer);

    // QComboBox emits activated only for a choice made by the user, so updateFooter() can set the
    // current index without coming back here.
    connect(m_rowsPerPageBox, &QComboBox::activated, this, &PaginatedDataTable::chooseRowsPerPage);
    connect(m_previousButton, &QToolButton::clicked, this,
            [this] { pageTo(std::max(m_firstRowIndex - m_rowsPerPage, 0)); });
    // No upper limit is checked here: updateFooter() disables the button on the last page when the
    // count is exact.
    connect(m_nextButton, &QToolButton::clicked, this, [this] { pageTo(m_firstRowIndex + m_rowsPerPage); });

    // Gives the body and footer a proper empty state before there is a source: blank lines, an
    // empty range and both page buttons disabled.
    rebuildPage();
}

PaginatedDataTable::~PaginatedDataTable() = default;

void PaginatedDataTable::setTitle(const QString& title) {
    m_title = title;
    // The label is not set directly, because it shows the number of selected rows instead while
    // there are some.
    updateFooter();
}

// The text on view, which can be "3 items selected" and not what setTitle() was given.
QString PaginatedDataTable::title() const {
    return m_titleLabel->text();
}

void PaginatedDataTable::setColumns(const QList<DataTableColumn>& columns) {
    // The rows built so far are kept, since they come from the source and do not depend on the
    // columns.
    m_columns = columns;
    rebuildPage();
}

// The table shares ownership of the source. A null source is allowed and leaves blank lines and an
// empty range.
void PaginatedDataTable::setSource(std::shared_ptr<const DataTableSource> source) {
    m_source = std::move(source);
    refresh();
}

void PaginatedDataTable::refresh() {
    // From here until rebuildPage() hands over new rows, the body's pointers lead to rows that are
    // gone, so nothing may paint or read them in between.
    m_builtRows.clear();
    rebuildPage();
}

// Choices of zero or less are dropped. The rows per page in force do not change; when they are not
// among the new choices, the box shows no text.
void PaginatedDataTable::setRowsPerPageChoices(const QList<int>& choices) {
    m_rowsPerPageBox->clear();
    for (int choice : choices) {
        if (choice > 0)
            m_rowsPerPageBox->addItem(QString::number(choice), choice);
    }
    updateFooter();
}

QList<int> PaginatedDataTable::rowsPerPageChoices() const {
    QList<int> choices;
    for (int item = 0; item < m_rowsPerPageBox->count(); ++item)
        choices.append(m_rowsPerPageBox->itemData(item).toInt());
    return choices;
}

void PaginatedDataTable::setRowsPerPage(int rowsPerPage) {
    // Zero must never get through, because pageTo() divides by this value.
    if (rowsPerPage <= 0 || rowsPerPage == m_rowsPerPage)
        return;
    m_rowsPerPage = rowsPerPage;
    // The old first row need not begin a page of the new size: row 30 lies in the middle of a page
    // of 20. Starting again at 0 keeps the index a multiple of the page size.
    m_firstRowIndex = 0;
    rebuildPage();
    Q_EMIT rowsPerPageChanged(rowsPerPage);
}

void PaginatedDataTable::chooseRowsPerPage(int comboIndex) {
    setRowsPerPage(m_rowsPerPageBox->itemData(comboIndex).toInt());
}

void PaginatedDataTable::pageTo(int rowIndex) {
    // Rounds down to the start of the page that holds the row: with 10 rows per page, 37 gives 30,
    // and a negative index gives 0. A row on the current page therefore changes nothing and emits
    // no signal.
    const int first = std::max(rowIndex, 0) / m_rowsPerPage * m_rowsPerPage;
    if (first == m_firstRowIndex)
        return;
    m_firstRowIndex = first;
    rebuildPage();
    Q_EMIT pageChanged(first);
}

void PaginatedDataTable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppColors::gray102, kDividerThickness));
    painter.setBrush(AppColors::white);
    // A one-pixel pen is centred on its path, so the path runs half a pixel inside the edge; on
    // the edge itself the line would blur over two pixels and be half cut off.
    const qreal edge = kDividerThickness / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(edge, edge, -edge, -edge), kCardRadius, kCardRadius);
}

QString PaginatedDataTable::rangeText() const {
    return m_rangeLabel->text();
}

// Blank and progress lines count too, so this is the rows per page and not the number of data
// rows.
int PaginatedDataTable::shownRowCount() const {
    return int(m_body->rows().size());
}

PaginatedDataTable::RowKind PaginatedDataTable::shownRowKind(int position) const {
    if (position < 0 || position >= shownRowCount())
        return RowKind::blank;
    return m_body->rows()[size_t(position)].kind;
}

// Returns a copy, which stays valid when refresh() drops the built rows. Checking the kind first
// also rules out positions off the page and lines without a row pointer.
std::optional<DataTableRow> PaginatedDataTable::shownRow(int position) const {
    if (shownRowKind(position) != RowKind::data)
        return std::nullopt;
    return *m_body->rows()[size_t(position)].row;
}

QRect PaginatedDataTable::cellRect(int position, int column) const {
    return m_body->cellRect(position, column);
}

// Makes one line for each position of the page, so the table keeps its length on a short last
// page. Each row is asked of the source once and then taken from the built rows, also when the
// user pages back to it.
void PaginatedDataTable::rebuildPage() {
    const int count = m_source ? m_source->rowCount() : 0;
    const bool approximate = m_source && m_source->isRowCountApproximate();
    std::vector<DataTableBody::ShownRow> rows(static_cast<size_t>(m_rowsPerPage));
    bool progressShown = false;
    for (int position = 0; position < m_rowsPerPage; ++position) {
        const int index = m_firstRowIndex + position;
        // Lines past an exact count stay blank. Past an approximate count the source is still
        // asked, because there may be more rows than estimated.
        if (!m_source || (index >= count && !approximate))
            continue;
        auto built = m_builtRows.find(index);
        // An answer without a row is kept as well, so a row that was not there yet is asked for
        // again only after refresh().
        if (built == m_builtRows.end())
            built = m_builtRows.emplace(index, m_source->getRow(index)).first;
        if (built->second) {
            // The body keeps this address, so the built row must stay in place until the next page
            // is handed over.
            rows[size_t(position)] = {RowKind::data, &*built->second};
        } else if (!progressShown) {
            // Only the first line without its row shows spinners. If positions 3 and 5 are
            // waiting, 3 becomes the progress line and 5 stays blank.
            rows[size_t(position)].kind = RowKind::progress;
            progressShown = true;
        }
    }
    m_body->setPage(m_columns, std::move(rows));
    updateFooter();
}

// Brings the title, the chooser, the range and the page buttons in line with the source and the
// current page. Having no source counts as an exact count of zero.
void PaginatedDataTable::updateFooter() {
    const int count = m_source ? m_source->rowCount() : 0;
    const bool approximate = m_source && m_source->isRowCountApproximate();
    const int selected = m_source ? m_source->selectedRowCount() : 0;

    m_titleLabel->setText(selected > 0 ? selectedTitle(selected) : m_title);

    m_rowsPerPageBox->setCurrentIndex(m_rowsPerPageBox->findData(m_rowsPerPage));

    QString range;
    if (count == 0 && !approximate) {
        range = QStringLiteral("0–0 of 0");
    } else {
        // With 30 rows per page and exactly 95 rows, the page from index 90 would end at 120 and
        // is cut to 95: "91–95 of 95". With about 95 rows and a first index of 120, the end stays
        // at 150.
        int last = m_firstRowIndex + m_rowsPerPage;
        // Past an estimate the table cannot know where the rows end, so it names the whole page.
        if (last > count && (!approximate || m_firstRowIndex < count))
            last = count;
        range = QStringLiteral("%1–%2 of %3%4")
                    .arg(m_firstRowIndex + 1)
                    .arg(last)
                    .arg(approximate ? QStringLiteral("about ") : QString())
                    .arg(count);
    }
    m_rangeLabel->setText(range);

    m_previousButton->setEnabled(m_firstRowIndex > 0);
    // An estimate can be too low, so the next page stays within reach until the count is exact.
    m_nextButton->setEnabled(approximate || m_firstRowIndex + m_rowsPerPage < count);
}
