// CDragTreeWidget and its CSortHeaderView driven by synthesized events:
// drag and drop of URLs, the space bar, and mouse clicks on the header.
#include "dragtreewidget.h"
#include "redirectfixture.h"
#include "sortheaderview.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// A sentinel for rows without a check box, kept apart from the Qt::CheckState values 0, 1 and 2.
const int kNoCheckBox = -1;

// The events keep only a pointer to the MIME data, so the caller holds it in a unique_ptr that
// must outlive the event it is passed to.
std::unique_ptr<QMimeData> UrlData(const QList<QUrl>& urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Reads the rows in their current order, top to bottom, which is how the sort tests see the effect
// of a click.
QStringList ColumnTexts(const QTreeWidget& tree, int column)
{
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        texts.append(tree.topLevelItem(i)->text(column));
    return texts;
}

// The drag handlers called directly: the application itself only passes a
// move or drop to a widget that accepted the entry.
class ExposedTree : public CDragTreeWidget {
public:
    using CDragTreeWidget::dragEnterEvent;
    using CDragTreeWidget::dragMoveEvent;
    using CDragTreeWidget::dropEvent;
};

} // namespace

class TestDragTreeWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void construction();
    void dragEnter_data();
    void dragEnter();
    void dragMoveProposesCopy();
    void drop_data();
    void drop();
    void dropWithoutUrlsIsIgnored();
    void dragAndDropThroughTheApplication();
    void spaceTogglesSelectedRows_data();
    void spaceTogglesSelectedRows();
    void spaceWithoutSelectionDoesNothing();
    void otherKeysReachTheTree();
    void clickOnTitleSorts_data();
    void clickOnTitleSorts();
    void pressOnTitleStartsNothingOfTheHeader();
    void pressOnBoundaryResizes();
    void rowsKeepTheirWidgets();

private:
    // Builds a file URL inside dir_, whose entries initTestCase creates before any data function
    // runs.
    QUrl Local(const QString& name) const { return QUrl::fromLocalFile(dir_.filePath(name)); }
    // Three rows "b"/"2", "a"/"3", "c"/"1" in three 100-pixel columns, shown.
    std::unique_ptr<CDragTreeWidget> MakeSortableTree();

    // Holds a folder "x.xml" and the files "list.XML", "list.txt" and "a.xml", each containing
    // "<Array/>"; it is shared by every slot.
    QTemporaryDir dir_;
};

void TestDragTreeWidget::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A folder whose name ends in .xml lets the rows check that the tree looks at the entry itself
    // and not only at its name.
    QVERIFY(QDir(dir_.path()).mkdir("x.xml"));
    for (const char* name : { "list.XML", "list.txt", "a.xml" }) {
        QFile file(dir_.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<Array/>");
    }
}

// The tree installs CSortHeaderView as its header, and that header starts out descending with no
// indicator; Qt's own sorting stays off, so only the header's clicks reorder rows.
void TestDragTreeWidget::construction()
{
    CDragTreeWidget tree;
    auto* header = qobject_cast<CSortHeaderView*>(tree.header());
    QVERIFY(header);
    QCOMPARE(header->orientation(), Qt::Horizontal);
    QCOMPARE(header->sortOrder, Qt::DescendingOrder);
    QVERIFY(!header->isSortIndicatorShown());
    QVERIFY(!tree.isSortingEnabled());
    QVERIFY(tree.acceptDrops());
    QVERIFY(tree.showDropIndicator());
    QCOMPARE(tree.selectionMode(), QAbstractItemView::SingleSelection);
}

// Traced through the rows: one acceptable URL anywhere in the list is enough, whether it follows a
// text file or a folder; the extension is compared without case; a folder named .xml is refused;
// and a remote .xml URL is accepted.
void TestDragTreeWidget::dragEnter_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("folder named like a list") << QList<QUrl> { Local("x.xml") } << false;
    QTest::newRow("upper-case extension") << QList<QUrl> { Local("list.XML") } << true;
    QTest::newRow("text file") << QList<QUrl> { Local("list.txt") } << false;
    QTest::newRow("text file and list") << QList<QUrl> { Local("list.txt"), Local("a.xml") } << true;
    QTest::newRow("folder skipped, list after it") << QList<QUrl> { Local("x.xml"), Local("list.XML") } << true;
    QTest::newRow("remote list") << QList<QUrl> { QUrl("http://127.0.0.1/servers.xml") } << true;
    QTest::newRow("no URLs") << QList<QUrl>() << false;
}

void TestDragTreeWidget::dragEnter()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, accepted);
    ExposedTree tree;
    auto data = UrlData(urls);
    // Plain text is added so the data is not empty, yet a name in text without URLs must still be
    // refused.
    if (urls.isEmpty())
        data->setText(QStringLiteral("list.xml"));

    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    event.accept(); // the tree must decide either way
    tree.dragEnterEvent(&event);

    QCOMPARE(event.isAccepted(), accepted);
}

// The drag proposes a move and arrives ignored; the tree must accept it and turn the action into a
// copy.
void TestDragTreeWidget::dragMoveProposesCopy()
{
    ExposedTree tree;
    auto data = UrlData({ Local("a.xml") });
    QDragMoveEvent event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    event.setDropAction(Qt::MoveAction);
    event.ignore();

    tree.dragMoveEvent(&event);

    QVERIFY(event.isAccepted());
    QCOMPARE(event.dropAction(), Qt::CopyAction);
}

void TestDragTreeWidget::drop_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("text file and list, in drop order") << QList<QUrl> { Local("list.txt"), Local("a.xml") };
    QTest::newRow("list and text file, in drop order") << QList<QUrl> { Local("a.xml"), Local("list.txt") };
    // The entry test is not repeated on drop.
    QTest::newRow("folder is announced too") << QList<QUrl> { Local("x.xml") };
}

// itemEntered is overloaded on QTreeWidget, so it is spied with the SIGNAL string; a member
// pointer to it would be ambiguous, and the connect further down uses QOverload for the same
// reason.
void TestDragTreeWidget::drop()
{
    QFETCH(QList<QUrl>, urls);
    ExposedTree tree;
    QSignalSpy items(&tree, SIGNAL(itemEntered(QString)));
    QSignalSpy lists(&tree, &CDragTreeWidget::listEntered);
    auto data = UrlData(urls);

    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    tree.dropEvent(&event);

    QVERIFY(event.isAccepted());
    QStringList expected;
    for (const QUrl& url : urls)
        expected.append(url.toString());
    QVERIFY(expected.first().startsWith("file:///"));
    QCOMPARE(items.size(), urls.size());
    for (int i = 0; i < urls.size(); ++i)
        QCOMPARE(items.at(i).at(0).toString(), expected.at(i));
    QCOMPARE(lists.size(), 1);
    QCOMPARE(lists.at(0).at(0).toStringList(), expected);
}

// The event arrives accepted and must leave ignored, with neither signal emitted, when the data
// carries only text.
void TestDragTreeWidget::dropWithoutUrlsIsIgnored()
{
    ExposedTree tree;
    QSignalSpy items(&tree, SIGNAL(itemEntered(QString)));
    QSignalSpy lists(&tree, &CDragTreeWidget::listEntered);
    QMimeData data;
    data.setText(QStringLiteral("a.xml"));

    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.accept();
    tree.dropEvent(&event);

    QVERIFY(!event.isAccepted());
    QCOMPARE(items.size(), 0);
    QCOMPARE(lists.size(), 0);
}

void TestDragTreeWidget::dragAndDropThroughTheApplication()
{
    CDragTreeWidget tree;
    QStringList announced;
    connect(&tree, QOverload<QString>::of(&CDragTreeWidget::itemEntered), this,
        [&announced](const QString& url) { announced.append("item " + url); });
    connect(&tree, &CDragTreeWidget::listEntered, this,
        [&announced](const QStringList& files) { announced.append("list " + files.join('|')); });
    auto data = UrlData({ Local("list.txt"), Local("a.xml") });
    const QString txt = Local("list.txt").toString();
    const QString xml = Local("a.xml").toString();

    // The application hands move and drop only to the widget that accepted the entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Events sent to the viewport take the same route as a real drag, through QAbstractItemView's
    // own dispatch to the overridden handlers.
    QApplication::sendEvent(tree.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(tree.viewport(), &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &drop);
    QVERIFY(drop.isAccepted());

    // The order is traced here: one item signal per URL in drop order, then a single list signal
    // with all of them.
    QCOMPARE(announced, (QStringList { "item " + txt, "item " + xml, "list " + txt + "|" + xml }));
    // A drop changes nothing in the list itself.
    QCOMPARE(tree.topLevelItemCount(), 0);
}

void TestDragTreeWidget::spaceTogglesSelectedRows_data()
{
    QTest::addColumn<QList<int>>("before"); // check state per row, or kNoCheckBox
    QTest::addColumn<QList<int>>("selected"); // rows, selected in this order
    QTest::addColumn<int>("presses");
    QTest::addColumn<QList<int>>("after");

    // These are the Qt::CheckState values stored as ints: Unchecked is 0, PartiallyChecked is 1
    // and Checked is 2.
    const int on = Qt::Checked;
    const int off = Qt::Unchecked;
    const int none = kNoCheckBox;
    QTest::newRow("row without box gets checked")
        << QList<int> { none, none } << QList<int> { 0 } << 1 << QList<int> { on, none };
    QTest::newRow("unchecked row gets checked")
        << QList<int> { off, off } << QList<int> { 1 } << 1 << QList<int> { off, on };
    QTest::newRow("checked row gets unchecked")
        << QList<int> { on, on } << QList<int> { 0 } << 1 << QList<int> { off, on };
    QTest::newRow("second press undoes the first")
        << QList<int> { none, off } << QList<int> { 0 } << 2 << QList<int> { off, off };
    // Row 0 is unchecked, so every selected row becomes checked; row 1 was already on, and
    // unselected row 2 keeps its own state.
    QTest::newRow("first selected row decides: check")
        << QList<int> { off, on, on } << QList<int> { 0, 1 } << 1 << QList<int> { on, on, on };
    // Row 0 is checked, so the selected rows 0 and 2 are unchecked and row 2 gains a box;
    // unselected row 1 was already off.
    QTest::newRow("first selected row decides: uncheck")
        << QList<int> { on, off, none } << QList<int> { 0, 2 } << 1 << QList<int> { off, off, off };
    QTest::newRow("partly checked counts as unchecked")
        << QList<int> { int(Qt::PartiallyChecked) } << QList<int> { 0 } << 1 << QList<int> { on };
}

void TestDragTreeWidget::spaceTogglesSelectedRows()
{
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, selected);
    QFETCH(int, presses);
    QFETCH(QList<int>, after);

    CDragTreeWidget tree;
    tree.setColumnCount(2);
    for (int i = 0; i < before.size(); ++i) {
        auto* item = new QTreeWidgetItem(&tree, { QString("row %1").arg(i), "x" });
        // Rows marked kNoCheckBox never get a check state, so CheckStateRole stays an invalid
        // QVariant until a press adds one.
        if (before.at(i) != kNoCheckBox)
            item->setCheckState(0, Qt::CheckState(before.at(i)));
    }
    for (int row : selected)
        tree.topLevelItem(row)->setSelected(true);

    for (int i = 0; i < presses; ++i)
        QTest::keyClick(&tree, Qt::Key_Space);

    for (int i = 0; i < after.size(); ++i) {
        const QVariant state = tree.topLevelItem(i)->data(0, Qt::CheckStateRole);
        // An invalid check-state value maps back to kNoCheckBox, so rows without a box compare
        // against the same sentinel the data used.
        QCOMPARE(state.isValid() ? state.toInt() : kNoCheckBox, after.at(i));
        // Only column 0 carries the box.
        QVERIFY(!tree.topLevelItem(i)->data(1, Qt::CheckStateRole).isValid());
    }
}

void TestDragTreeWidget::spaceWithoutSelectionDoesNothing()
{
    CDragTreeWidget tree;
    auto* first = new QTreeWidgetItem(&tree, { "first" });
    first->setCheckState(0, Qt::Unchecked);
    new QTreeWidgetItem(&tree, { "second" });
    // A current row that is not selected: the tree view's own handling of
    // the space bar would select it.
    tree.selectionModel()->setCurrentIndex(tree.model()->index(0, 0), QItemSelectionModel::NoUpdate);
    QVERIFY(tree.selectedItems().isEmpty());

    QTest::keyClick(&tree, Qt::Key_Space);

    QVERIFY(tree.selectedItems().isEmpty());
    QCOMPARE(first->checkState(0), Qt::Unchecked);
    // The second row must not have gained a box, because a press with nothing selected touches no
    // row.
    QVERIFY(!tree.topLevelItem(1)->data(0, Qt::CheckStateRole).isValid());
}

void TestDragTreeWidget::otherKeysReachTheTree()
{
    CDragTreeWidget tree;
    new QTreeWidgetItem(&tree, { "first" });
    auto* second = new QTreeWidgetItem(&tree, { "second" });
    tree.setCurrentItem(tree.topLevelItem(0));

    // Moving down from the first row shows that keys other than space still reach the tree view's
    // own handling.
    QTest::keyClick(&tree, Qt::Key_Down);

    QCOMPARE(tree.currentItem(), second);
}

// The tree is shown so the header has real geometry for the mouse positions; as a top-level window
// it is held in a unique_ptr and deleted when the slot ends.
std::unique_ptr<CDragTreeWidget> TestDragTreeWidget::MakeSortableTree()
{
    auto tree = std::make_unique<CDragTreeWidget>();
    tree->setColumnCount(3);
    tree->setHeaderLabels({ "Country", "Location / IP", "Connect" });
    const QList<QStringList> rows = { { "b", "2" }, { "a", "3" }, { "c", "1" } };
    for (const QStringList& row : rows)
        new QTreeWidgetItem(tree.get(), row);
    for (int column = 0; column < 3; ++column)
        tree->setColumnWidth(column, 100);
    tree->resize(400, 200);
    tree->show();
    return tree;
}

void TestDragTreeWidget::clickOnTitleSorts_data()
{
    QTest::addColumn<QList<int>>("clicks"); // columns clicked in turn
    QTest::addColumn<QStringList>("order"); // column 0 texts afterwards
    QTest::addColumn<Qt::SortOrder>("sortOrder");

    // Column 0 is already the sort column, and the header starts descending, so the first click
    // flips it to ascending and each further click flips it again.
    QTest::newRow("first click on column 0 ascends")
        << QList<int> { 0 } << QStringList { "a", "b", "c" } << Qt::AscendingOrder;
    QTest::newRow("second click on column 0 descends")
        << QList<int> { 0, 0 } << QStringList { "c", "b", "a" } << Qt::DescendingOrder;
    QTest::newRow("third click on column 0 ascends")
        << QList<int> { 0, 0, 0 } << QStringList { "a", "b", "c" } << Qt::AscendingOrder;
    // A newly clicked column starts descending: column 1 holds 2, 3, 1, so descending gives rows
    // a, b, c and ascending gives c, b, a.
    QTest::newRow("first click on column 1 descends")
        << QList<int> { 1 } << QStringList { "a", "b", "c" } << Qt::DescendingOrder;
    QTest::newRow("second click on column 1 ascends")
        << QList<int> { 1, 1 } << QStringList { "c", "b", "a" } << Qt::AscendingOrder;
    QTest::newRow("another column starts descending")
        << QList<int> { 1, 1, 0 } << QStringList { "c", "b", "a" } << Qt::DescendingOrder;
}

void TestDragTreeWidget::clickOnTitleSorts()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, order);
    QFETCH(Qt::SortOrder, sortOrder);
    auto tree = MakeSortableTree();
    auto* header = qobject_cast<CSortHeaderView*>(tree->header());
    QVERIFY(header);
    QCOMPARE(tree->sortColumn(), 0);
    QSignalSpy pressed(header, &QHeaderView::sectionPressed);
    QSignalSpy clicked(header, &QHeaderView::sectionClicked);

    for (int column : clicks) {
        // Each click lands 50 pixels into a 100-pixel section at mid-height, well away from the
        // boundaries where a press would start a resize.
        const QPoint title(header->sectionViewportPosition(column) + 50, header->height() / 2);
        redirecttest::ClickHeader(header, title);
        QCOMPARE(header->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(tree->sortColumn(), column);
    }

    QCOMPARE(ColumnTexts(*tree, 0), order);
    QCOMPARE(header->sortOrder, sortOrder);
    // The press was swallowed: the header itself saw no section press or click.
    QCOMPARE(pressed.size(), 0);
    QCOMPARE(clicked.size(), 0);
    // All widths still at 100 show the clicks sorted without resizing any section.
    for (int column = 0; column < 3; ++column)
        QCOMPARE(header->sectionSize(column), 100);
}

void TestDragTreeWidget::pressOnTitleStartsNothingOfTheHeader()
{
    auto tree = MakeSortableTree();
    auto* header = tree->header();
    // Even with moving and clicking switched on, a press on a title is the sort's alone.
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    QSignalSpy pressed(header, &QHeaderView::sectionPressed);
    QSignalSpy clicked(header, &QHeaderView::sectionClicked);
    const int y = header->height() / 2;
    const QPoint first(header->sectionViewportPosition(0) + 50, y);
    const QPoint third(header->sectionViewportPosition(2) + 50, y);

    redirecttest::SendMouse(header, QEvent::MouseMove, first, Qt::NoButton, Qt::NoButton);
    redirecttest::SendMouse(header, QEvent::MouseButtonPress, first, Qt::LeftButton, Qt::LeftButton);
    // Dragging across with the button held would normally move a movable section; here the visual
    // order must stay as it is.
    redirecttest::SendMouse(header, QEvent::MouseMove, third, Qt::NoButton, Qt::LeftButton);
    redirecttest::SendMouse(header, QEvent::MouseButtonRelease, third, Qt::LeftButton, Qt::NoButton);

    QCOMPARE(pressed.size(), 0);
    QCOMPARE(clicked.size(), 0);
    QCOMPARE(header->visualIndex(0), 0);
    QCOMPARE(header->visualIndex(2), 2);
    // The release sorted by the column under the pointer.
    QCOMPARE(tree->sortColumn(), 2);
}

void TestDragTreeWidget::pressOnBoundaryResizes()
{
    auto tree = MakeSortableTree();
    auto* header = qobject_cast<CSortHeaderView*>(tree->header());
    QVERIFY(header);
    const int y = header->height() / 2;
    // Section 0's right edge lies at x = 100, where the header offers a resize instead of a sort.
    const QPoint boundary(header->sectionViewportPosition(0) + header->sectionSize(0), y);
    const QPoint dragged = boundary + QPoint(40, 0);

    redirecttest::SendMouse(header, QEvent::MouseMove, boundary, Qt::NoButton, Qt::NoButton);
    QCOMPARE(header->cursor().shape(), Qt::SplitHCursor);
    redirecttest::SendMouse(header, QEvent::MouseButtonPress, boundary, Qt::LeftButton, Qt::LeftButton);
    redirecttest::SendMouse(header, QEvent::MouseMove, dragged, Qt::NoButton, Qt::LeftButton);
    redirecttest::SendMouse(header, QEvent::MouseButtonRelease, dragged, Qt::LeftButton, Qt::NoButton);

    // A 40-pixel drag from the edge gives 100 + 40 = 140, and the neighbour keeps 100.
    QCOMPARE(header->sectionSize(0), 140);
    QCOMPARE(header->sectionSize(1), 100);
    // The insertion order b, a, c and the unchanged descending order show the resize press sorted
    // nothing.
    QCOMPARE(ColumnTexts(*tree, 0), (QStringList { "b", "a", "c" }));
    QCOMPARE(header->sortOrder, Qt::DescendingOrder);
}

void TestDragTreeWidget::rowsKeepTheirWidgets()
{
    auto tree = MakeSortableTree();
    QHash<QTreeWidgetItem*, QWidget*> widgets;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        auto* button = new QPushButton(item->text(0));
        tree->setItemWidget(item, 2, button);
        widgets.insert(item, button);
    }
    auto* header = tree->header();

    redirecttest::ClickHeader(header, QPoint(header->sectionViewportPosition(1) + 50, header->height() / 2));
    // Column 1 is new, so it sorts descending: 3, 2, 1 puts the rows as a, b, c.
    QCOMPARE(ColumnTexts(*tree, 0), (QStringList { "a", "b", "c" }));

    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
        QCOMPARE(tree->itemWidget(it.key(), 2), it.value());
        QCOMPARE(qobject_cast<QPushButton*>(it.value())->text(), it.key()->text(0));
        // The view places item widgets in a later layout pass, so their positions are polled until
        // they line up with their moved rows.
        QTRY_COMPARE(it.value()->geometry().top(), tree->visualItemRect(it.key()).top());
    }
}

// QTEST_MAIN creates a full QApplication, which the shown widgets and the synthesized mouse events
// need.
QTEST_MAIN(TestDragTreeWidget)
#include "test_dragtreewidget.moc"
