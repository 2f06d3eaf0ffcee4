/*
 * Shows one page of a source's rows between a title and a footer. Changes of columns, source, page
 * size or position end in rebuildPage, which fetches the page's rows through the cache
 * m_builtRows, hands them to the body and calls updateFooter for the title, range text and page
 * buttons. The footer's signals come back into setRowsPerPage and pageTo, closing the loop. The
 * body holds pointers into the cache, so the cache may be cleared only when a rebuild follows at
 * once.
 */
#include "widgets/paginated_data_table.h"

#include "widgets/data_table_footer.h"
#include "widgets/data_table_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

using namespace DataTableStyle;

namespace {

constexpr int kTitleHeight = 64;
constexpr int kTitleStartPadding = 24;
constexpr int kTitleEndPadding = 14;
constexpr int kTableTitlePixelSize = 20;
constexpr int kCardRadius = 4;

QString selectedTitle(int selected) {
    return selected == 1 ? QStringLiteral("1 item selected") : QStringLiteral("%1 items selected").arg(selected);
}

// Scrolls sideways only, and is exactly as tall as its content plus the scroll bar when one is needed.
class SidewaysScrollArea final : public QScrollArea {
public:
    explicit SidewaysScrollArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // Relies on the body keeping its minimum size equal to what it needs. A body 900 wide and 600
    // high in an area 800 wide needs the bar, so a bar of 15 makes the height 615.
    void fitHeight() {
        if (!widget())
            return;
        const bool needsBar = widget()->minimumWidth() > width();
        const int height = widget()->minimumHeight() + (needsBar ? horizontalScrollBar()->sizeHint().height() : 0);
        // Called from resizeEvent too, so the height is set only when it differs; otherwise each
        // resize would ask for another layout.
        if (minimumHeight() != height || maximumHeight() != height)
            setFixedHeight(height);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitHeight();
    }
};

} // namespace

PaginatedDataTable::PaginatedDataTable(QWidget* parent)
    : QFrame(parent), m_titleLabel(new QLabel(this)), m_body(new DataTableBody) {
    setObjectName(QStringLiteral("paginatedDataTable"));

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("tableHeader"));
    header->setFixedHeight(kTitleHeight);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(kTitleStartPadding, 0, kTitleEndPadding, 0);
    m_titleLabel->setObjectName(QStringLiteral("tableTitle"));
    m_titleLabel->setFont(pixelFont(font(), kTableTitlePixelSize, QFont::Medium));
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, primaryText());
    m_titleLabel->setPalette(titlePalette);
    headerLayout->addWidget(m_titleLabel, 1);

    auto* scroll = new SidewaysScrollArea(this);
    scroll->setObjectName(QStringLiteral("tableScroll"));
    // Gives the body, made without a parent, its owner.
    scroll->setWidget(m_body);
    connect(m_body, &DataTableBody::contentSizeChanged, scroll, &SidewaysScrollArea::fitHeight);
    connect(m_body, &DataTableBody::rowMenuRequested, this, &PaginatedDataTable::rowMenuRequested);
    // Made after the scrolling area, so that the footer's controls follow it in the focus chain.
    m_footer = new DataTableFooter(this);

    auto* layout = new QVBoxLayout(this);
    // Inside the card's one-pixel edge.
    layout->setContentsMargins(dividerThickness, dividerThickness, dividerThickness, dividerThickness);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(scroll);
    layout->addWidget(m_footer);

    connect(m_footer, &DataTableFooter::rowsPerPageChosen, this, &PaginatedDataTable::setRowsPerPage);
    connect(m_footer, &DataTableFooter::previousPageRequested, this,
            [this] { pageTo(std::max(m_firstRowIndex - m_rowsPerPage, 0)); });
    connect(m_footer, &DataTableFooter::nextPageRequested, this, [this] { pageTo(m_firstRowIndex + m_rowsPerPage); });

    // Needs both the body and the footer, so it comes last.
    rebuildPage();
}

PaginatedDataTable::~PaginatedDataTable() = default;

void PaginatedDataTable::setTitle(const QString& title) {
    m_title = title;
    updateFooter();
}

// Returns the text on show, which is the selection count instead of the set title while rows are
// selected.
QString PaginatedDataTable::title() const {
    return m_titleLabel->text();
}

void PaginatedDataTable::setColumns(const QList<DataTableColumn>& columns) {
    m_columns = columns;
    rebuildPage();
}

void PaginatedDataTable::setSource(std::shared_ptr<const DataTableSource> source) {
    m_source = std::move(source);
    refresh();
}

void PaginatedDataTable::refresh() {
    // The body's row pointers dangle from here until rebuildPage gives it a new page, so nothing
    // may read the shown rows in between.
    m_builtRows.clear();
    rebuildPage();
}

// Does not itself change the page size, even when the new choices lack the current one.
void PaginatedDataTable::setRowsPerPageChoices(const QList<int>& choices) {
    m_footer->setRowsPerPageChoices(choices);
    updateFooter();
}

QList<int> PaginatedDataTable::rowsPerPageChoices() const {
    return m_footer->rowsPerPageChoices();
}

void PaginatedDataTable::setRowsPerPage(int rowsPerPage) {
    // Keeps m_rowsPerPage positive, which pageTo needs for its division, and ignores the footer
    // repeating the current size.
    if (rowsPerPage <= 0 || rowsPerPage == m_rowsPerPage)
        return;
    m_rowsPerPage = rowsPerPage;
    // The old first row need not start a page of the new size: row 30 does not with 20 rows per
    // page.
    m_firstRowIndex = 0;
    rebuildPage();
    Q_EMIT rowsPerPageChanged(rowsPerPage);
}

void PaginatedDataTable::pageTo(int rowIndex) {
    // Integer division rounds down to the start of a page: with 10 rows per page, row 37 gives 37
    // / 10 * 10 = 30. Negative indexes go to the first page.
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
    painter.setPen(QPen(AppColors::gray102, dividerThickness));
    painter.setBrush(AppColors::white);
    // Half the pen's width, 0.5, puts the edge line fully inside the widget and on whole pixels.
    const qreal edge = dividerThickness / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(edge, edge, -edge, -edge), kCardRadius, kCardRadius);
}

QString PaginatedDataTable::rangeText() const {
    return m_footer->rangeText();
}

int PaginatedDataTable::shownRowCount() const {
    return int(m_body->rows().size());
}

PaginatedDataTable::RowKind PaginatedDataTable::shownRowKind(int position) const {
    if (position < 0 || position >= shownRowCount())
        return RowKind::blank;
    return m_body->rows()[size_t(position)].kind;
}

std::optional<DataTableRow> PaginatedDataTable::shownRow(int position) const {
    // Also covers positions outside the page, which count as blank. A data row has its pointer
    // set, as rebuildPage sets both together; the caller gets a copy that outlives the next
    // refresh.
    if (shownRowKind(position) != RowKind::data)
        return std::nullopt;
    return *m_body->rows()[size_t(position)].row;
}

QRect PaginatedDataTable::cellRect(int position, int column) const {
    return m_body->cellRect(position, column);
}

// Fills one slot per position of the page. If an exact count is 20 and the source has rows 0 to 6
// only, a page of 10 shows seven data rows, progress at position 7 and leaves 8 and 9 as they were
// created.
void PaginatedDataTable::rebuildPage() {
    const int count = m_source ? m_source->rowCount() : 0;
    const bool approximate = m_source && m_source->isRowCountApproximate();
    std::vector<DataTableBody::ShownRow> rows(static_cast<size_t>(m_rowsPerPage));
    bool progressShown = false;
    for (int position = 0; position < m_rowsPerPage; ++position) {
        const int index = m_firstRowIndex + position;
        // Past an exact count the source is not asked at all; past an estimate it is, since more
        // rows may exist.
        if (!m_source || (index >= count && !approximate))
            continue;
        auto built = m_builtRows.find(index);
        if (built == m_builtRows.end())
            built = m_builtRows.emplace(index, m_source->getRow(index)).first;
        if (built->second) {
            // The address stays valid while later rows are added, because std::map does not move
            // its elements on insertion.
            rows[size_t(position)] = {RowKind::data, &*built->second};
        } else if (!progressShown) {
            rows[size_t(position)].kind = RowKind::progress;
            progressShown = true;
        }
    }
    m_body->setPage(m_columns, std::move(rows));
    updateFooter();
}

// Sets the title as well, as the selected row count comes from the source and may have changed
// with it.
void PaginatedDataTable::updateFooter() {
    const int count = m_source ? m_source->rowCount() : 0;
    const bool approximate = m_source && m_source->isRowCountApproximate();
    const int selected = m_source ? m_source->selectedRowCount() : 0;

    m_titleLabel->setText(selected > 0 ? selectedTitle(selected) : m_title);

    QString range;
    if (count == 0 && !approximate) {
        range = QStringLiteral("0–0 of 0");
    } else {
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
    // An estimate always allows going on. With an exact count of 45 and 10 rows per page, the page
    // from index 40 is the last, as 50 is not below 45.
    m_footer->showPage(m_rowsPerPage, range, m_firstRowIndex > 0,
                       approximate || m_firstRowIndex + m_rowsPerPage < count);
}
