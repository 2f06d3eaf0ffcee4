#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

struct AppContext;
class PaginatedDataTable;
class QMenu;
class TableRow;

// The receipts stored on the server, in a paginated table, below the receipts still in the outbox. Read-only
// but for deleting a refused receipt. Fetches the first page after its first frame, and a page again
// whenever the operator pages or changes the number of rows per page, or the outbox delivers a receipt.
class ScaleListPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int initialRowsPerPage = 30;

    explicit ScaleListPage(AppContext& context, QWidget* parent = nullptr);
    ~ScaleListPage() override;
    Q_DISABLE_COPY_MOVE(ScaleListPage)

    // Fetches one page and makes it the table's row source. Catches nothing. A fetch that answers after a
    // newer one was started is dropped, so the table always shows the page asked for last; one that
    // answers after the page is gone does nothing.
    QCoro::Task<void> loadData(qint64 page, qint64 limit);

    const TableRow& rowSource() const { return *m_rowSource; }

    static inline const QString reprintLabel = QStringLiteral("Дахин хэвлэх");
    static inline const QString noPrinterMessage = QStringLiteral("Тохиргоонд хэвлэгч сонгоогүй байна");
    // Prints again the ticket of the receipt at `index` over the whole table (the row menu's one entry).
    // False when this page does not hold that receipt.
    bool reprint(int index);
    // The row menu while it is open, else null.
    QMenu* rowMenu() const;

private:
    void _onPageChanged(int firstRowIndex);
    void _openRowMenu(int position, const QPoint& globalPosition);
    void _onRowsPerPageChanged(int rowsPerPage);
    // Starts a load that nobody waits for; its failure has been logged and ends it.
    void _startLoad(qint64 page, qint64 limit);

    AppContext& m_context;
    PaginatedDataTable* m_table;
    std::shared_ptr<const TableRow> m_rowSource;
    // The page value of the last fetch: 1 for the first page.
    qint64 m_page = 1;
    int m_rowsPerPage = initialRowsPerPage;
    quint64 m_latestLoad = 0;
    int m_waitingBefore = 0;
    QPointer<QMenu> m_rowMenu;
};
