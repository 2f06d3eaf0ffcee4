/*
 * Shows the journal through a filter and a paginated table, and exports what the filter lets
 * through. The texts of the three fields are the filter itself, and m_firstRowIndex says where the
 * shown page begins. Typing, paging and changing the page size set that index and lead to
 * reload(), which reads one page and the total and hands the table a new JournalRows. An export
 * runs beside this: exportCsv() starts it and sets the busy look, and the exporter's finished or
 * failed signal clears that look and emits exportEnded.
 */
#include "pages/journal/journal_page.h"

#include "app/app_context.h"
#include "components/ui/button.h"
#include "components/ui/form_date_field.h"
#include "components/ui/form_text_field.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "localdb/journal_export.h"
#include "pages/journal/journal_rows.h"
#include "platform/log.h"
#include "widgets/alert_banner.h"
#include "widgets/first_frame.h"
#include "widgets/page_scroll.h"
#include "widgets/paginated_data_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {

// initialRowsPerPage is one of these, so the operator can come back to the size the table opens
// with.
const QList<int> kJournalRowsPerPageChoices = {30, 50, 100};
constexpr int kJournalCardMargin = 4;
constexpr int kJournalFilterGap = 12;
constexpr int kJournalFieldWidth = 220;
constexpr int kJournalButtonHeight = 48;
constexpr int kJournalResultPixelSize = 13;

} // namespace

// Members are initialised in the order the header declares them, so m_form must stay above the
// fields built on it. The widgets made in this list have no parent yet; the layouts below give
// them one. The export gets the database's path, not the journal object that reload() reads from.
JournalPage::JournalPage(AppContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_form(new FormState(this))
    , m_plate(new FormTextField(*m_form, {.name = QStringLiteral("journalPlate"),
                                          .label = QStringLiteral("Улсын дугаар"),
                                          .fillColor = AppColors::white}))
    , m_from(new FormDateField(*m_form, {.name = QStringLiteral("journalFrom"),
                                         .label = QStringLiteral("Эхлэх огноо"),
                                         .fillColor = AppColors::white}))
    , m_to(new FormDateField(*m_form, {.name = QStringLiteral("journalTo"),
                                       .label = QStringLiteral("Дуусах огноо"),
                                       .fillColor = AppColors::white}))
    , m_exportButton(new Button({.label = exportLabel,
                                 .color = AppColors::white,
                                 .onPressed = [this] { exportCsv(); },
                                 .isLoading = false,
                                 .height = kJournalButtonHeight}))
    , m_progress(new QProgressBar)
    , m_result(makeStyledLabel(QString(), kJournalResultPixelSize, QFont::Normal, ToolkitColors::grey700, nullptr))
    , m_table(new PaginatedDataTable)
    , m_rows(std::make_shared<JournalRows>())
    , m_export(std::make_unique<JournalExport>(context.journal.database().path(), context.exportFolder)) {
    setObjectName(QStringLiteral("journalPage"));
    // QWidget paints the palette's Window colour by itself only when auto-fill is on.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, AppColors::gray101);
    setPalette(background);

    m_plate->setObjectName(QStringLiteral("journalPlate"));
    m_from->setObjectName(QStringLiteral("journalFrom"));
    m_to->setObjectName(QStringLiteral("journalTo"));
    // The casts give the braced list one element type, as the fields are of two different classes.
    for (QWidget* field : {static_cast<QWidget*>(m_plate), static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to)})
        field->setFixedWidth(kJournalFieldWidth);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    m_progress->setTextVisible(true);
    m_progress->setFixedWidth(kJournalFieldWidth);
    // An explicit hide keeps the bar hidden when the page itself is shown; exportCsv() brings it
    // up.
    m_progress->hide();
    m_result->setObjectName(QStringLiteral("exportResult"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_table->setObjectName(QStringLiteral("journalTable"));
    m_table->setTitle(title);
    QList<DataTableColumn> columns;
    // The second value is true for the first column, №, and false for the others.
    for (const QString& header : JournalRows::headers())
        columns.append({header, header == JournalRows::headers().first()});
    m_table->setColumns(columns);
    m_table->setRowsPerPageChoices(kJournalRowsPerPageChoices);
    m_table->setRowsPerPage(initialRowsPerPage);
    m_table->setSource(m_rows);

    auto* filters = new QWidget;
    filters->setObjectName(QStringLiteral("journalFilters"));
    auto* filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->setSpacing(kJournalFilterGap);
    filterRow->addWidget(m_plate, 0, Qt::AlignBottom);
    filterRow->addWidget(m_from, 0, Qt::AlignBottom);
    filterRow->addWidget(m_to, 0, Qt::AlignBottom);
    filterRow->addStretch(1);
    auto* exportColumn = new QVBoxLayout;
    exportColumn->setSpacing(4);
    exportColumn->addWidget(m_exportButton);
    exportColumn->addWidget(m_progress);
    filterRow->addLayout(exportColumn);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("journalContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kJournalCardMargin * 4, kJournalCardMargin * 4, kJournalCardMargin * 4,
                                      kJournalCardMargin);
    contentLayout->setSpacing(kJournalCardMargin * 3);
    contentLayout->addWidget(filters);
    contentLayout->addWidget(m_result);
    contentLayout->addWidget(m_table);
    contentLayout->addStretch(1);
    m_result->hide();

    fillWithScroll(this, content, QStringLiteral("journalScroll"));

    // Typed and picked alike: the fields' texts are the filter.
    for (QLineEdit* input : {m_plate->input(), m_from->input(), m_to->input()})
        connect(input, &QLineEdit::textChanged, this, &JournalPage::_onFilterChanged);
    connect(m_table, &PaginatedDataTable::pageChanged, this, &JournalPage::_onPageChanged);
    // The old index need not begin a page of the new size: row 30 starts a page of 30 but not one
    // of 50. So the table goes back to the first row.
    connect(m_table, &PaginatedDataTable::rowsPerPageChanged, this, [this] {
        m_firstRowIndex = 0;
        reload();
    });

    connect(m_export.get(), &JournalExport::progressed, this, [this](qint64 written, qint64 total) {
        // QProgressBar counts in int, so larger numbers are cut to the int maximum instead of
        // overflowing. A total of 0 gives the range 0 to 0, which Qt shows as a busy indicator.
        m_progress->setRange(0, int(std::min<qint64>(total, std::numeric_limits<int>::max())));
        m_progress->setValue(int(std::min<qint64>(written, std::numeric_limits<int>::max())));
    });
    // The page is put back at rest before exportEnded goes out, so a slot on that signal finds the
    // path shown and the button no longer loading.
    connect(m_export.get(), &JournalExport::finished, this, [this](const QString& path) {
        m_progress->hide();
        m_exportButton->setLoading(false);
        m_result->setText(exportedTitle + QStringLiteral(": ") + path);
        m_result->setToolTip(path);
        m_result->show();
        m_context.alerts.showAlert(AlertKind::success, exportedTitle, path);
        Q_EMIT exportEnded(path);
    });
    // There is no file to name, so the result line stays hidden and the reason goes to the alert.
    connect(m_export.get(), &JournalExport::failed, this, [this](const QString& reason) {
        m_progress->hide();
        m_exportButton->setLoading(false);
        m_result->hide();
        m_context.alerts.showAlert(AlertKind::error, exportFailedTitle, reason);
        Q_EMIT exportEnded(QString());
    });

    // Until this runs, the table holds the empty JournalRows set above, with a count of 0.
    runAfterFirstFrame(this, [this] { reload(); });
}

// Defined here because the header only declares JournalExport, and unique_ptr needs the complete
// type to delete it.
JournalPage::~JournalPage() = default;

// An empty date field, or one whose text does not match the format, gives an invalid QDate. The
// plate loses the spaces around it.
JournalFilter JournalPage::filter() const {
    return {m_plate->input()->text().trimmed(), QDate::fromString(m_from->text(), FormDateField::dateFormat),
            QDate::fromString(m_to->text(), FormDateField::dateFormat)};
}

// Each field whose text really changes emits textChanged, so filling all three anew reads the rows
// up to three times, and the last read has the whole filter. A field that already holds the same
// text causes no read.
void JournalPage::setFilter(const JournalFilter& filter) {
    m_plate->input()->setText(filter.plate);
    m_from->input()->setText(filter.from.isValid() ? filter.from.toString(FormDateField::dateFormat) : QString());
    m_to->input()->setText(filter.to.isValid() ? filter.to.toString(FormDateField::dateFormat) : QString());
}

// Reads rowsPerPage() rows from m_firstRowIndex on. With 50 rows a page and the index at 100, that
// is the third page, rows 100 to 149 counted from 0.
void JournalPage::reload() {
    const JournalFilter shown = filter();
    const int limit = m_table->rowsPerPage();
    try {
        const qint64 total = m_context.journal.count(shown);
        QList<JournalEntry> rows = m_context.journal.newestFirst(shown, m_firstRowIndex, limit);
        // A JournalRows does not change once made, so each read makes a new one. Do not keep a
        // reference from rowSource() over a reload.
        m_rows = std::make_shared<JournalRows>(std::move(rows), m_firstRowIndex, total);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Journal page: the rows were not read: ") + QString::fromUtf8(error.what()));
        // After a failed read the table is emptied rather than left with rows of an earlier
        // filter. m_firstRowIndex is kept, so the next reload() asks for the same page.
        m_rows = std::make_shared<JournalRows>();
    }
    m_table->setSource(m_rows);
}

// The filter is read once, when the export starts. When start() refuses, the look of the export
// under way is left as it is.
bool JournalPage::exportCsv() {
    if (!m_export->start(filter()))
        return false;
    m_result->hide();
    // The range 0 to 0 shows a busy bar until the first progressed signal brings the real total.
    m_progress->setRange(0, 0);
    m_progress->show();
    m_exportButton->setLoading(true);
    return true;
}

void JournalPage::_onFilterChanged() {
    // A new filter starts at its newest row.
    m_firstRowIndex = 0;
    // Away from the first page, pageTo(0) is relied on to emit pageChanged, and _onPageChanged
    // then reads the rows. On the first page there is no move to wait for, so they are read
    // directly.
    if (m_table->firstRowIndex() != 0)
        m_table->pageTo(0);
    else
        reload();
}

void JournalPage::_onPageChanged(int firstRowIndex) {
    m_firstRowIndex = firstRowIndex;
    reload();
}
