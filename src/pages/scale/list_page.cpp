/*
 * Shows the server's receipts a page at a time and reprints their tickets. Paging, a new page size
 * and a drop in the outbox's waiting count all go through _startLoad, which runs loadData and logs
 * its failure. Each load ends by putting a new row source in place of the old one, and the row
 * menu and reprint look receipts up in whichever source is held at that moment. Loads may overlap,
 * so a counter decides which answer counts.
 */
#include "pages/scale/list_page.h"

#include "api/truck_api.h"
#include "app/app_context.h"
#include "cameras/camera_settings.h"
#include "constants/colors.h"
#include "localdb/journal.h"
#include "outbox/outbox_sender.h"
#include "outbox/receipt_submission.h"
#include "pages/scale/outbox_panel.h"
#include "pages/scale/table_row.h"
#include "platform/log.h"
#include "printing/ticket_printer.h"
#include "provider/user_provider.h"
#include "widgets/alert_banner.h"
#include "widgets/first_frame.h"
#include "widgets/page_scroll.h"
#include "widgets/paginated_data_table.h"

#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace {

const QString kTitle = QStringLiteral("Хэмжилтийн түүх");
const QList<int> kRowsPerPageChoices = {30, 50, 100};
// The space the card keeps around itself.
constexpr int kCardMargin = 4;

} // namespace

// The empty source made here keeps m_rowSource from being null before the first answer, so the
// other methods use it unchecked.
ScaleListPage::ScaleListPage(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_table(new PaginatedDataTable), m_rowSource(std::make_shared<TableRow>()) {
    setObjectName(QStringLiteral("scaleListPage"));
    // A plain widget paints its palette's window colour only with this set.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, AppColors::gray101);
    setPalette(background);

    m_table->setObjectName(QStringLiteral("receiptTable"));
    m_table->setTitle(kTitle);
    QList<DataTableColumn> columns;
    for (const QString& header : TableRow::headers())
        columns.append({header});
    m_table->setColumns(columns);
    m_table->setRowsPerPageChoices(kRowsPerPageChoices);
    m_table->setRowsPerPage(m_rowsPerPage);
    m_table->setSource(m_rowSource);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("scaleListContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
    contentLayout->setSpacing(kCardMargin * 3);
    // What has not reached the server yet comes first.
    contentLayout->addWidget(new OutboxPanel(m_context.outbox, content));
    contentLayout->addWidget(m_table);
    contentLayout->addStretch(1);

    fillWithScroll(this, content, QStringLiteral("scaleListScroll"));

    // A receipt the outbox delivered is one of the server's now: the page shown is fetched again.
    m_waitingBefore = m_context.outbox.waitingCount();
    // Only a fall in the count fetches: from 3 to 2 loads the page again, from 2 to 3 just moves
    // the mark the next change is compared with.
    connect(&m_context.outbox, &OutboxSender::changed, this, [this] {
        const int waiting = m_context.outbox.waitingCount();
        if (waiting < m_waitingBefore)
            _startLoad(m_page, m_rowsPerPage);
        m_waitingBefore = waiting;
    });
    // Connected after the table is set up, so the calls above cannot start a load.
    connect(m_table, &PaginatedDataTable::pageChanged, this, &ScaleListPage::_onPageChanged);
    connect(m_table, &PaginatedDataTable::rowMenuRequested, this, &ScaleListPage::_openRowMenu);
    connect(m_table, &PaginatedDataTable::rowsPerPageChanged, this, &ScaleListPage::_onRowsPerPageChanged);
    runAfterFirstFrame(this, [this] { _startLoad(m_page, m_rowsPerPage); });
}

ScaleListPage::~ScaleListPage() = default;

QCoro::Task<void> ScaleListPage::loadData(qint64 page, qint64 limit) {
    // Taken before the wait: a later call raises the counter, and this load then knows that it is
    // outdated.
    const quint64 load = ++m_latestLoad;
    const QPointer<ScaleListPage> self(this);
    ResultArguments arguments;
    arguments.offset = Offset{page, limit};
    Result result = co_await m_context.truck.scaleList(arguments);
    // The page may be destroyed during the wait, so `self` is tested before any member is read.
    // When the request throws instead, the table keeps its former rows.
    if (!self || load != self->m_latestLoad)
        co_return;
    // Pages count from 1 and rows from 0: page 3 of 30 rows starts at row 60.
    m_rowSource = std::make_shared<TableRow>(std::move(result), (page - 1) * limit);
    m_table->setSource(m_rowSource);
}

void ScaleListPage::_openRowMenu(int position, const QPoint& globalPosition) {
    // The table gives the position within the shown page; the source is asked by index over the
    // whole table, so position 4 on a page starting at 60 is 64.
    const int index = m_table->firstRowIndex() + position;
    if (!m_rowSource->receiptAt(index))
        return;
    if (m_rowMenu)
        m_rowMenu->close();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    // The menu deletes itself once closed, and the QPointer in m_rowMenu then turns null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* reprintAction = menu->addAction(reprintLabel);
    // Keeps the index, not a pointer to the receipt, since a load may replace the source while the
    // menu is open.
    connect(reprintAction, &QAction::triggered, this, [this, index] { reprint(index); });
    m_rowMenu = menu;
    // Returns at once, unlike exec(), so the menu must outlive this method.
    menu->popup(globalPosition);
}

QMenu* ScaleListPage::rowMenu() const {
    // A closed menu is deleted a little later than it is hidden, so the pointer alone does not
    // tell that it is open.
    return m_rowMenu && m_rowMenu->isVisible() ? m_rowMenu.data() : nullptr;
}

bool ScaleListPage::reprint(int index) {
    const Receipt* receipt = m_rowSource->receiptAt(index);
    if (!receipt)
        return false;
    // Starts from the server's receipt and the present operator's name; the journal lookup below
    // only refines this, and the ticket can be printed without it.
    Ticket::Content ticket{*receipt, m_context.userProvider.userName(), m_context.cameras.firstSnapshot(receipt->id)};
    ticket.reprint = true;
    // The journal's row of its confirmation, when this terminal confirmed it: the copy prints what was weighed,
    // with where each weight came from, as the first ticket did.
    try {
        if (const auto confirmed = m_context.journal.confirmationOfServerReceipt(receipt->id)) {
            ticket.receiptKey = confirmed->first;
            ticket.confirmation = confirmed->second;
            if (const std::optional<JournalEntry> entry = m_context.journal.confirmationEntryOf(confirmed->first)) {
                if (const std::optional<Json> details = JsonText::parse(entry->details.toUtf8())) {
                    ticket.sources = Ticket::sourcesOfConfirmation(*details);
                    // Without a receipt in the details the server's values stay on the ticket.
                    if (details->contains("receipt"))
                        ticket.receipt = ReceiptSubmission::weighed(details->at("receipt"), *receipt);
                }
            }
        }
    } catch (const std::exception& error) {
        // A failed lookup does not stop the reprint: the ticket goes on with what was filled in
        // before the failure.
        logLine(QStringLiteral("The receipt's confirmation was not looked up: ") + QString::fromUtf8(error.what()));
    }
    if (!m_context.tickets.print(ticket))
        m_context.alerts.showAlert(AlertKind::error, TicketPrinter::failureTitle, noPrinterMessage);
    // True says that the receipt was found, even when the print call failed and the alert was
    // shown.
    return true;
}

void ScaleListPage::_onPageChanged(int firstRowIndex) {
    // Whole-number division: first row 60 with 30 rows per page gives page 3.
    m_page = firstRowIndex / m_rowsPerPage + 1;
    _startLoad(m_page, m_rowsPerPage);
}

void ScaleListPage::_onRowsPerPageChanged(int rowsPerPage) {
    // A page number means other rows under another size (page 3 starts at row 60 with 30 per page,
    // at 200 with 100), so the list starts over.
    m_page = 1;
    m_rowsPerPage = rowsPerPage;
    _startLoad(m_page, m_rowsPerPage);
}

void ScaleListPage::_startLoad(qint64 page, qint64 limit) {
    // The task is a parameter, not a capture: a parameter lives in the coroutine's own frame,
    // while the lambda object is gone at the end of this statement. Nothing of the page is used
    // here, so the wrapper may finish after the page is destroyed.
    [](QCoro::Task<void> load) -> QCoro::Task<void> {
        try {
            co_await std::move(load);
        } catch (const std::exception& failure) {
            logLine(QStringLiteral("Receipt list: the page was not loaded: ") + QString::fromUtf8(failure.what()));
        }
    }(loadData(page, limit));
}
