#pragma once

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

// The paginated data table's footer: the rows-per-page chooser, the range of rows shown with the total
// ("1–30 of about 50") and the previous and next page buttons. It shows what it is told and reports what
// the operator asks for; the table decides.
class DataTableFooter final : public QWidget {
    Q_OBJECT

public:
    explicit DataTableFooter(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(DataTableFooter)

    void setRowsPerPageChoices(const QList<int>& choices);
    QList<int> rowsPerPageChoices() const;

    // The page on view: its size, the range text, and whether there is a page before and after it.
    void showPage(int rowsPerPage, const QString& rangeText, bool canGoBack, bool canGoOn);
    QString rangeText() const;

Q_SIGNALS:
    void rowsPerPageChosen(int rowsPerPage);
    void previousPageRequested();
    void nextPageRequested();

private:
    QComboBox* m_rowsPerPageBox;
    QLabel* m_rangeLabel;
    QToolButton* m_previousButton;
    QToolButton* m_nextButton;
};
