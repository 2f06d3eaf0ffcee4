/*
 * Drives a paged table widget from outside and checks which rows it shows, asks for, measures and
 * reports. A scripted row source stands behind the table: each test sets its count, its exact or
 * approximate flag and the index range that has rows, hands it over with setSource, then pages or
 * resizes. Results are read back through the table's accessors, its signals, its named child
 * widgets and the source's own record of requests. The source builds rows during setSource and
 * paging, so its fields are set before it is handed over. The slots ending in _data supply the
 * rows of the test of the same name.
 */
#include "widgets/busy_spinner.h"
#include "widgets/paginated_data_table.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <set>

namespace {

// A source that has rows for the indexes in [firstWithRow, endWithRow) and records which indexes it
// was asked for. Each row's cells read "r<index>c<column>".
class ScriptedSource final : public DataTableSource {
public:
    int count = 50;
    bool approximate = true;
    int selected = 0;
    int firstWithRow = 0;
    // Equal to firstWithRow by default, which makes the range empty: a source that has fetched
    // nothing yet.
    int endWithRow = 0;
    int linesInFirstCell = 1;
    // Mutable because getRow is const. A multiset keeps repeats, so asking twice for index 0
    // counts as two and a rebuilt row can be told from a kept one.
    mutable std::multiset<int> asked;

    int rowCount() const override { return count; }
    bool isRowCountApproximate() const override { return approximate; }
    int selectedRowCount() const override { return selected; }
    std::optional<DataTableRow> getRow(int index) const override {
        // Recorded before the range check, so a request answered with no row counts as well.
        asked.insert(index);
        if (index < firstWithRow || index >= endWithRow)
            return std::nullopt;
        DataTableRow row;
        QStringList firstLines;
        for (int line = 0; line < linesInFirstCell; ++line)
            firstLines << QStringLiteral("r%1c0").arg(index);
        // The first cell repeats its text once for each line and asks for a box 100 wide; the
        // column and row height tests rely on that number. The other cells pass 0 and are sized by
        // their text.
        row.cells.push_back({firstLines, 100});
        for (int column = 1; column < kColumns; ++column)
            row.cells.push_back({{QStringLiteral("r%1c%2").arg(index).arg(column)}, 0});
        return row;
    }

    static constexpr int kColumns = 3;
};

// Returns a shared pointer so that a test can keep its own handle, set further fields before
// setSource and read the requests afterwards.
std::shared_ptr<ScriptedSource> makeSource(int count, bool approximate, int firstWithRow, int endWithRow) {
    auto source = std::make_shared<ScriptedSource>();
    source->count = count;
    source->approximate = approximate;
    source->firstWithRow = firstWithRow;
    source->endWithRow = endWithRow;
    return source;
}

// As many columns as ScriptedSource::kColumns. The middle heading is longer than any cell text
// below it, so that one column's width comes from its heading.
QList<DataTableColumn> threeColumns() {
    return {{QStringLiteral("#")}, {QStringLiteral("A rather long heading text")}, {QStringLiteral("C")}};
}

} // namespace

class TestPaginatedDataTable final : public QObject {
    Q_OBJECT

private:
    // Made anew by init for each test function and each of its data rows, so no page position or
    // page size carries over.
    std::unique_ptr<PaginatedDataTable> m_table;

    // Finds the button by object name, which makes the names "previousPage" and "nextPage" part of
    // what the widget must keep.
    QToolButton* button(const char* name) const { return m_table->findChild<QToolButton*>(QString::fromLatin1(name)); }
    QComboBox* rowsPerPageBox() const { return m_table->findChild<QComboBox*>(QStringLiteral("rowsPerPage")); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The expected values below
    // count on the 30 rows per page set here, unless a test changes it.
    void init() {
        m_table = std::make_unique<PaginatedDataTable>();
        m_table->setTitle(QStringLiteral("Receipts"));
        m_table->setColumns(threeColumns());
        m_table->setRowsPerPageChoices({30, 50, 100});
        m_table->setRowsPerPage(30);
    }
    void cleanup() { m_table.reset(); }

    void rangeAndButtons_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("approximate");
        QTest::addColumn<int>("rowsPerPage");
        QTest::addColumn<int>("firstRowIndex");
        QTest::addColumn<QString>("range");
        QTest::addColumn<bool>("previousEnabled");
        QTest::addColumn<bool>("nextEnabled");

        // With an approximate count the next button stays enabled, because more rows may exist
        // than estimated.
        QTest::newRow("about, first page") << 50 << true << 30 << 0 << "1–30 of about 50" << false << true;
        QTest::newRow("about, page reaching the estimate")
            << 50 << true << 30 << 30 << "31–50 of about 50" << true << true;
        // The page starts at 60, beyond the estimate of 50, so the range is not cut to the
        // estimate: it reads 61–90, not an end below its start.
        QTest::newRow("about, page past the estimate") << 50 << true << 30 << 60 << "61–90 of about 50" << true << true;
        QTest::newRow("exact, first of several") << 95 << false << 30 << 0 << "1–30 of 95" << false << true;
        QTest::newRow("exact, middle page") << 95 << false << 30 << 30 << "31–60 of 95" << true << true;
        // 90 + 30 would be 120; the exact count cuts the range to 95 and no further page is left.
        QTest::newRow("exact, partial last page") << 95 << false << 30 << 90 << "91–95 of 95" << true << false;
        // The boundary case: 30 + 30 equals the count exactly, so there is no next page. With 31
        // rows, two cases down, a single extra row is enough for one.
        QTest::newRow("exact, full last page") << 60 << false << 30 << 30 << "31–60 of 60" << true << false;
        QTest::newRow("exact, one short page") << 12 << false << 30 << 0 << "1–12 of 12" << false << false;
        QTest::newRow("exact, one row past a page") << 31 << false << 30 << 0 << "1–30 of 31" << false << true;
        // An empty table starts its range at 0 rather than at the usual first index plus one.
        QTest::newRow("exact, empty") << 0 << false << 30 << 0 << "0–0 of 0" << false << false;
        QTest::newRow("exact, 50 per page") << 120 << false << 50 << 100 << "101–120 of 120" << true << false;
        QTest::newRow("exact, 100 per page") << 250 << false << 100 << 100 << "101–200 of 250" << true << true;
    }

    void rangeAndButtons() {
        QFETCH(int, count);
        QFETCH(bool, approximate);
        QFETCH(int, rowsPerPage);
        QFETCH(int, firstRowIndex);
        QFETCH(QString, range);
        QFETCH(bool, previousEnabled);
        QFETCH(bool, nextEnabled);

        // The page size goes first: changing it returns the table to row 0, which would undo an
        // earlier pageTo.
        m_table->setRowsPerPage(rowsPerPage);
        m_table->setSource(makeSource(count, approximate, 0, count));
        m_table->pageTo(firstRowIndex);

        QCOMPARE(m_table->firstRowIndex(), firstRowIndex);
        QCOMPARE(m_table->rangeText(), range);
        // Reads the label through its "text" property, so the test does not depend on the label's
        // class.
        QCOMPARE(m_table->findChild<QWidget*>(QStringLiteral("pageRange"))->property("text").toString(), range);
        QCOMPARE(button("previousPage")->isEnabled(), previousEnabled);
        QCOMPARE(button("nextPage")->isEnabled(), nextEnabled);
    }

    // 65 rows at 30 per page give pages starting at 0, 30 and 60. Six clicks are made, but the
    // third "next" and the third "previous" meet a disabled button, which leaves four page
    // changes.
    void pagingButtonsMoveByAPageAndReportTheFirstRow() {
        m_table->setSource(makeSource(65, false, 0, 65));
        QSignalSpy pages(m_table.get(), &PaginatedDataTable::pageChanged);
        QSignalSpy sizes(m_table.get(), &PaginatedDataTable::rowsPerPageChanged);

        QTest::mouseClick(button("nextPage"), Qt::LeftButton);
        QTest::mouseClick(button("nextPage"), Qt::LeftButton);
        QCOMPARE(m_table->firstRowIndex(), 60);
        // shownRow takes a position on the page, not a source index: position 0 here is source row
        // 60.
        QCOMPARE(m_table->shownRow(0)->cells[1].lines, QStringList{QStringLiteral("r60c1")});
        QVERIFY(!button("nextPage")->isEnabled());
        // A disabled button does nothing.
        QTest::mouseClick(button("nextPage"), Qt::LeftButton);
        QTest::mouseClick(button("previousPage"), Qt::LeftButton);
        QTest::mouseClick(button("previousPage"), Qt::LeftButton);
        QTest::mouseClick(button("previousPage"), Qt::LeftButton);

        QCOMPARE(pages.size(), 4);
        QCOMPARE(pages.at(0).at(0).toInt(), 30);
        QCOMPARE(pages.at(1).at(0).toInt(), 60);
        QCOMPARE(pages.at(2).at(0).toInt(), 30);
        QCOMPARE(pages.at(3).at(0).toInt(), 0);
        QCOMPARE(sizes.size(), 0);

        // Paging to a row lands on the start of its page; staying on the same page reports nothing.
        m_table->pageTo(45);
        // Row 45 lies in the page of rows 30 to 59, so the table settles on 30. Row 59 is in that
        // same page, which is why the signal count stays at five.
        QCOMPARE(m_table->firstRowIndex(), 30);
        m_table->pageTo(59);
        QCOMPARE(pages.size(), 5);
        QCOMPARE(pages.last().at(0).toInt(), 30);
    }

    void rowsProgressAndBlanks_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("approximate");
        QTest::addColumn<int>("firstRowIndex");
        QTest::addColumn<int>("firstWithRow");
        QTest::addColumn<int>("endWithRow");
        // One letter per shown row: d data, p progress, b blank; 30 rows per page.
        QTest::addColumn<QString>("kinds");

        const auto repeat = [](char kind, int times) { return QString(times, QLatin1Char(kind)); };
        // Only the first missing row shows progress; the missing rows after it are blank.
        QTest::newRow("nothing fetched yet") << 50 << true << 0 << 0 << 0 << "p" + repeat('b', 29);
        QTest::newRow("twelve rows") << 50 << true << 0 << 0 << 12 << repeat('d', 12) + "p" + repeat('b', 17);
        QTest::newRow("a full page") << 50 << true << 0 << 0 << 40 << repeat('d', 30);
        // Index 12 is past the exact count, so nothing is awaited and no progress row appears.
        // With an exact count of 20, in the next case, indexes 12 to 19 are still to come and it
        // does.
        QTest::newRow("exact count ends the rows") << 12 << false << 0 << 0 << 12 << repeat('d', 12) + repeat('b', 18);
        QTest::newRow("exact count, rows still missing")
            << 20 << false << 0 << 0 << 12 << repeat('d', 12) + "p" + repeat('b', 17);
        QTest::newRow("exact empty") << 0 << false << 0 << 0 << 0 << repeat('b', 30);
        QTest::newRow("second page") << 50 << true << 30 << 30 << 42 << repeat('d', 12) + "p" + repeat('b', 17);
        QTest::newRow("second page, source holds only the first")
            << 50 << true << 30 << 0 << 30 << "p" + repeat('b', 29);
        // Rows exist for indexes 2 to 4 only. Index 0 is the first one missing and takes the
        // progress mark, index 1 is blank, then come three data rows and 25 blanks, 30 in all.
        QTest::newRow("a gap before rows") << 50 << true << 0 << 2 << 5 << "pbddd" + repeat('b', 25);
    }

    void rowsProgressAndBlanks() {
        QFETCH(int, count);
        QFETCH(bool, approximate);
        QFETCH(int, firstRowIndex);
        QFETCH(int, firstWithRow);
        QFETCH(int, endWithRow);
        QFETCH(QString, kinds);

        // Paging comes before the source here, so the table must accept a page while it has no
        // source and hold it when one is set.
        m_table->pageTo(firstRowIndex);
        m_table->setSource(makeSource(count, approximate, firstWithRow, endWithRow));

        QString shown;
        for (int position = 0; position < m_table->shownRowCount(); ++position) {
            switch (m_table->shownRowKind(position)) {
            case PaginatedDataTable::RowKind::data:
                shown += QLatin1Char('d');
                // The cell text carries the source index, which proves that position and page
                // start add up: position 3 on the page at 30 must read "r33c2".
                QCOMPARE(m_table->shownRow(position)->cells[2].lines.first(),
                         QStringLiteral("r%1c2").arg(firstRowIndex + position));
                break;
            case PaginatedDataTable::RowKind::progress:
                shown += QLatin1Char('p');
                break;
            case PaginatedDataTable::RowKind::blank:
                shown += QLatin1Char('b');
                break;
            }
        }
        // Comparing the whole string checks the number of shown rows too, since each row adds one
        // letter.
        QCOMPARE(shown, kinds);
    }

    void rowsPerPageChoiceStartsAgainAtTheFirstRow() {
        QComboBox* box = rowsPerPageBox();
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(0), QStringLiteral("30"));
        QCOMPARE(box->itemText(1), QStringLiteral("50"));
        QCOMPARE(box->itemText(2), QStringLiteral("100"));
        QCOMPARE(box->currentText(), QStringLiteral("30"));

        // Rows exist up to index 199, well past the estimate of 50, so that larger pages can be
        // filled.
        m_table->setSource(makeSource(50, true, 0, 200));
        m_table->pageTo(30);
        QSignalSpy pages(m_table.get(), &PaginatedDataTable::pageChanged);
        QSignalSpy sizes(m_table.get(), &PaginatedDataTable::rowsPerPageChanged);

        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(sizes.size(), 1);
        QCOMPARE(sizes.at(0).at(0).toInt(), 50);
        // The table goes from row 30 back to 0 without a pageChanged; whoever follows the position
        // must take rowsPerPageChanged as a return to the first row.
        QCOMPARE(pages.size(), 0);
        QCOMPARE(m_table->rowsPerPage(), 50);
        QCOMPARE(m_table->firstRowIndex(), 0);
        QCOMPARE(m_table->shownRowCount(), 50);
        QCOMPARE(m_table->shownRowKind(49), PaginatedDataTable::RowKind::data);
        QCOMPARE(m_table->rangeText(), QStringLiteral("1–50 of about 50"));

        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(m_table->rowsPerPage(), 100);
        QCOMPARE(m_table->shownRowCount(), 100);
        // The range text stops at the estimate although the page has 100 rows.
        QCOMPARE(m_table->rangeText(), QStringLiteral("1–50 of about 50"));
        // Choosing the page size already in use changes nothing.
        m_table->setRowsPerPage(100);
        QCOMPARE(sizes.size(), 2);
        QCOMPARE(pages.size(), 0);
    }

    void rowsAreBuiltOnDemandAndKeptUntilTheSourceChanges() {
        auto source = makeSource(40, false, 0, 40);
        m_table->setSource(source);
        // setSource asks for the current page at once, without waiting for the table to be shown.
        QCOMPARE(source->asked.size(), size_t(30));
        QCOMPARE(*source->asked.begin(), 0);
        QCOMPARE(*source->asked.rbegin(), 29);

        // The exact count ends the asking at index 39.
        m_table->pageTo(30);
        QCOMPARE(source->asked.size(), size_t(40));
        QCOMPARE(*source->asked.rbegin(), 39);

        // Back on the first page nothing is built again.
        m_table->pageTo(0);
        QCOMPARE(source->asked.size(), size_t(40));

        m_table->refresh();
        // A refresh drops the kept rows but rebuilds only the page in view: 40 + 30 = 70, so index
        // 0 has now been asked for twice.
        QCOMPARE(source->asked.size(), size_t(70));
        QCOMPARE(source->asked.count(0), size_t(2));

        auto replacement = makeSource(40, false, 0, 40);
        m_table->setSource(replacement);
        QCOMPARE(replacement->asked.size(), size_t(30));
        // The replaced source gets no further requests.
        QCOMPARE(source->asked.size(), size_t(70));
    }

    void rowHeightsHoldBetweenTheBounds_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 1;
        QTest::newRow("four lines") << 4;
        QTest::newRow("twenty lines") << 20;
    }

    void rowHeightsHoldBetweenTheBounds() {
        QFETCH(int, lines);
        // Only index 0 has a row, which makes position 1 the progress row and position 2 a blank
        // one for the checks at the end.
        auto source = makeSource(50, true, 0, 1);
        // Set before setSource, because the row is built there and then kept.
        source->linesInFirstCell = lines;
        m_table->setSource(source);

        const QRect row = m_table->cellRect(0, 0);
        QFont dataFont = m_table->font();
        dataFont.setPixelSize(14);
        // Measures one line with the pixel size and box width the table is expected to use for the
        // first cell. A change to either in the widget needs the same change here.
        const int lineHeight = QFontMetrics(dataFont)
                                   .boundingRect(QRect(0, 0, 100, 1000), Qt::TextWordWrap, QStringLiteral("r0c0"))
                                   .height();
        QCOMPARE(row.top(), PaginatedDataTable::headingRowHeight);
        QCOMPARE(row.height(), std::clamp(lines * lineHeight, PaginatedDataTable::dataRowMinHeight,
                                          PaginatedDataTable::dataRowMaxHeight));
        // Progress and blank rows keep the least height.
        QCOMPARE(m_table->cellRect(1, 0).top(), row.bottom() + 1);
        QCOMPARE(m_table->cellRect(1, 0).height(), PaginatedDataTable::dataRowMinHeight);
        QCOMPARE(m_table->cellRect(2, 0).height(), PaginatedDataTable::dataRowMinHeight);
    }

    void columnsKeepMarginsAndSpacing() {
        m_table->setSource(makeSource(50, true, 0, 30));
        const QRect first = m_table->cellRect(0, 0);
        const QRect second = m_table->cellRect(0, 1);
        const QRect third = m_table->cellRect(0, 2);
        QCOMPARE(first.left(), PaginatedDataTable::horizontalMargin);
        // The first cell's box sets its column's width; a heading wider than every cell sets the second's.
        QCOMPARE(first.width(), 100);
        // The heading must have won: the column is wider than its longest cell text.
        QVERIFY(second.width() > QFontMetrics(m_table->font()).horizontalAdvance(QStringLiteral("r29c1")));
        // QRect::right() is left + width - 1, so the + 1 gives the first pixel after the cell.
        QCOMPARE(second.left(), first.right() + 1 + PaginatedDataTable::columnSpacing);
        QCOMPARE(third.left(), second.right() + 1 + PaginatedDataTable::columnSpacing);
        // Row -1 stands for the heading row, which shares its columns' left edges and widths with
        // the data.
        QCOMPARE(m_table->cellRect(-1, 2), QRect(third.left(), 0, third.width(), PaginatedDataTable::headingRowHeight));
        auto* body = m_table->findChild<QWidget*>(QStringLiteral("tableBody"));
        QCOMPARE(body->minimumWidth(), third.right() + 1 + PaginatedDataTable::horizontalMargin);
        QCOMPARE(body->minimumHeight(),
                 PaginatedDataTable::headingRowHeight + 30 * PaginatedDataTable::dataRowMinHeight);
    }

    void scrollsSidewaysOnlyWhenTheColumnsAreWider() {
        QList<DataTableColumn> wide;
        for (int column = 0; column < 18; ++column)
            wide.append({QStringLiteral("Heading number %1").arg(column)});
        // The source still gives three cells per row, so the columns after the third have only
        // their headings.
        m_table->setColumns(wide);
        m_table->setSource(makeSource(50, true, 0, 30));
        auto* scroll = m_table->findChild<QScrollArea*>(QStringLiteral("tableScroll"));
        const int contentWidth = scroll->widget()->minimumWidth();

        m_table->resize(contentWidth / 2, 900);
        m_table->show();
        // The scroll bar's visibility and the laid-out sizes mean something only once the window
        // is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_table.get()));
        QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
        QVERIFY(scroll->horizontalScrollBar()->isVisible());
        // The area grows by the bar's height, so the bar does not cover the last row.
        QCOMPARE(scroll->height(),
                 scroll->widget()->minimumHeight() + scroll->horizontalScrollBar()->sizeHint().height());

        m_table->resize(contentWidth + 100, 900);
        // Retried, since the layout may settle only after further events are handled.
        QTRY_COMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        QTRY_COMPARE(scroll->height(), scroll->widget()->minimumHeight());
    }

    void progressMarksAnimateOnlyWhileShown() {
        // Looked up afresh on each call: the marks come and go with the source, and a kept pointer
        // could dangle.
        const auto marks = [this] { return m_table->findChildren<BusySpinner*>(); };
        // True for an empty list as well, so it proves something only after the number of marks
        // has been checked.
        const auto allAnimating = [&marks] {
            const QList<BusySpinner*> spinners = marks();
            return std::all_of(spinners.begin(), spinners.end(), [](BusySpinner* mark) { return mark->isAnimating(); });
        };
        QList<DataTableColumn> columns = threeColumns();
        columns[2].numeric = true;
        m_table->setColumns(columns);

        m_table->setSource(makeSource(50, true, 0, 0));
        // One mark per column that is not numeric, in the progress row.
        QCOMPARE(marks().size(), 2);
        QCOMPARE(marks().at(0)->geometry().left(), m_table->cellRect(0, 0).left());
        QCOMPARE(marks().at(1)->geometry().left(), m_table->cellRect(0, 1).left());
        QVERIFY(m_table->cellRect(0, 0).contains(marks().at(0)->geometry()));
        // The clock is shared by the spinners, hence the static call. A table not yet shown must
        // not set it going.
        QVERIFY(!BusySpinner::clockRunning());

        m_table->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_table.get()));
        QTRY_VERIFY(allAnimating());
        QVERIFY(BusySpinner::clockRunning());

        // The progress row moves down when rows come; it goes when the page is full.
        m_table->setSource(makeSource(50, true, 0, 10));
        QCOMPARE(marks().size(), 2);
        // Rows 0 to 9 have data, so the progress row sits at position 10.
        QVERIFY(m_table->cellRect(10, 0).contains(marks().at(0)->geometry()));
        m_table->setSource(makeSource(50, true, 0, 30));
        // Checked with no return to the event loop: the marks must have left the table when
        // setSource returns, so a deferred delete that kept them as children would fail here.
        QVERIFY(marks().isEmpty());
        QVERIFY(!BusySpinner::clockRunning());

        m_table->setSource(makeSource(50, true, 0, 0));
        QTRY_VERIFY(BusySpinner::clockRunning());
        m_table->hide();
        // Hiding the table must stop the clock at once, though the progress row is still there.
        QVERIFY(!BusySpinner::clockRunning());
    }

    void selectedRowsReplaceTheTitle_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("title");
        QTest::newRow("none") << 0 << "Receipts";
        QTest::newRow("one") << 1 << "1 item selected";
        QTest::newRow("several") << 7 << "7 items selected";
    }

    void selectedRowsReplaceTheTitle() {
        QFETCH(int, selected);
        QFETCH(QString, title);
        auto source = makeSource(50, true, 0, 10);
        // Set before setSource, so that the count is in place when the table takes the source. A
        // count of 0 leaves the title from init, and 1 takes the singular wording.
        source->selected = selected;
        m_table->setSource(source);
        QCOMPARE(m_table->title(), title);
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPaginatedDataTable)
#include "test_paginated_data_table.moc"
