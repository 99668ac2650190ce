// When probe passes run: the first one a fixed time after the scheduler was
// made, counted on the 32-bit tick clock (across its wrap too), then one
// every four minutes; each pass is announced as it starts.
#include "latencyprober.h"
#include "probescheduler.h"
#include "serverlistmodel.h"
#include "serverrecord.h"
#include "serversortmodel.h"
#include "tickclock.h"

#include <QSignalSpy>
#include <QtTest>

class TestProbeScheduler : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { tickclock::SetSource({}); }

    void firstPassIsDueAFixedTimeAfterTheMaking_data()
    {
        QTest::addColumn<quint32>("madeAt");
        QTest::addColumn<quint32>("waited"); // ticks between the making and the scheduling
        QTest::addColumn<int>("dueInMs");
        QTest::newRow("at once") << 1000u << 0u << 800;
        QTest::newRow("part of the wait gone") << 1000u << 300u << 500;
        QTest::newRow("one tick left") << 1000u << 799u << 1;
        QTest::newRow("just due") << 1000u << 800u << 0;
        QTest::newRow("long past") << 1000u << 5000u << 0;
        QTest::newRow("across the clock's wrap") << 0xFFFFFF00u << 0x110u << 528;
    }

    void firstPassIsDueAFixedTimeAfterTheMaking()
    {
        QFETCH(quint32, madeAt);
        QFETCH(quint32, waited);
        QFETCH(int, dueInMs);
        quint32 now = madeAt;
        tickclock::SetSource([&now] { return now; });
        ServerListModel servers;
        ServerSortModel order(&servers);
        LatencyProber prober(&order);
        ProbeScheduler scheduler(&prober);
        QVERIFY(!scheduler.IsScheduled());

        now = madeAt + waited;
        scheduler.ScheduleFirstPass();

        QVERIFY(scheduler.IsScheduled());
        QCOMPARE(scheduler.IntervalMs(), dueInMs);
    }

    // The timer's own pass: the prober probes every row, the pass is
    // announced, then the next one is four minutes on.
    void passesFollowEveryFourMinutes()
    {
        ServerListModel servers;
        // A row without an address: counted by every pass, nothing sent.
        servers.Reset({ ServerRecord(XmlEntry { { "country", "Canada" }, { "port", "1080" } }) });
        ServerSortModel order(&servers);
        LatencyProber prober(&order);
        ProbeScheduler scheduler(&prober);
        QSignalSpy started(&scheduler, &ProbeScheduler::passStarted);

        scheduler.ScheduleFirstPass(); // made just now: due in 800 ms
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        QCOMPARE(servers.Record(0).probes, 1);
        QVERIFY(scheduler.IsScheduled());
        QCOMPARE(scheduler.IntervalMs(), ProbeScheduler::kPassIntervalMs);

        // A pass asked for outside the rhythm keeps it.
        scheduler.RunPass();
        QCOMPARE(started.count(), 2);
        QCOMPARE(servers.Record(0).probes, 2);
        QCOMPARE(scheduler.IntervalMs(), ProbeScheduler::kPassIntervalMs);
    }
};

QTEST_MAIN(TestProbeScheduler)
#include "test_probescheduler.moc"
