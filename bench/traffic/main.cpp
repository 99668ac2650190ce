// Prints what the traffic statistics cost in the real main window with a
// full statistics block (512 programs, counters changing every second):
// one tick that builds the 512 rows, the ticks that follow (rows updated in
// place), ticks of a block that did not change, each with the repaint it
// causes; and the client's CPU use while it sits idle with the speed timer
// running, measured with getrusage.
//
// Usage: tw_bench_traffic [seconds]   idle window, default 60
// Runs offscreen unless QT_QPA_PLATFORM says otherwise, in a temporary home.
// The service's running mutex is held by the bench, so no service starts.
#include "clientprofile.h"
#include "globalconfig.h"
#include "mainwindow.h"
#include "modalboxes.h"
#include "sharedobjects.h"
#include "startupsteps.h"
#include "statsreader.h"
#include "trafficstatistics.h"

#include "contract/names.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

// The service's side: 512 programs whose counters move on every call.
void WriteBlock(contract::StatBlock& block, quint32 round)
{
    for (int i = 0; i < int(contract::kMaxPrograms); ++i) {
        contract::ProgramStat& program = block.programs[i];
        std::memset(program.name, 0, sizeof program.name);
        std::snprintf(program.name, sizeof program.name, "program-%03d.exe", i);
        const quint32 base = round * 4096 + quint32(i) * 7;
        program.counters = { base, base * 3, 100 + round, 2, base * 5, base * 2, 300 + round, 9 };
    }
    block.totals = { round * 10, round * 20, 1000 + round, 12, round * 30, round * 40, 2000 + round, 34 };
    block.programCount = contract::kMaxPrograms;
}

double CpuMs(const rusage& usage)
{
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
        + usage.ru_stime.tv_usec / 1e3;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    ClientBenchStart start(argc, argv);
    // Painted as the client paints, with its style sheet.
    ApplyCommonStyleSheet(start.App());
    const int seconds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 60;

    CNamedMutex service(QString::fromLatin1(contract::kServiceMutexName));
    service.Create();
    contract::StatBlock* block = GetStatBlock();
    if (!block) {
        std::fprintf(stderr, "no statistics block\n");
        return 1;
    }

    modalboxes::SetAnswerer([](const modalboxes::Request&) { return QMessageBox::Ok; });
    MainWindow window;
    window.show();
    window.findChild<QTabWidget*>(QStringLiteral("tabMain"))->setCurrentIndex(1);
    QCoreApplication::processEvents();
    contract::ShareData* shareData = GetShareData(false);
    contract::StoreConnected(*shareData, true);
    auto* list = window.findChild<QTreeWidget*>(QStringLiteral("connectionList"));
    auto* traffic = window.findChild<TrafficStatistics*>();

    // A tick as the user pays for it: the timer's work and the repaint it
    // causes, both done before the clock stops.
    QElapsedTimer clock;
    auto tick = [&] {
        clock.restart();
        traffic->Refresh();
        QCoreApplication::processEvents();
        return clock.nsecsElapsed() / 1e6;
    };

    quint32 round = 1;
    WriteBlock(*block, round);
    clock.start();
    const double firstMs = tick();

    std::vector<double> ticks;
    for (int i = 0; i < 200; ++i) {
        WriteBlock(*block, ++round);
        ticks.push_back(tick());
    }
    // The service wrote nothing new since the last tick.
    std::vector<double> unchanged;
    for (int i = 0; i < 200; ++i)
        unchanged.push_back(tick());

    std::printf("traffic statistics, 512 programs in the block, connections tab shown;"
                " each tick timed with the repaint it causes\n");
    std::printf("  first tick (512 rows built):      %8.3f ms\n", firstMs);
    std::printf("  later ticks, rows updated (200):  %8.3f ms median, %.3f ms longest\n", Median(ticks),
        *std::max_element(ticks.begin(), ticks.end()));
    std::printf("  ticks with the block unchanged:   %8.3f ms median, %.3f ms longest\n", Median(unchanged),
        *std::max_element(unchanged.begin(), unchanged.end()));
    std::printf("  rows in the list: %d, rows in view: %d\n", list->topLevelItemCount(),
        list->viewport()->height() / qMax(1, list->visualItemRect(list->topLevelItem(0)).height()));
    std::fflush(stdout);

    // Idle: the window's own 1.2 s timer ticks; the block changes every second.
    QTimer service_writes;
    QObject::connect(&service_writes, &QTimer::timeout, [&] { WriteBlock(*block, ++round); });
    service_writes.start(1000);
    rusage before {};
    rusage after {};
    ::getrusage(RUSAGE_SELF, &before);
    clock.restart();
    QEventLoop idle;
    QTimer::singleShot(seconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    ::getrusage(RUSAGE_SELF, &after);
    const double wallMs = clock.nsecsElapsed() / 1e6;
    const double cpuMs = CpuMs(after) - CpuMs(before);
    std::printf("  idle for %d s with the speed timer running: %.1f ms CPU = %.2f %% of one core\n", seconds, cpuMs,
        100.0 * cpuMs / wallMs);
    std::printf("  (the CPU figure includes the bench's own writes of the block, once a second)\n");

    contract::StoreConnected(*shareData, false);
    modalboxes::SetAnswerer({});
    return 0;
}
