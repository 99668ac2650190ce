// The statistics the service publishes: counters per program and in total,
// the bounds of the block, and rates that read steady for bursty transfers
// and fall to 0 once a transfer ends (driven by a clock of the test's own).
#include "traffic.h"

#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace svc;

namespace {

constexpr std::uint32_t kMegabyte = 1000 * 1000;

// Publishes `seconds` times on a clock of our own, `millisecondsBefore(n)`
// apart; before publication n (counted from 0) `bytesBefore(n)` bytes move,
// over TCP and, as many again, over UDP. Returns the rates published.
struct Run {
    std::vector<std::uint32_t> tcp; // the program's
    std::vector<std::uint32_t> udp; // the totals'
    bool totalsAgree = true; // TCP totals read as the program's rate
};
Run Publishing(
    int seconds, const std::function<std::uint64_t(int)>& bytesBefore,
    const std::function<std::uint64_t(int)>& millisecondsBefore = [](int) { return 1000; })
{
    auto block = std::make_unique<contract::StatBlock>();
    Traffic traffic;
    ProgramTraffic* program = traffic.Program("curl");
    Run run;
    std::uint64_t now = 5000;
    for (int n = 0; n < seconds; ++n) {
        now += millisecondsBefore(n);
        const std::uint64_t bytes = bytesBefore(n);
        // Received and sent both count; so do TCP and UDP, each on its own.
        traffic.AddTcp(program, bytes / 2, bytes - bytes / 2);
        traffic.AddUdp(program, bytes, 0);
        traffic.Publish(block.get(), now);
        run.tcp.push_back(block->programs[0].counters.tcpRate);
        run.udp.push_back(block->totals.udpRate);
        run.totalsAgree = run.totalsAgree && block->totals.tcpRate == run.tcp.back();
    }
    return run;
}

QString Figures(const std::vector<std::uint32_t>& rates)
{
    QStringList texts;
    for (std::uint32_t r : rates)
        texts << QString::number(r);
    return texts.join(QLatin1Char(' '));
}

} // namespace

class TrafficTest : public QObject {
    Q_OBJECT

private slots:
    void statisticsPublication();
    void statisticsKeepAtMost512Programs();
    void burstsReadSteady_data();
    void burstsReadSteady();
    void endedTransferFallsToZero();
    void unevenTicksKeepTheRateTrue();
};

void TrafficTest::statisticsPublication()
{
    auto block = std::make_unique<contract::StatBlock>();
    std::memset(block.get(), 0xEE, sizeof *block);
    Traffic traffic;
    ProgramTraffic* curl = traffic.Program("curl");
    ProgramTraffic* longName = traffic.Program(std::string(40, 'n'));
    QCOMPARE(traffic.Program("curl"), curl);
    traffic.OpenTcp(curl, +1);
    traffic.AddTcp(curl, 3000, 200);
    traffic.OpenUdp(longName, +1);
    traffic.AddUdp(longName, 10, 20);
    traffic.AddTcp(longName, 5000000000ull, 0); // more than 32 bits hold
    traffic.Publish(block.get(), 1000);

    QCOMPARE(contract::UsableProgramCount(*block), std::size_t(2));
    QCOMPARE(std::string(block->programs[0].name), std::string("curl"));
    const contract::TrafficCounters& c = block->programs[0].counters;
    QCOMPARE(c.tcpBytesA, 3000u); // received: the client's "Data Recv"
    QCOMPARE(c.tcpBytesB, 200u); // sent: "Data Send"
    QCOMPARE(c.tcpConnects, 1u);
    QCOMPARE(c.udpConnects, 0u);
    // 31 characters and a terminator.
    QCOMPARE(contract::ProgramNameLength(block->programs[1]), std::size_t(31));
    QCOMPARE(block->programs[1].name[31], '\0');
    QCOMPARE(block->programs[1].counters.tcpBytesA, 0xFFFFFFFFu);
    QCOMPARE(block->programs[1].counters.udpBytesA, 10u);
    QCOMPARE(block->programs[1].counters.udpBytesB, 20u);
    QCOMPARE(block->programs[1].counters.udpConnects, 1u);
    QCOMPARE(block->totals.tcpBytesB, 200u);
    QCOMPARE(block->totals.tcpConnects, 1u);
    QCOMPARE(block->totals.udpConnects, 1u);

    traffic.OpenTcp(curl, -1);
    traffic.Publish(block.get(), 2000);
    QCOMPARE(block->programs[0].counters.tcpConnects, 0u);
    QCOMPARE(block->programs[0].counters.tcpBytesA, 3000u);
    QCOMPARE(traffic.Program(""), traffic.Program("(unknown)"));
}

void TrafficTest::statisticsKeepAtMost512Programs()
{
    auto block = std::make_unique<contract::StatBlock>();
    Traffic traffic;
    ProgramTraffic* busy = traffic.Program("busy");
    traffic.OpenTcp(busy, +1);
    for (int i = 0; i < 600; ++i)
        traffic.Program("idle" + std::to_string(i));
    QVERIFY(traffic.ProgramCount() <= contract::kMaxPrograms);
    traffic.Publish(block.get(), 1000);
    QVERIFY(contract::UsableProgramCount(*block) <= contract::kMaxPrograms);
    // A program with an open connection is never dropped.
    QCOMPARE(traffic.Program("busy"), busy);
    QCOMPARE(std::string(block->programs[0].name), std::string("busy"));
}

void TrafficTest::burstsReadSteady_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<double>("slack");
    // 2 MB/s on average, all of it in one second out of `period`: full
    // socket buffers emptied at once by a program that limits its rate.
    QTest::newRow("every second") << 1 << 0.0;
    QTest::newRow("every 2 s") << 2 << 0.07;
    QTest::newRow("every 3 s") << 3 << 0.0;
    QTest::newRow("every 4 s") << 4 << 0.2;
    QTest::newRow("every 5 s") << 5 << 0.0;
    QTest::newRow("every 6 s") << 6 << 0.2;
}

// Once the first 7 s have passed, every publication reads about 2 MB/s.
void TrafficTest::burstsReadSteady()
{
    QFETCH(int, period);
    QFETCH(double, slack);
    const std::uint64_t burst = std::uint64_t(2) * kMegabyte * std::uint64_t(period);
    const Run run = Publishing(40, [&](int n) { return n % period == period - 1 ? burst : 0; });
    const double low = 2 * kMegabyte * (1 - slack) - 1;
    const double high = 2 * kMegabyte * (1 + slack) + 1;
    QVERIFY(run.totalsAgree);
    for (std::size_t n = 7; n < run.tcp.size(); ++n) {
        QVERIFY2(run.tcp[n] >= low && run.tcp[n] <= high, qPrintable(Figures(run.tcp)));
        QVERIFY2(run.udp[n] >= low && run.udp[n] <= high, qPrintable(Figures(run.udp)));
    }
}

// A steady 1 MB/s for 20 s, then nothing: the rate never rises after the
// end and reads 0 from the seventh second on, for good.
void TrafficTest::endedTransferFallsToZero()
{
    const Run run = Publishing(40, [](int n) { return n < 20 ? std::uint64_t(kMegabyte) : 0; });
    QCOMPARE(run.tcp[19], kMegabyte);
    for (std::size_t n = 20; n < run.tcp.size(); ++n) {
        QVERIFY2(run.tcp[n] <= run.tcp[n - 1], qPrintable(Figures(run.tcp)));
        if (n >= 19 + 7)
            QVERIFY2(run.tcp[n] == 0, qPrintable(Figures(run.tcp)));
    }
    QVERIFY2(run.tcp[19 + 3] > 0, qPrintable(Figures(run.tcp))); // not cut off at once
}

// Publications come a little early or late: the rate follows the clock,
// not the count of publications.
void TrafficTest::unevenTicksKeepTheRateTrue()
{
    const auto gap = [](int n) { return std::uint64_t(n % 2 ? 700 : 1300); };
    const Run run = Publishing(
        30, [&](int n) { return 3 * gap(n) * 1000; }, gap); // 3 MB/s of real time
    for (std::size_t n = 8; n < run.tcp.size(); ++n)
        QVERIFY2(run.tcp[n] > 2.9 * kMegabyte && run.tcp[n] < 3.1 * kMegabyte, qPrintable(Figures(run.tcp)));
}

QTEST_GUILESS_MAIN(TrafficTest)
#include "test_traffic.moc"
