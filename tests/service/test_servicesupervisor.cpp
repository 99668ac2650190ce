// The supervision rules without a window or a real service: when a start
// happens, the once-per-run rules download, the restart throttle and its
// report, and nested calls while a modal step keeps the event loop turning.
#include "runtimelog.h"
#include "servicesupervisor.h"
#include "tickclock.h"

#include <QFile>
#include <QtTest>

namespace {

// One minute in the tick clock's milliseconds; the throttle window is twenty of these.
constexpr std::uint32_t kMinute = 60 * 1000;

// Fake world: a service that is running or not, and counters of each action.
struct World {
    // This is what serviceRunning reports; in these slots a call launches only while it is false.
    bool running = false;
    int reports = 0;
    int downloads = 0;
    int launches = 0;
    // Hooks run inside reportCrash and updateRules, used to call back into the supervisor while it
    // is in the middle of a call.
    std::function<void()> duringReport;
    std::function<void()> duringDownload;

    // The lambdas capture this, so the World must outlive every call made with the returned
    // Actions.
    ServiceSupervisor::Actions Actions()
    {
        ServiceSupervisor::Actions actions;
        actions.serviceRunning = [this] { return running; };
        actions.reportCrash = [this] {
            ++reports;
            if (duringReport)
                duringReport();
        };
        actions.updateRules = [this] {
            ++downloads;
            if (duringDownload)
                duringDownload();
        };
        actions.launch = [this] { ++launches; };
        return actions;
    }
};

// Counts how often the line occurs in the runtime log, or returns 0 when the log cannot be opened.
// The log keeps earlier slots' lines, so slots compare counts before and after a call rather than
// absolute numbers.
int LogLines(const QString& line)
{
    QFile log(RuntimeLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(log.readAll()).count(line);
}

} // namespace

class ServiceSupervisorTest : public QObject {
    Q_OBJECT

private slots:
    // From here on tickclock reads now_, so the throttle sees only the times a slot sets; each
    // slot starts at 1000.
    void init()
    {
        now_ = 1000;
        tickclock::SetSource([this] { return now_; });
    }
    // An empty function restores the clock's default source.
    void cleanup() { tickclock::SetSource({}); }

    // With the service running the call does nothing at all: no launch, no download, no throttle
    // entry and no start line in the log. The rules stay marked as not updated.
    void runningServiceIsLeftAlone()
    {
        ServiceSupervisor supervisor;
        World world;
        world.running = true;
        const int logged = LogLines(QStringLiteral("StartServer start tarnwicksvrrun \r\n"));

        QCOMPARE(supervisor.EnsureRunning(world.Actions()), ServiceSupervisor::Outcome::AlreadyRunning);
        QCOMPARE(world.launches, 0);
        QCOMPARE(world.downloads, 0);
        QVERIFY(supervisor.Throttle().History().isEmpty());
        QVERIFY(!supervisor.RulesUpdated());
        QCOMPARE(LogLines(QStringLiteral("StartServer start tarnwicksvrrun \r\n")), logged);
    }

    // The download belongs to the first call that launches, not to the first call, because the
    // running call before it downloads nothing. Each launch writes one start line to the log.
    // Later launches skip the download until Reset, after which the next launch downloads again,
    // making two.
    void rulesAreFetchedOnceByTheFirstCallThatLaunches()
    {
        ServiceSupervisor supervisor;
        World world;
        world.running = true;
        supervisor.EnsureRunning(world.Actions());
        QCOMPARE(world.downloads, 0);

        world.running = false;
        const int logged = LogLines(QStringLiteral("StartServer start tarnwicksvrrun \r\n"));
        QCOMPARE(supervisor.EnsureRunning(world.Actions()), ServiceSupervisor::Outcome::Launched);
        QCOMPARE(world.downloads, 1);
        QCOMPARE(world.launches, 1);
        QVERIFY(supervisor.RulesUpdated());
        QCOMPARE(LogLines(QStringLiteral("StartServer start tarnwicksvrrun \r\n")), logged + 1);

        supervisor.EnsureRunning(world.Actions());
        supervisor.EnsureRunning(world.Actions());
        QCOMPARE(world.downloads, 1);
        QCOMPARE(world.launches, 3);

        supervisor.Reset();
        supervisor.EnsureRunning(world.Actions());
        QCOMPARE(world.downloads, 2);
    }

    // In row "every minute" the eleventh start comes ten minutes after the first, finds ten kept
    // starts whose oldest is ten minutes old, and reports. Row "2 min apart" puts the eleventh
    // start exactly twenty minutes after the first, on the edge, so it still reports. In row "21
    // min apart" each start finds the single earlier entry already too old, so the history never
    // grows.
    void throttle_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("spacing");
        QTest::addColumn<int>("launches");
        QTest::addColumn<QList<int>>("reportedAt"); // 1-based launch numbers

        // Eleven within the window: the eleventh and every later one report.
        QTest::newRow("every minute") << 1000u << kMinute << 13 << QList<int> { 11, 12, 13 };
        // Twelve starts with no time between them: the eleventh and the twelfth both report.
        QTest::newRow("all at once") << 1000u << 0u << 12 << QList<int> { 11, 12 };
        QTest::newRow("2 min apart") << 1000u << 2 * kMinute << 11 << QList<int> { 11 };
        // The oldest entry leaves once more than twenty minutes old.
        QTest::newRow("21 min apart") << 1000u << 21 * kMinute << 30 << QList<int> {};
        QTest::newRow("exactly 20 min apart") << 1000u << 20 * kMinute << 12 << QList<int> {};
        // The tick count wraps after 49.7 days; spacing across the wrap counts
        // like any other.
        QTest::newRow("across the wrap") << 0xFFFFFFFFu - 5 * kMinute << kMinute << 11 << QList<int> { 11 };
        QTest::newRow("apart across the wrap") << 0xFFFFFFFFu - 50 * kMinute << 25 * kMinute << 20 << QList<int> {};
    }

    // Records which launch numbers raised the report count. Every call must still launch, and the
    // history must never exceed kMaxStarts. When any report happened, the history ends holding ten
    // starts.
    void throttle()
    {
        QFETCH(quint32, start);
        QFETCH(quint32, spacing);
        QFETCH(int, launches);
        QFETCH(QList<int>, reportedAt);

        ServiceSupervisor supervisor;
        World world;
        QList<int> reported;
        now_ = start;
        for (int i = 1; i <= launches; ++i) {
            const int before = world.reports;
            QCOMPARE(supervisor.EnsureRunning(world.Actions()), ServiceSupervisor::Outcome::Launched);
            if (world.reports != before)
                reported << i;
            QCOMPARE(world.launches, i); // a report never stops the start
            QVERIFY(supervisor.Throttle().History().size() <= RestartThrottle::kMaxStarts);
            now_ += spacing;
        }
        QCOMPARE(reported, reportedAt);
        if (!reportedAt.isEmpty())
            QCOMPARE(supervisor.Throttle().History().size(), 10);
    }

    // Ten starts at once, then one more: it is reported while the oldest is
    // not more than twenty minutes old.
    void windowEdge_data()
    {
        QTest::addColumn<quint32>("later");
        QTest::addColumn<bool>("reported");
        QTest::newRow("10 min") << 10 * kMinute << true;
        QTest::newRow("20 min") << 20 * kMinute << true;
        QTest::newRow("20 min + 1 ms") << 20 * kMinute + 1 << false;
    }

    // Ten starts at the same tick all return false. The eleventh returns whether it is reported,
    // and the history stays at ten either way.
    void windowEdge()
    {
        QFETCH(quint32, later);
        QFETCH(bool, reported);
        RestartThrottle throttle;
        for (int i = 0; i < 10; ++i)
            QVERIFY(!throttle.RecordStart(5000));
        QCOMPARE(throttle.RecordStart(5000 + later), reported);
        QCOMPARE(throttle.History().size(), 10);
    }

    // Five entries a millisecond apart are followed by a start thirty minutes later. Only 1000
    // leaves, although 1001 to 1004 are just as old, and the new tick is appended after the
    // survivors.
    void historyDropsOneOldEntryPerStart()
    {
        RestartThrottle throttle;
        for (int i = 0; i < 5; ++i)
            QVERIFY(!throttle.RecordStart(1000 + i));
        // Long after: one old entry goes per start, the rest stay.
        QVERIFY(!throttle.RecordStart(1000 + 30 * kMinute));
        QCOMPARE(throttle.History(), (QList<std::uint32_t> { 1001, 1002, 1003, 1004, 1000 + 30 * kMinute }));
    }

    // Only the eleventh call reports, and the call it makes from inside the report comes back
    // Ignored without launching or recording. The outer call still launches, giving eleven
    // launches, and InProgress is false again afterwards.
    void nestedCallDuringReportStacksNothing()
    {
        ServiceSupervisor supervisor;
        World world;
        QList<ServiceSupervisor::Outcome> nested;
        world.duringReport = [&] { nested << supervisor.EnsureRunning(world.Actions()); };
        for (int i = 0; i < 11; ++i)
            supervisor.EnsureRunning(world.Actions());

        QCOMPARE(world.reports, 1);
        QCOMPARE(nested, QList<ServiceSupervisor::Outcome> { ServiceSupervisor::Outcome::Ignored });
        QCOMPARE(world.launches, 11);
        QCOMPARE(supervisor.Throttle().History().size(), 10);
        QVERIFY(!supervisor.InProgress());
    }

    // Both calls made during the download come back Ignored. That leaves one download, one launch
    // and one history entry, all from the outer call.
    void nestedCallDuringDownloadStacksNothing()
    {
        ServiceSupervisor supervisor;
        World world;
        QList<ServiceSupervisor::Outcome> nested;
        world.duringDownload = [&] {
            nested << supervisor.EnsureRunning(world.Actions());
            nested << supervisor.EnsureRunning(world.Actions());
        };
        supervisor.EnsureRunning(world.Actions());

        QCOMPARE(world.downloads, 1);
        QCOMPARE(world.launches, 1);
        QCOMPARE(supervisor.Throttle().History().size(), 1);
        QCOMPARE(nested,
            (QList<ServiceSupervisor::Outcome> {
                ServiceSupervisor::Outcome::Ignored, ServiceSupervisor::Outcome::Ignored }));

        // Once the outer call is over, calls count again.
        supervisor.EnsureRunning(world.Actions());
        QCOMPARE(world.launches, 2);
    }

private:
    // The tick the installed clock returns; slots move it forward to let time pass.
    std::uint32_t now_ = 0;
};

QTEST_GUILESS_MAIN(ServiceSupervisorTest)
#include "test_servicesupervisor.moc"
