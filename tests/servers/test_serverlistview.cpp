// The server tree: its rows' bars and buttons look exactly like the
// progress bars and push buttons they replace, in every state; a click
// reaches the row under it whatever the sort and scroll; and the column
// titles sort as they always did.
#include "serverlistbuilder.h"
#include "serverlistmodel.h"
#include "serverlistview.h"
#include "serverlistxml.h"
#include "serverrowdelegate.h"
#include "serversortmodel.h"
#include "sortheaderview.h"
#include "startupsteps.h"

#include <QApplication>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace {

// The server tree as the main window sets it up, on a model of its own.
struct ServerList {
    ServerListModel servers;
    ServerSortModel order { &servers };
    ServerListView view;
    QList<int> clicked; // server rows whose button was clicked

    explicit ServerList(const XmlEntryList& entries)
    {
        servers.Reset(Records(entries));
        auto* header = new CSortHeaderView(Qt::Horizontal, &view);
        header->setSortIndicatorShown(false);
        view.setHeader(header);
        view.setObjectName(QStringLiteral("proxyList"));
        view.setModel(&order);
        ConfigureServerTree(&view, false);
        QObject::connect(&view, &ServerListView::connectClicked,
            [this](const QModelIndex& index) { clicked << order.mapToSource(index).row(); });
        view.resize(700, 400);
        view.show();
    }

    QModelIndex Cell(int position, int column) const { return order.index(position, column); }
    QPoint Center(int position, int column) const { return view.visualRect(Cell(position, column)).center(); }
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int i = 0; i < order.rowCount(); ++i)
            texts << order.index(i, column).data().toString();
        return texts;
    }
    void ClickTitle(int column)
    {
        QHeaderView* header = view.header();
        const QPoint title(
            header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
    }
};

// The mouse as the window system moves it, at `pos` of `view`'s viewport.
QWindow* WindowOf(QAbstractItemView& view)
{
    return view.window()->windowHandle();
}

QPoint InWindow(QAbstractItemView& view, const QPoint& pos)
{
    return view.viewport()->mapTo(view.window(), pos);
}

void MoveTo(QAbstractItemView& view, const QPoint& pos)
{
    QTest::mouseMove(WindowOf(view), InWindow(view, pos));
    QCoreApplication::processEvents();
}

XmlEntryList Servers()
{
    XmlEntryList servers = NumberedServers("Canada", 6);
    for (int i = 0; i < servers.size(); ++i)
        servers[i]["strength"] = QString::number(i * 20);
    return servers;
}

} // namespace

class TestServerListView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program's style sheet: bars and buttons of a tree take their
        // looks from it.
        ApplyCommonStyleSheet(*qApp);
        QVERIFY(!qApp->styleSheet().isEmpty());
    }

    // The reference is the tree as it was: a plain tree view drawing the
    // cells, with a real progress bar over each bar cell and a real button
    // over each button cell. Both are shown side by side and compared
    // pixel for pixel, with the mouse resting, hovering and pressing.
    void looksLikeRealBarsAndButtons_data()
    {
        QTest::addColumn<int>("mouseColumn"); // -1: the mouse away
        QTest::addColumn<bool>("press");
        QTest::newRow("at rest") << -1 << false;
        QTest::newRow("over a button") << int(ServerListModel::ConnectColumn) << false;
        QTest::newRow("pressing a button") << int(ServerListModel::ConnectColumn) << true;
        QTest::newRow("over a bar") << int(ServerListModel::StrengthColumn) << false;
        QTest::newRow("over a location") << int(ServerListModel::LocationColumn) << false;
    }

    void looksLikeRealBarsAndButtons()
    {
        QFETCH(int, mouseColumn);
        QFETCH(bool, press);
        ServerList list(Servers());
        list.servers.SetBar(1, { 0, 3000, 2500 });
        list.servers.SetBar(2, { 0, 100, 69 });
        list.servers.SetBar(3, { 0, 3000, 3000 });
        list.servers.SetConnected(4, true);

        QTreeView reference;
        reference.setHeader(new CSortHeaderView(Qt::Horizontal, &reference));
        reference.header()->setSortIndicatorShown(false);
        reference.setObjectName(QStringLiteral("proxyList"));
        reference.setModel(&list.order);
        ConfigureServerTree(&reference, false);
        reference.resize(list.view.size());
        reference.move(list.view.geometry().topRight() + QPoint(20, 0));
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        // Widgets of the viewport laid over the cells, as the tree's rows
        // had them.
        for (int row = 0; row < list.order.rowCount(); ++row) {
            const ServerRecord& record = list.servers.Record(row);
            auto* bar = new QProgressBar(reference.viewport());
            bar->setRange(record.bar.minimum, record.bar.maximum);
            bar->setValue(record.bar.value);
            bar->setGeometry(reference.visualRect(list.Cell(row, ServerListModel::StrengthColumn)));
            bar->show();
            auto* button = new QPushButton(reference.viewport());
            button->setStyleSheet(record.isConnected ? DisconnectButtonSheet() : ConnectButtonSheet());
            button->setGeometry(reference.visualRect(list.Cell(row, ServerListModel::ConnectColumn)));
            button->show();
        }

        // One window at a time: the mouse is in one place only.
        QImage images[2];
        QTreeView* views[2] = { &list.view, &reference };
        for (int i = 0; i < 2; ++i) {
            QTreeView& view = *views[i];
            // Active, its last row selected and current.
            QApplication::setActiveWindow(view.window());
            QVERIFY(QTest::qWaitForWindowActive(&view));
            view.setCurrentIndex(list.Cell(5, 0));
            MoveTo(view, QPoint(view.viewport()->width() - 2, view.viewport()->height() - 2));
            // Over row 1 (a bar at 2500 of 3000), then row 4 (connected).
            const QPoint target = mouseColumn < 0 ? QPoint() : list.Center(4, mouseColumn);
            if (mouseColumn >= 0) {
                MoveTo(view, list.Center(1, mouseColumn));
                MoveTo(view, target);
            }
            if (press) {
                QTest::mousePress(WindowOf(view), Qt::LeftButton, {}, InWindow(view, target));
                QCoreApplication::processEvents();
            }
            images[i] = view.viewport()->grab().toImage();
            if (press)
                QTest::mouseRelease(WindowOf(view), Qt::LeftButton, {}, InWindow(view, target));
            MoveTo(view, QPoint(view.viewport()->width() - 2, view.viewport()->height() - 2));
        }
        if (images[0] != images[1]) {
            images[0].save(QDir::temp().filePath("serverlist-drawn.png"));
            images[1].save(QDir::temp().filePath("serverlist-real.png"));
        }
        QVERIFY2(images[0] == images[1],
            "the delegate's rows differ from real widgets (see serverlist-*.png in the temp folder)");
        // The press was released over the button: a click, in the delegate's
        // list only.
        QCOMPARE(list.clicked, press ? QList<int> { 4 } : QList<int>());
    }

    void clickReachesItsOwnRow_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("sorted");
        QTest::newRow("first") << 0 << false;
        QTest::newRow("9000th") << 8999 << false;
        QTest::newRow("9000th after a sort") << 8999 << true;
    }

    void clickReachesItsOwnRow()
    {
        QFETCH(int, position);
        QFETCH(bool, sorted);
        ServerList list(NumberedServers("Canada", 10000));
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        if (sorted)
            list.ClickTitle(ServerListModel::LocationColumn);
        const int row = list.order.ServerRow(position);
        QCOMPARE(row, sorted ? 9999 - position : position);
        list.view.scrollTo(list.Cell(position, 0));

        QTest::mouseClick(WindowOf(list.view), Qt::LeftButton, {},
            InWindow(list.view, list.Center(position, ServerListModel::ConnectColumn)));
        QCOMPARE(list.clicked, QList<int> { row });
        // The press was the button's: the row is not selected.
        QVERIFY(!list.view.selectionModel()->hasSelection());
        // However many rows, the view holds no widget per row.
        QVERIFY(list.view.viewport()->findChildren<QWidget*>().size() <= 3);
    }

    void onlyAPressAndReleaseOnTheSameButtonClicks()
    {
        ServerList list(Servers());
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        QWindow* window = WindowOf(list.view);
        const QPoint first = InWindow(list.view, list.Center(1, ServerListModel::ConnectColumn));
        const QPoint second = InWindow(list.view, list.Center(2, ServerListModel::ConnectColumn));

        // Pressed on one button, released on another or beside it: nothing.
        QTest::mousePress(window, Qt::LeftButton, {}, first);
        QTest::mouseMove(window, second);
        QTest::mouseRelease(window, Qt::LeftButton, {}, second);
        QTest::mousePress(window, Qt::LeftButton, {}, first);
        QTest::mouseRelease(window, Qt::LeftButton, {}, InWindow(list.view, list.Center(1, 1)));
        QVERIFY(list.clicked.isEmpty());
        QVERIFY(!list.view.RowDelegate()->PressedButton().isValid());

        // Away and back before the release: a click.
        QTest::mousePress(window, Qt::LeftButton, {}, first);
        QTest::mouseMove(window, second);
        QTest::mouseMove(window, first);
        QTest::mouseRelease(window, Qt::LeftButton, {}, first);
        QCOMPARE(list.clicked, QList<int> { 1 });

        // Other buttons do not click; they select the row as on any cell.
        QTest::mouseClick(window, Qt::RightButton, {}, second);
        QCOMPARE(list.clicked, QList<int> { 1 });
        QVERIFY(list.view.selectionModel()->isRowSelected(2, QModelIndex()));

        // A reload while the button is held: the release clicks nothing.
        QTest::mousePress(window, Qt::LeftButton, {}, first);
        list.servers.Reset(Records(Servers()));
        QTest::mouseRelease(window, Qt::LeftButton, {}, first);
        QCOMPARE(list.clicked, QList<int> { 1 });
    }

    void titlesSortAsTheyAlwaysDid_data()
    {
        QTest::addColumn<QList<int>>("titles"); // clicked in this order
        QTest::addColumn<QStringList>("tags");
        // Tags b, a, c, b.
        QTest::newRow("location: descending first") << QList<int> { 1 } << QStringList { "b", "c", "a", "b" };
        QTest::newRow("location twice: then ascending") << QList<int> { 1, 1 } << QStringList { "b", "a", "c", "b" };
        // The header starts on the first column: its first click ascends.
        QTest::newRow("country: ascending first") << QList<int> { 0 } << QStringList { "a", "b", "b", "c" };
        QTest::newRow("country twice") << QList<int> { 0, 0 } << QStringList { "c", "b", "b", "a" };
        // Equal texts keep the order they had.
        QTest::newRow("strength") << QList<int> { 2 } << QStringList { "b", "a", "c", "b" };
        QTest::newRow("location, then connect") << QList<int> { 1, 3 } << QStringList { "b", "c", "a", "b" };
        QTest::newRow("location, then country") << QList<int> { 1, 0 } << QStringList { "c", "b", "b", "a" };
    }

    void titlesSortAsTheyAlwaysDid()
    {
        QFETCH(QList<int>, titles);
        QFETCH(QStringList, tags);
        ServerList list({ With(Server("Peru", "Lima", "1.1.1.1"), "tag", "b"),
            With(Server("Chile", "Arica", "1.1.1.2"), "tag", "a"),
            With(Server("Japan", "Tokyo", "1.1.1.3"), "tag", "c"),
            With(Server("Austria", "Graz", "1.1.1.4"), "tag", "b") });
        for (int title : titles)
            list.ClickTitle(title);
        QCOMPARE(list.Column(0), tags);
    }

    void figuresSortAfterTextsAndRowsStayPut()
    {
        ServerList list(NumberedServers("Canada", 4));
        // Figures shown for rows 1 and 3 only.
        for (int row : { 3, 1 }) {
            ServerRecord& record = list.servers.Edit(row);
            record.figures = { row, 4, 100 * row, 0, true };
        }
        list.servers.RowsChanged(0, 3);
        // Descending: rows without figures first, then 300 ms before 100 ms;
        // ascending: the other way round.
        list.ClickTitle(ServerListModel::FiguresColumn);
        QCOMPARE(list.order.ListOrder(), QVector<int>({ 0, 2, 3, 1 }));
        list.ClickTitle(ServerListModel::FiguresColumn);
        QCOMPARE(list.order.ListOrder(), QVector<int>({ 1, 3, 0, 2 }));

        // New figures do not move a row under its sorted column.
        list.servers.Edit(0).figures = { 9, 9, 9, 9, true };
        list.servers.RowsChanged(0, 0);
        QCOMPARE(list.order.ListOrder(), QVector<int>({ 1, 3, 0, 2 }));

        // A reload brings back the file's order; a click on another title
        // sorts descending again.
        list.servers.Reset(Records(NumberedServers("Canada", 4)));
        QCOMPARE(list.order.ListOrder(), QVector<int>({ 0, 1, 2, 3 }));
        list.ClickTitle(ServerListModel::LocationColumn);
        QCOMPARE(list.order.ListOrder(), QVector<int>({ 3, 2, 1, 0 }));
    }

    void columnsAndDebugWidths_data()
    {
        QTest::addColumn<bool>("debugMode");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("normal") << false << QList<int> { 100, 295, 100, 103, 5 };
        QTest::newRow("debug") << true << QList<int> { 100, 230, 80, 103, 75 };
    }

    void columnsAndDebugWidths()
    {
        QFETCH(bool, debugMode);
        QFETCH(QList<int>, widths);
        ServerList list(Servers());
        ConfigureServerTree(&list.view, debugMode);
        QCOMPARE(list.view.styleSheet(), QStringLiteral("QTreeView::item#proxyList{height:30px;font-size: 20px;}"));
        QCOMPARE(list.view.selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list.view.iconSize(), QSize(25, 18));
        QVERIFY(!list.view.isSortingEnabled());
        const QStringList titles { "Country", "Location / IP", "Signal Strength", "Connect", "Connectivity" };
        QCOMPARE(list.order.columnCount(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(list.order.headerData(i, Qt::Horizontal).toString(), titles.at(i));
            QCOMPARE(list.view.columnWidth(i), widths.at(i));
        }
    }
};

QTEST_MAIN(TestServerListView)
#include "test_serverlistview.moc"
