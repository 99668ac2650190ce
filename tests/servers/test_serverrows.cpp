// The bars and buttons of the server rows: real widgets for the rows on
// screen only, each always showing and acting for the row under it.
#include "serverlistxml.h"
#include "serverrecord.h"
#include "serverrows.h"
#include "servertree.h"

#include <QComboBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Where the row buttons' clicks go, as the main window's slot would.
class ClickSink : public QObject {
    Q_OBJECT
public:
    // Collects the row each click resolved to, in click order, so a test can check that one click
    // gave exactly one row.
    QList<QTreeWidgetItem*> rows;
public slots:
    // sender() is the clicked button; RowOfButton turns it into the row the button stands for at
    // the moment of the click.
    void OnConnectBtn() { rows << RowOfButton(sender()); }
};

} // namespace

// Each test gets a fresh tree, country box, click sink and ServerRows from init(), torn down again
// in cleanup().
class TestServerRows : public QObject {
    Q_OBJECT

private:
    QTreeWidget* tree_ = nullptr;
    QComboBox* box_ = nullptr;
    ServerRows* rows_ = nullptr;
    ClickSink* sink_ = nullptr;

    // Indexes the current top-level order, so after sortItems the same index names a different
    // item.
    QTreeWidgetItem* Row(int i) const { return tree_->topLevelItem(i); }

    void Fill(int count)
    {
        // Rebuilds the tree from `count` numbered Canada servers, then lets pending events run so
        // the rows' widgets are in place before any check.
        ServerTreeBuilder(tree_, box_).Rebuild(NumberedServers("Canada", count));
        QCoreApplication::processEvents();
    }

    QList<QTreeWidgetItem*> RowsOnScreen() const
    {
        QList<QTreeWidgetItem*> rows;
        const QRect area = tree_->viewport()->rect();
        // Starts from the item under the viewport's top-left corner and walks down. An empty tree
        // gives a null item and so an empty list.
        for (QTreeWidgetItem* row = tree_->itemAt(QPoint(1, 0)); row; row = tree_->itemBelow(row)) {
            // intersects() holds for any overlap, so a partly visible last row counts as on
            // screen.
            if (!tree_->visualItemRect(row).intersects(area))
                break;
            rows << row;
        }
        return rows;
    }

    QRect Cell(QTreeWidgetItem* row, int column) const
    {
        const QRect rect = tree_->visualItemRect(row);
        // Takes the section's position and width from the header, which follow moved and resized
        // sections, and the height from the row itself.
        return QRect(tree_->header()->sectionViewportPosition(column), rect.top(), tree_->header()->sectionSize(column),
            rect.height());
    }

    // Every row on screen has its own bar and button, placed over its cells
    // and showing its record; returns how many rows were checked.
    int CheckRowsOnScreen() const
    {
        int checked = 0;
        for (QTreeWidgetItem* row : RowsOnScreen()) {
            const ServerRecord* record = RecordOf(row);
            QProgressBar* bar = rows_->BarOf(row);
            QPushButton* button = rows_->ButtonOf(row);
            // Returns -1 at the first failure so the caller's QCOMPARE against the row count
            // fails, after a warning naming the row by its column 1 text.
            if (!bar || !button || !bar->isVisible() || !button->isVisible()) {
                qWarning() << "no widgets on screen for" << row->text(1);
                return -1;
            }
            // Columns 2 and 3 are "Signal Strength" and "Connect"; the bar and the button must
            // cover exactly those cells.
            if (bar->geometry() != Cell(row, 2) || button->geometry() != Cell(row, 3)) {
                qWarning() << "widgets misplaced for" << row->text(1);
                return -1;
            }
            // Catches a reused widget that is still tied to an earlier row, or that still shows an
            // earlier row's range or value.
            if (RowOfButton(button) != row || bar->minimum() != record->barMinimum
                || bar->maximum() != record->barMaximum || bar->value() != record->barValue) {
                qWarning() << "widgets of another row over" << row->text(1);
                return -1;
            }
            // A connected record expects the disconnect look, any other record the connect look.
            const QString sheet = record->isConnected ? DisconnectButtonSheet() : ConnectButtonSheet();
            if (button->styleSheet() != sheet) {
                qWarning() << "wrong button look for" << row->text(1);
                return -1;
            }
            ++checked;
        }
        return checked;
    }

    QList<QProgressBar*> ShownBars() const
    {
        QList<QProgressBar*> shown;
        // Only visible bars count, since a bar can stay a child of the viewport without being
        // shown.
        for (QProgressBar* bar : tree_->viewport()->findChildren<QProgressBar*>()) {
            if (bar->isVisible())
                shown << bar;
        }
        return shown;
    }

private slots:
    void init()
    {
        tree_ = new QTreeWidget;
        // A header of its own, as the window uses, so the column widths set by ConfigureServerTree
        // apply.
        tree_->setHeader(new QHeaderView(Qt::Horizontal, tree_));
        ConfigureServerTree(tree_, false);
        box_ = new QComboBox;
        sink_ = new ClickSink;
        rows_ = new ServerRows(tree_, sink_, SLOT(OnConnectBtn()));
        tree_->resize(700, 400);
        tree_->show();
        // Waits until the tree is really on screen; before that isVisible() and the row geometry
        // would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(tree_));
    }

    void cleanup()
    {
        // Deleting the tree also deletes the bars and buttons that are children of its viewport.
        delete tree_;
        delete box_;
        delete sink_;
    }

    void onlyRowsOnScreenHaveWidgets()
    {
        Fill(10000);
        const int onScreen = RowsOnScreen().size();
        // With a 400-pixel view more than five rows must fit, or the test would prove little.
        QVERIFY(onScreen > 5);
        QCOMPARE(CheckRowsOnScreen(), onScreen);
        QCOMPARE(ShownBars().size(), onScreen);
        // All buttons are counted, hidden or not: there is one per row on screen and none spare.
        QCOMPARE(tree_->viewport()->findChildren<QPushButton*>().size(), onScreen);
        // Rows far below the view have no widgets at all.
        QVERIFY(!rows_->BarOf(Row(9999)));
        QVERIFY(!rows_->ButtonOf(Row(5000)));

        // A taller view binds more rows; a shorter one hides the rest.
        tree_->resize(700, 800);
        QCoreApplication::processEvents();
        QVERIFY(RowsOnScreen().size() > onScreen);
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        tree_->resize(700, 200);
        QCoreApplication::processEvents();
        // After shrinking, rows that left the view must no longer show a bar.
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        QCOMPARE(ShownBars().size(), RowsOnScreen().size());
    }

    void scrollingThroughTheListReusesTheWidgets()
    {
        Fill(3000);
        const int onScreen = RowsOnScreen().size();
        QScrollBar* scroll = tree_->verticalScrollBar();
        // Steps by half a page, at least 1, so every step keeps some rows and brings in new ones;
        // a pageStep of 12 gives steps of 6.
        for (int value = 0; value <= scroll->maximum(); value += qMax(1, scroll->pageStep() / 2)) {
            scroll->setValue(value);
            QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        }
        // The stepping can stop short of the maximum, so the very bottom is set on its own; there
        // the last row, 2999, must have a bar.
        scroll->setValue(scroll->maximum());
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        QVERIFY(rows_->BarOf(Row(2999)));
        // Scrolling may leave a partial row at both ends, so at most one more bar than the first
        // screen needed.
        QVERIFY(tree_->viewport()->findChildren<QProgressBar*>().size() <= onScreen + 1);
    }

    void barOfRowOffScreen()
    {
        Fill(10000);
        QTreeWidgetItem* far = Row(8999);
        QVERIFY(!rows_->BarOf(far));
        // With no bar for the row, the values still go into its record.
        rows_->SetBar(far, 0, 3000, 2500);
        QCOMPARE(RecordOf(far)->barValue, 2500);

        // Scrolling the row into view gives it a bar that takes the range and value stored in the
        // record.
        tree_->scrollToItem(far);
        QProgressBar* bar = rows_->BarOf(far);
        QVERIFY(bar);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 3000);
        QCOMPARE(bar->value(), 2500);

        // On screen the bar follows at once; values stay inside the range.
        rows_->SetBar(far, 0, 100, 69);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 69);
        // 150 is above the maximum of 100, so both the bar and the record end up at 100.
        rows_->SetBar(far, 0, 100, 150);
        QCOMPARE(bar->value(), 100);
        QCOMPARE(RecordOf(far)->barValue, 100);
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
    }

    void sortingKeepsEachRowsBarAndButton()
    {
        Fill(400);
        for (int i = 0; i < 400; ++i)
            rows_->SetBar(Row(i), 0, 3000, 2200 + i);
        QTreeWidgetItem* used = Row(3);
        rows_->SetConnectedLook(used, true);
        QCOMPARE(rows_->ButtonOf(used)->styleSheet(), DisconnectButtonSheet());

        tree_->sortItems(1, Qt::DescendingOrder);
        // Descending by column 1 puts the last numbered server first; row 3 moves near the bottom,
        // off screen, so it has no button.
        QCOMPARE(Row(0)->text(1), QStringLiteral("Canada,City00399,10.0.1.143"));
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        QVERIFY(!rows_->ButtonOf(used));

        tree_->sortItems(1, Qt::AscendingOrder);
        // Sorting back restores row 3, and its look and value 2203 come back from its record.
        QCOMPARE(Row(3), used);
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        QCOMPARE(rows_->ButtonOf(used)->styleSheet(), DisconnectButtonSheet());
        QCOMPARE(rows_->BarOf(used)->value(), 2203);
        rows_->SetConnectedLook(used, false);
        // Clearing the connected look changes both the button and the record.
        QCOMPARE(rows_->ButtonOf(used)->styleSheet(), ConnectButtonSheet());
        QVERIFY(!RecordOf(used)->isConnected);
    }

    void clickReachesItsOwnRow_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("sorted");
        QTest::newRow("first") << 0 << false;
        QTest::newRow("9000th") << 8999 << false;
        // A far row after a sort, so its index no longer matches the order the rows were built in.
        QTest::newRow("9000th after a sort") << 8999 << true;
    }

    void clickReachesItsOwnRow()
    {
        QFETCH(int, index);
        QFETCH(bool, sorted);
        Fill(10000);
        if (sorted) {
            tree_->sortItems(1, Qt::DescendingOrder);
            QCoreApplication::processEvents();
        }
        QTreeWidgetItem* row = Row(index);
        tree_->scrollToItem(row);
        QCoreApplication::processEvents();

        // The button the user sees over the row's "Connect" cell.
        auto* button = qobject_cast<QPushButton*>(tree_->viewport()->childAt(Cell(row, 3).center()));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(sink_->rows, QList<QTreeWidgetItem*> { row });
    }

    void removedRowsLetGoOfTheirWidgets()
    {
        Fill(50);
        QTreeWidgetItem* second = Row(1);
        QPushButton* button = rows_->ButtonOf(second);
        QVERIFY(button);
        delete second;
        // The deleted row's button must not point at it any more.
        QVERIFY(RowOfButton(button) != second);
        QCoreApplication::processEvents();
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());

        // takeTopLevelItem removes the row without deleting it; no button may still point at it.
        QTreeWidgetItem* taken = tree_->takeTopLevelItem(0);
        QCoreApplication::processEvents();
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        for (QPushButton* each : tree_->viewport()->findChildren<QPushButton*>())
            QVERIFY(RowOfButton(each) != taken);
        delete taken;

        tree_->clear();
        for (QPushButton* each : tree_->viewport()->findChildren<QPushButton*>()) {
            // Right after clear() and before any event runs, every button is unbound and hidden;
            // the bars only have to be hidden once events have run.
            QCOMPARE(RowOfButton(each), nullptr);
            QVERIFY(!each->isVisible());
        }
        QCoreApplication::processEvents();
        QVERIFY(ShownBars().isEmpty());
    }

    void rowsWithoutRecordGetNoWidgets()
    {
        Fill(3);
        // A row with no record, inserted between the first and second built rows.
        QTreeWidgetItem* plain = new QTreeWidgetItem(QStringList { "x", "plain row" });
        tree_->insertTopLevelItem(1, plain);
        QCoreApplication::processEvents();
        QVERIFY(!rows_->BarOf(plain));
        QVERIFY(!rows_->ButtonOf(plain));
        QCOMPARE(tree_->viewport()->childAt(Cell(plain, 3).center()), nullptr);
        // Only the three rows with records have bars.
        QCOMPARE(ShownBars().size(), 3);
        // Indexes 0, 2 and 3 are the built rows around the plain row at 1.
        for (int i : { 0, 2, 3 })
            QCOMPARE(RowOfButton(tree_->viewport()->childAt(Cell(Row(i), 3).center())), Row(i));
        // Setting a bar or a look on a row with no record creates nothing.
        rows_->SetBar(plain, 0, 10, 5);
        rows_->SetConnectedLook(plain, true);
        QVERIFY(!rows_->BarOf(plain));
    }

    void hiddenColumnHidesItsWidgets()
    {
        Fill(5);
        // Hiding the Connect column hides only the buttons; the bars stay.
        tree_->setColumnHidden(3, true);
        QCoreApplication::processEvents();
        QVERIFY(!rows_->ButtonOf(Row(0))->isVisible());
        QVERIFY(rows_->BarOf(Row(0))->isVisible());
        tree_->setColumnHidden(3, false);
        QCoreApplication::processEvents();
        QCOMPARE(CheckRowsOnScreen(), 5);
    }

    void widgetsFollowColumnResizes()
    {
        Fill(20);
        tree_->setColumnWidth(1, 150);
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
        // Moves Connect to the first visual place; Cell follows the section, so the buttons must
        // follow it too.
        tree_->header()->moveSection(3, 0);
        QCOMPARE(CheckRowsOnScreen(), RowsOnScreen().size());
    }
};

QTEST_MAIN(TestServerRows)
#include "test_serverrows.moc"
