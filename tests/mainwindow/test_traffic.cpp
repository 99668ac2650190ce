// The traffic statistics of the main window from a statistics block written
// by the test: the rate label, the tray tooltip, the watchdog call, and the
// connections list kept in step tick by tick.
#include "globalconfig.h"
#include "mainwindow.h"
#include "modalboxanswerer.h"
#include "sharedobjects.h"
#include "statblockprograms.h"
#include "statsreader.h"
#include "trafficstatistics.h"

#include "contract/names.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>

namespace {

using contract::TrafficCounters;

QStringList Column(QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

} // namespace

class TestTraffic : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        SetConfigDefaults();
        // A disconnect saves the settings: they have a home of their own.
        QVERIFY(QDir().mkpath(g_config.dataDir));
        g_settings.Load(g_config.dataDir + QStringLiteral("/appconfig.xml"));
        // Held as the service would: the watchdog finds it running and
        // launches nothing.
        QVERIFY(serviceMutex_.Create());
        QVERIFY(serviceMutex_.Exists());
        block_ = GetStatBlock();
        QVERIFY(block_);
    }

    void init()
    {
        std::memset(block_, 0, sizeof *block_);
        boxes_ = new ModalBoxAnswerer;
        window_ = new MainWindow;
        QVERIFY(window_->HasShareData());
        list_ = window_->findChild<QTreeWidget*>(QStringLiteral("connectionList"));
        QVERIFY(list_);
        speedLabel_ = window_->findChild<QLabel*>(QStringLiteral("speedLabel"));
        QVERIFY(speedLabel_);
        traffic_ = window_->findChild<TrafficStatistics*>();
        QVERIFY(traffic_);
        window_->UpdateTrayToolTip(QStringLiteral("Your IP: 127.0.0.2"), QString());
    }

    void cleanup()
    {
        contract::StoreConnected(*GetShareData(true), false);
        delete window_;
        QVERIFY(boxes_->requests().isEmpty());
        delete boxes_;
    }

    void disconnectedTickShowsTheRateOnly()
    {
        block_->totals.tcpRate = 1000;
        block_->totals.udpRate = 24;
        SetProgram(*block_, 0, "curl", Sent(1));
        block_->programCount = 1;

        traffic_->Refresh();

        QCOMPARE(speedLabel_->text(), QStringLiteral("1 KB/s"));
        QCOMPARE(window_->TrayToolTip(), QStringLiteral("Your IP: 127.0.0.2"));
        QCOMPARE(list_->topLevelItemCount(), 0);
        QVERIFY(!traffic_->IsTicking()); // no watchdog call
    }

    void connectedTickFillsTheListAndTheTooltip()
    {
        contract::StoreConnected(*GetShareData(true), true);
        block_->totals.tcpRate = 2048;
        SetProgram(*block_, 0, "ssh", TrafficCounters { 1024, 2048, 512, 3, 3072, 1024, 1024, 7 });
        SetProgram(*block_, 1, "curl", Sent(5));
        block_->programCount = 2;

        traffic_->Refresh();

        QCOMPARE(speedLabel_->text(), QStringLiteral("2 KB/s"));
        QCOMPARE(Column(list_, 0), (QStringList { "curl", "ssh" }));
        QTreeWidgetItem* ssh = list_->topLevelItem(1);
        QCOMPARE(ssh->text(1), QStringLiteral("3 KB"));
        QCOMPARE(ssh->text(2), QStringLiteral("4 KB"));
        QCOMPARE(ssh->text(3), QStringLiteral("1.5 KB/s"));
        QCOMPARE(
            ssh->text(4), QStringLiteral("TCP: 1 KB/s Connects: 7, UDP: 0.5 KB/s Connects: 3 [Send:2 KB,Recv:1 KB]"));
        // The detail is often cut by its column: the whole text is its tooltip.
        QCOMPARE(ssh->data(4, Qt::ToolTipRole).toString(), ssh->text(4));
        QCOMPARE(list_->headerItem()->text(0), QStringLiteral("Program [2]"));
        QCOMPARE(window_->TrayToolTip(), QStringLiteral("Your IP: 127.0.0.2\r\n2 KB/s, 2 Apps"));
        // One program is one App.
        block_->programCount = 1;
        traffic_->Refresh();
        QVERIFY2(window_->TrayToolTip().endsWith(QLatin1String(", 1 App")), qPrintable(window_->TrayToolTip()));
        block_->programCount = 2;
        traffic_->Refresh();
        // The watchdog ran: the first StartServer starts the speed timer.
        QVERIFY(traffic_->IsTicking());
        QCOMPARE(traffic_->IntervalMs(), 1200);
    }

    void rowsFollowTheBlockTickByTick()
    {
        contract::StoreConnected(*GetShareData(true), true);
        SetProgram(*block_, 0, "apt", Sent(1));
        SetProgram(*block_, 1, "curl", Sent(2));
        SetProgram(*block_, 2, "ssh", Sent(3));
        block_->programCount = 3;
        traffic_->Refresh();
        QTreeWidgetItem* curl = list_->topLevelItem(1);
        QTreeWidgetItem* ssh = list_->topLevelItem(2);
        list_->setCurrentItem(curl);

        // apt has gone, curl and ssh changed, two new ones, one of them twice.
        SetProgram(*block_, 0, "ssh", Sent(30));
        SetProgram(*block_, 1, "wget", Sent(40));
        SetProgram(*block_, 2, "curl", Sent(20));
        SetProgram(*block_, 3, "bash", Sent(50));
        SetProgram(*block_, 4, "wget", Sent(41));
        block_->programCount = 5;
        traffic_->Refresh();

        QCOMPARE(Column(list_, 0), (QStringList { "curl", "ssh", "bash", "wget" }));
        QCOMPARE(list_->topLevelItem(0), curl);
        QCOMPARE(list_->topLevelItem(1), ssh);
        QCOMPARE(list_->selectedItems(), QList<QTreeWidgetItem*> { curl });
        QCOMPARE(Column(list_, 1), (QStringList { "20 KB", "30 KB", "50 KB", "41 KB" }));
        QCOMPARE(list_->headerItem()->text(0), QStringLiteral("Program [4]"));

        block_->programCount = 0;
        traffic_->Refresh();
        QCOMPARE(list_->topLevelItemCount(), 0);
        QCOMPARE(list_->headerItem()->text(0), QStringLiteral("Program [0]"));
    }

    void hostileCountAndNamesStayInsideTheBlock()
    {
        contract::StoreConnected(*GetShareData(true), true);
        for (int i = 0; i < 512; ++i)
            SetProgram(*block_, i, QByteArray::number(i).rightJustified(32, 'x'),
                TrafficCounters { 0x78787878u, 0, 0, 0, 0, 0, 0, 0 });
        block_->programCount = 0xFFFFFFFFu;

        traffic_->Refresh();

        QCOMPARE(list_->topLevelItemCount(), 512);
        for (const QString& name : Column(list_, 0))
            QCOMPARE(name.size(), 32);
        QCOMPARE(list_->headerItem()->text(0), QStringLiteral("Program [512]"));
    }

    void choosingTheConnectionsTabRefreshesAtOnce()
    {
        contract::StoreConnected(*GetShareData(true), true);
        SetProgram(*block_, 0, "curl", Sent(2));
        block_->programCount = 1;
        // The form is reached by object names, as the slots are connected.
        auto* tabs = window_->findChild<QTabWidget*>(QStringLiteral("tabMain"));
        tabs->setCurrentWidget(window_->findChild<QWidget*>(QStringLiteral("tabConnections")));
        QCOMPARE(Column(list_, 0), QStringList { "curl" });
    }

    void disconnectingEmptiesTheListAndTheRateGoesOn()
    {
        contract::StoreConnected(*GetShareData(true), true);
        SetProgram(*block_, 0, "curl", Sent(2));
        block_->programCount = 1;
        traffic_->Refresh();
        QCOMPARE(list_->topLevelItemCount(), 1);

        // The user disconnects.
        StartButton()->click();
        QCOMPARE(window_->findChild<QAction*>(QStringLiteral("connectAction"))->text(), QStringLiteral("Connect"));
        QCOMPARE(list_->topLevelItemCount(), 0);
        QCOMPARE(list_->headerItem()->text(0), QStringLiteral("Program [0]"));

        block_->totals.udpRate = 2 * 1024 * 1024;
        traffic_->Refresh();
        QCOMPARE(list_->topLevelItemCount(), 0);
        QCOMPARE(speedLabel_->text(), QStringLiteral("2 MB/s"));
    }

    // A tick costs what changed: the same block again redoes nothing, a
    // changed program tells the list about its row only, and a list
    // emptied by a disconnect is filled again on the next connected tick
    // even when the block stayed the same.
    void ticksRedoOnlyWhatChanged()
    {
        contract::StoreConnected(*GetShareData(true), true);
        for (int i = 0; i < 3; ++i)
            SetProgram(*block_, i, QByteArray("program-") + char('a' + i), Sent(quint32(i + 1)));
        block_->programCount = 3;
        traffic_->Refresh();
        QCOMPARE(Column(list_, 1), (QStringList { "1 KB", "2 KB", "3 KB" }));

        QSignalSpy changed(list_->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(list_->model(), &QAbstractItemModel::rowsInserted);
        speedLabel_->setText(QStringLiteral("as it was"));
        traffic_->Refresh();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(speedLabel_->text(), QStringLiteral("as it was"));

        SetProgram(*block_, 1, "program-b", Sent(7));
        traffic_->Refresh();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
        // Every column of the row is told, so that the view repaints the
        // counters and not only the name.
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().column(), 0);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().column(), kProgramTextColumns);
        QCOMPARE(Column(list_, 1), (QStringList { "1 KB", "7 KB", "3 KB" }));
        QCOMPARE(speedLabel_->text(), QStringLiteral("0 KB/s"));

        // Disconnected and connected again.
        StartButton()->click();
        QCOMPARE(list_->topLevelItemCount(), 0);
        contract::StoreConnected(*GetShareData(true), true);
        traffic_->Refresh();
        QCOMPARE(Column(list_, 1), (QStringList { "1 KB", "7 KB", "3 KB" }));
        QCOMPARE(list_->headerItem()->text(0), QStringLiteral("Program [3]"));
    }

    // The counters are painted, and a change is painted again: the
    // cell's pixels follow the text.
    void countersArePainted()
    {
        contract::StoreConnected(*GetShareData(true), true);
        SetProgram(*block_, 0, "curl", Sent(1));
        block_->programCount = 1;
        window_->resize(900, 600);
        window_->show();
        window_->findChild<QTabWidget*>(QStringLiteral("tabMain"))->setCurrentIndex(1);
        traffic_->Refresh();
        const QRect cell = list_->visualItemRect(list_->topLevelItem(0))
                               .intersected(QRect(list_->columnViewportPosition(1), 0, list_->columnWidth(1),
                                   list_->viewport()->height()));
        QVERIFY(!cell.isEmpty());
        auto dark = [&] {
            const QImage image = list_->viewport()->grab(cell).toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += qGray(image.pixel(x, y)) < 128;
            return count;
        };
        const QImage before = list_->viewport()->grab(cell).toImage();
        QVERIFY(dark() > 0);
        SetProgram(*block_, 0, "curl", Sent(123456));
        traffic_->Refresh();
        QCoreApplication::processEvents();
        QVERIFY(list_->viewport()->grab(cell).toImage() != before);
        QVERIFY(dark() > 0);

        // A selected row still shows as selected under its counters.
        const QImage unselected = list_->viewport()->grab(cell).toImage();
        list_->setCurrentItem(list_->topLevelItem(0));
        QCoreApplication::processEvents();
        QVERIFY(list_->viewport()->grab(cell).toImage() != unselected);
    }

    // With more programs than the list shows, a tick that changes them all
    // tells the view of the rows in sight, each once; the others show
    // their new counters when scrolled to. A list that sorts itself hears
    // of every row.
    void onlyRowsInSightAreTold()
    {
        contract::StoreConnected(*GetShareData(true), true);
        const int programs = 60;
        auto write = [&](quint32 kilobytes) {
            for (int i = 0; i < programs; ++i)
                SetProgram(*block_, i, QByteArray("program-") + QByteArray::number(100 + i), Sent(kilobytes));
            block_->programCount = programs;
        };
        write(1);
        window_->resize(900, 600);
        window_->show();
        window_->findChild<QTabWidget*>(QStringLiteral("tabMain"))->setCurrentIndex(1);
        traffic_->Refresh();
        QCOMPARE(list_->topLevelItemCount(), programs);

        QSet<int> inSight;
        for (int i = 0; i < programs; ++i)
            if (list_->visualItemRect(list_->topLevelItem(i)).intersects(list_->viewport()->rect()))
                inSight.insert(i);
        QVERIFY(!inSight.isEmpty());
        QVERIFY(inSight.size() < programs);

        QSignalSpy changed(list_->model(), &QAbstractItemModel::dataChanged);
        write(2);
        traffic_->Refresh();
        QSet<int> told;
        for (const QList<QVariant>& signal : qAsConst(changed))
            told.insert(signal.at(0).value<QModelIndex>().row());
        QCOMPARE(changed.count(), inSight.size());
        QCOMPARE(told, inSight);
        QCOMPARE(Column(list_, 1), QStringList(QVector<QString>(programs, QStringLiteral("2 KB")).toList()));

        list_->scrollToBottom();
        QCoreApplication::processEvents();
        QTreeWidgetItem* last = list_->topLevelItem(programs - 1);
        QVERIFY(list_->visualItemRect(last).intersects(list_->viewport()->rect()));
        QCOMPARE(last->text(1), QStringLiteral("2 KB"));

        list_->setSortingEnabled(true);
        changed.clear();
        write(3);
        traffic_->Refresh();
        QCOMPARE(changed.count(), programs);
    }

private:
    QAbstractButton* StartButton() const { return window_->findChild<QAbstractButton*>(QStringLiteral("startBtn")); }

    CNamedMutex serviceMutex_ { QString::fromLatin1(contract::kServiceMutexName) };
    contract::StatBlock* block_ = nullptr;
    ModalBoxAnswerer* boxes_ = nullptr;
    MainWindow* window_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    TrafficStatistics* traffic_ = nullptr;
};

QTEST_MAIN(TestTraffic)
#include "test_traffic.moc"
