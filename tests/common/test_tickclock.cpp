// The tick clock: a replaceable source, and differences across the wrap.
#include "tickclock.h"

#include "platform/platform.h"

#include <QtTest>

class TestTickClock : public QObject {
    Q_OBJECT

private slots:
    // An empty source brings back the platform tick count after every case.
    void cleanup() { tickclock::SetSource({}); }

    void sourceCanBeReplacedAndRestored()
    {
        // Starts 0x100 below the top of the 32-bit range.
        std::uint32_t now = 0xFFFFFF00u;
        tickclock::SetSource([&now] { return now; });
        QCOMPARE(tickclock::Now(), 0xFFFFFF00u);
        // 0xFFFFFF00 + 0x200 is 0x1_0000_0100, which the 32-bit value keeps as 0x100.
        now += 0x200; // wraps
        QCOMPARE(tickclock::Now(), 0x100u);

        tickclock::SetSource({});
        const std::uint32_t before = platform::TickCount();
        const std::uint32_t ticked = tickclock::Now();
        const std::uint32_t after = platform::TickCount();
        // With the real source restored, a tick read between two platform reads cannot be further
        // from before than after is.
        QVERIFY(tickclock::Elapsed(before, ticked) <= tickclock::Elapsed(before, after));
    }

    void elapsed_data()
    {
        QTest::addColumn<quint32>("earlier");
        QTest::addColumn<quint32>("later");
        QTest::addColumn<quint32>("elapsed");
        QTest::newRow("plain") << 1000u << 2200u << 1200u;
        QTest::newRow("same") << 5u << 5u << 0u;
        // From 0xFFFFFFF0 it is 0x10 ticks to the wrap and 0x10 past it, 0x20 in all.
        QTest::newRow("across the wrap") << 0xFFFFFFF0u << 0x10u << 0x20u;
    }

    void elapsed()
    {
        QFETCH(quint32, earlier);
        QFETCH(quint32, later);
        QFETCH(quint32, elapsed);
        QCOMPARE(tickclock::Elapsed(earlier, later), elapsed);
    }
};

QTEST_GUILESS_MAIN(TestTickClock)
#include "test_tickclock.moc"
