// The traffic statistics without a window: a statistics block written by
// the test, a list and a shared data block in memory. A reading tells the
// rate, fills the rows only while a proxy is selected, and is quiet when
// nothing changed; the watchdog's moment comes first on every connected
// reading.
#include "statblockprograms.h"
#include "statsreader.h"
#include "trafficstatistics.h"

#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>

class TestTrafficStatistics : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        stats_ = GetStatBlock();
        QVERIFY(stats_);
        std::memset(stats_, 0, sizeof *stats_);
        block_ = contract::ShareData {};
        list_.clear();
    }

    void readingsFollowTheConnectionAndTheBlock_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("programs");
        QTest::addColumn<QStringList>("signalsSeen");
        QTest::addColumn<int>("rows");
        QTest::newRow("disconnected: the rate only") << false << 2 << QStringList { "rate" } << 0;
        QTest::newRow("connected: watchdog, rate, rows")
            << true << 2 << QStringList { "watchdog", "rate", "rows" } << 2;
        QTest::newRow("connected, nobody sends") << true << 0 << QStringList { "watchdog", "rate", "rows" } << 0;
    }

    void readingsFollowTheConnectionAndTheBlock()
    {
        QFETCH(bool, connected);
        QFETCH(int, programs);
        QFETCH(QStringList, signalsSeen);
        QFETCH(int, rows);
        TrafficStatistics traffic(&list_, &block_);
        QStringList seen;
        QString shownRate;
        connect(&traffic, &TrafficStatistics::connectedReading, this, [&] { seen << "watchdog"; });
        connect(&traffic, &TrafficStatistics::rateRead, this, [&](const QString& rate, bool readConnected) {
            seen << "rate";
            shownRate = rate;
            QCOMPARE(readConnected, connected);
        });
        connect(&traffic, &TrafficStatistics::programsShown, this, [&](const QString& rate, int shown) {
            seen << "rows";
            QCOMPARE(rate, shownRate);
            QCOMPARE(shown, list_.topLevelItemCount());
        });
        contract::StoreConnected(block_, connected);
        stats_->totals.tcpRate = 3 * 1024;
        SetProgram(*stats_, 0, "curl", Sent(1));
        SetProgram(*stats_, 1, "ssh", Sent(2));
        stats_->programCount = quint32(programs);

        traffic.Refresh();
        QCOMPARE(seen, signalsSeen);
        QCOMPARE(shownRate, QStringLiteral("3 KB/s"));
        QCOMPARE(list_.topLevelItemCount(), rows);
        QCOMPARE(list_.headerItem()->text(0), connected ? QStringLiteral("Program [%1]").arg(rows) : "Process");

        // The same block again: only the watchdog looks.
        seen.clear();
        traffic.Refresh();
        QCOMPARE(seen, connected ? QStringList { "watchdog" } : QStringList());
    }

    // Emptied on a disconnect, the list is filled again by the next
    // connected reading even though the block did not change.
    void clearedRowsComeBackWithTheNextReading()
    {
        TrafficStatistics traffic(&list_, &block_);
        contract::StoreConnected(block_, true);
        SetProgram(*stats_, 0, "curl", Sent(1));
        stats_->programCount = 1;
        traffic.Refresh();
        QCOMPARE(list_.topLevelItemCount(), 1);

        traffic.ClearPrograms();
        QCOMPARE(list_.topLevelItemCount(), 0);
        QCOMPARE(list_.headerItem()->text(0), QStringLiteral("Program [0]"));
        traffic.Refresh();
        QCOMPARE(list_.topLevelItemCount(), 1);
        QCOMPARE(list_.topLevelItem(0)->text(1), QStringLiteral("1 KB"));
    }

    // The timer starts once, at 1.2 s, and each tick ends with ticked();
    // without a shared data block nothing counts as connected.
    void ticksEveryIntervalOnceStarted()
    {
        TrafficStatistics traffic(&list_, nullptr);
        QVERIFY(!traffic.IsTicking());
        traffic.Start();
        QVERIFY(traffic.IsTicking());
        QCOMPARE(traffic.IntervalMs(), 1200);
        traffic.Start();
        QCOMPARE(traffic.IntervalMs(), 1200);

        QSignalSpy ticks(&traffic, &TrafficStatistics::ticked);
        QSignalSpy watchdog(&traffic, &TrafficStatistics::connectedReading);
        QVERIFY(ticks.wait(3000));
        QCOMPARE(watchdog.count(), 0);
    }

private:
    contract::StatBlock* stats_ = nullptr;
    contract::ShareData block_ {};
    QTreeWidget list_;
};

QTEST_MAIN(TestTrafficStatistics)
#include "test_trafficstatistics.moc"
