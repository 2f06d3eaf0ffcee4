#pragma once

#include "localdb/journal.h"

#include <QWidget>
#include <memory>

struct AppContext;
class Button;
class FormDateField;
class FormState;
class FormTextField;
class JournalExport;
class JournalRows;
class PaginatedDataTable;
class QLabel;
class QProgressBar;

// The weighing journal for the operator: its rows newest first in a paginated table, filtered by plate (as the
// terminal matches plates) and by a range of local dates, and "CSV татах", which writes every row the filter
// lets through to a file in the export folder (JournalExport) with a progress bar while it runs, then shows the
// file's path; a failed export says so in the alert banner. The rows are read from the local database a page at
// a time, when the page opens (after its first frame), when the operator pages and whenever the filter changes.
class JournalPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int initialRowsPerPage = 30;
    static inline const QString title = QStringLiteral("Журнал");
    static inline const QString exportLabel = QStringLiteral("CSV татах");
    static inline const QString exportFailedTitle = QStringLiteral("CSV татаж чадсангүй");
    static inline const QString exportedTitle = QStringLiteral("CSV хадгалсан");

    explicit JournalPage(AppContext& context, QWidget* parent = nullptr);
    ~JournalPage() override;
    Q_DISABLE_COPY_MOVE(JournalPage)

    // The filter the fields hold now.
    JournalFilter filter() const;
    // Fills the fields with `filter` (the rows follow as they do when the operator types or picks).
    void setFilter(const JournalFilter& filter);
    // Reads the shown page again.
    void reload();
    // Starts the export of the filtered rows; false while one is under way.
    bool exportCsv();

    const JournalRows& rowSource() const { return *m_rows; }
    PaginatedDataTable* table() const { return m_table; }
    JournalExport& exporter() const { return *m_export; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* exportResult() const { return m_result; }

Q_SIGNALS:
    // An export ended: with its file's path, or with an empty path when it failed.
    void exportEnded(const QString& path);

private:
    void _onFilterChanged();
    void _onPageChanged(int firstRowIndex);

    AppContext& m_context;
    FormState* m_form;
    FormTextField* m_plate;
    FormDateField* m_from;
    FormDateField* m_to;
    Button* m_exportButton;
    QProgressBar* m_progress;
    QLabel* m_result;
    PaginatedDataTable* m_table;
    std::shared_ptr<const JournalRows> m_rows;
    std::unique_ptr<JournalExport> m_export;
    int m_firstRowIndex = 0;
};
