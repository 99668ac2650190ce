// Prints how long the real client takes from its start to its main window
// shown, against a bare Qt Widgets window (tw_bench_startup_bare) timed the
// same way in the same run: from QProcess::start to a viewable top-level
// window of that process with the expected title on the X server. The
// client gets a list of N servers from the lab (tarnwick-lab --list-only);
// the time to its first row drawn and its resident memory (VmRSS) once the
// list is in are printed too, with the bare window's for comparison. The
// bare window is also timed as a pure raster window, as the client's windows
// are, which does not load the OpenGL stack Qt's default window loads.
//
// Usage: tw_bench_startup [runs] [servers]   default: 5 1000
// Needs an X server (scripts/bench.sh runs it under xvfb-run). Each start
// gets a fresh profile; the client starts no service (/bin/true stands in),
// so the run needs no free 127.0.0.1:9111.
#include "lab.h"
#include "xdisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kTimeoutMs = 30000;
constexpr int kSettleMs = 3000; // after the window showed, before memory is read
// The client's window sits at 0,0: the "Location / IP" text of its first row.
const QRect kFirstRowText(104, 169, 216, 13);
constexpr int kTextGray = 110;

struct Start {
    double shownMs = -1;
    double listMs = -1; // the client only
    double residentMb = -1;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double ResidentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

bool WaitUntil(QElapsedTimer& clock, const std::function<bool()>& condition, double* atMs)
{
    while (clock.elapsed() < kTimeoutMs) {
        if (condition()) {
            *atMs = clock.nsecsElapsed() / 1e6;
            return true;
        }
        QThread::usleep(500);
    }
    return false;
}

// The share of the pixels darker than text's gray, 0 to 1; -1 for no image.
double DarkShare(const QImage& image)
{
    if (image.isNull())
        return -1;
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < kTextGray)
                ++dark;
        }
    }
    return double(dark) / (image.width() * image.height());
}

QMap<QString, QString> ReadEnvFile(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const auto& variable : ParseEnvFileText(QString::fromUtf8(file.readAll())))
            values.insert(variable.first, variable.second);
    }
    return values;
}

// One start of `program` in a fresh profile, ended once measured.
Start RunOnce(XDisplay& display, const QString& program, const QStringList& arguments, const QString& titlePrefix,
    bool client, const QMap<QString, QString>& lab)
{
    Start start;
    QTemporaryDir profile;
    for (const char* folder : { "/data", "/config", "/run" })
        QDir().mkpath(profile.path() + QLatin1String(folder));
    QFile::setPermissions(profile.path() + QStringLiteral("/run"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), profile.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), profile.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile.path() + QStringLiteral("/run"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TARNWICK_SERVICE_PROGRAM"), QStringLiteral("/bin/true"));
    environment.insert(QStringLiteral("TARNWICK_URL_OPENER"), QStringLiteral("true"));
    for (const char* name : { "TARNWICK_LIST_HOSTS", "TARNWICK_RULES_HOSTS", "TARNWICK_UPDATE_URL" })
        environment.insert(QLatin1String(name), lab.value(QLatin1String(name)));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QCoreApplication::applicationDirPath());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (process.waitForStarted(kTimeoutMs)) {
        const qint64 pid = process.processId();
        if (WaitUntil(
                clock, [&] { return display.FindWindow(pid, titlePrefix).id != 0; }, &start.shownMs)) {
            // Text on a light background: a window not painted yet is all dark.
            auto rowDrawn = [&] {
                const double dark = DarkShare(display.Grab(kFirstRowText));
                return dark > 0.02 && dark < 0.5;
            };
            if (client)
                WaitUntil(clock, rowDrawn, &start.listMs);
            const double settled = std::max(start.shownMs + kSettleMs, start.listMs + 1000);
            while (clock.elapsed() < settled)
                QThread::msleep(20);
            start.residentMb = ResidentMb(pid);
        }
        ::kill(pid_t(pid), SIGKILL);
    }
    process.waitForFinished(kTimeoutMs);
    return start;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int servers = argc > 2 ? std::max(1, atoi(argv[2])) : 1000;
    const QString bin = QCoreApplication::applicationDirPath();

    XDisplay display;
    if (!display.isValid()) {
        std::fprintf(stderr, "tw_bench_startup: no X server; run it under xvfb-run\n");
        return 1;
    }

    QTemporaryDir labDir;
    const QString envFile = labDir.path() + QStringLiteral("/lab.env");
    QProcess lab;
    lab.setStandardOutputFile(QProcess::nullDevice());
    lab.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lab.start(bin + QStringLiteral("/tarnwick-lab"),
        { QStringLiteral("--servers"), QString::number(servers), QStringLiteral("--list-only"),
            QStringLiteral("--base-port"), QStringLiteral("0"), QStringLiteral("--env-file"), envFile,
            QStringLiteral("--quiet") });
    QMap<QString, QString> labVariables;
    QElapsedTimer labClock;
    labClock.start();
    while (lab.waitForStarted(kTimeoutMs) && labClock.elapsed() < kTimeoutMs) {
        labVariables = ReadEnvFile(envFile);
        if (labVariables.contains(QStringLiteral("TARNWICK_UPDATE_URL")))
            break;
        QThread::msleep(50);
    }
    if (!labVariables.contains(QStringLiteral("TARNWICK_UPDATE_URL"))) {
        std::fprintf(stderr, "tw_bench_startup: the lab did not start\n");
        lab.kill();
        lab.waitForFinished();
        return 1;
    }

    std::vector<double> clientShown, clientList, clientMemory, bareShown, bareMemory, shownRatios, rowRatios;
    std::vector<double> rasterShown, rasterMemory, rasterShownRatios, rasterRowRatios;
    for (int run = 0; run < runs; ++run) {
        // Taken in turns, so that a change in the machine's load falls on all three.
        const Start client
            = RunOnce(display, bin + QStringLiteral("/tarnwick"), {}, QStringLiteral("Tarnwick "), true, labVariables);
        const Start bare = RunOnce(display, bin + QStringLiteral("/tw_bench_startup_bare"), {},
            QStringLiteral("Bare window"), false, labVariables);
        const Start raster = RunOnce(display, bin + QStringLiteral("/tw_bench_startup_bare"),
            { QStringLiteral("raster") }, QStringLiteral("Bare window"), false, labVariables);
        if (client.shownMs < 0 || bare.shownMs < 0 || raster.shownMs < 0) {
            std::fprintf(stderr, "tw_bench_startup: run %d: a window never showed\n", run + 1);
            continue;
        }
        clientShown.push_back(client.shownMs);
        if (client.listMs >= 0) // a first row never seen is no time to count
            clientList.push_back(client.listMs);
        clientMemory.push_back(client.residentMb);
        bareShown.push_back(bare.shownMs);
        bareMemory.push_back(bare.residentMb);
        // Each start against the bare window's of the same turn.
        shownRatios.push_back(client.shownMs / bare.shownMs);
        if (client.listMs >= 0)
            rowRatios.push_back(client.listMs / bare.shownMs);
        rasterShown.push_back(raster.shownMs);
        rasterMemory.push_back(raster.residentMb);
        rasterShownRatios.push_back(client.shownMs / raster.shownMs);
        if (client.listMs >= 0)
            rasterRowRatios.push_back(client.listMs / raster.shownMs);
    }
    ::kill(pid_t(lab.processId()), SIGTERM);
    lab.waitForFinished(5000);
    if (clientShown.empty())
        return 1;

    const double client = Median(clientShown);
    const double bare = Median(bareShown);
    std::printf(
        "start-up to the main window shown (X server, median of %zu runs, fresh profile each)\n", clientShown.size());
    std::printf("  tarnwick, list of %d servers            %8.1f ms\n", servers, client);
    std::printf("  bare Qt Widgets window                  %8.1f ms\n", bare);
    std::printf("  ratio                                   %8.2f (turn by turn: median %.2f, highest %.2f)\n",
        bare > 0 ? client / bare : 0.0, Median(shownRatios), *std::max_element(shownRatios.begin(), shownRatios.end()));
    std::printf("  tarnwick, to the first row drawn        %8.1f ms\n", Median(clientList));
    std::printf("  first row drawn / bare window shown     %8.2f (turn by turn: median %.2f)\n",
        bare > 0 ? Median(clientList) / bare : 0.0, Median(rowRatios));
    // The client's windows are raster windows; Qt's default window loads the
    // OpenGL stack. The same bare window made a raster window shows what
    // the client's own work costs.
    const double raster = Median(rasterShown);
    std::printf("  bare window as a raster window, as the client's  %8.1f ms\n", raster);
    std::printf("  ratio to it: shown %.2f (turn by turn: median %.2f, highest %.2f), first row drawn %.2f (turn by"
                " turn: median %.2f)\n",
        raster > 0 ? client / raster : 0.0, Median(rasterShownRatios),
        *std::max_element(rasterShownRatios.begin(), rasterShownRatios.end()),
        raster > 0 ? Median(clientList) / raster : 0.0, Median(rasterRowRatios));
    std::printf("resident memory (VmRSS) after start-up, the list in\n");
    std::printf("  tarnwick, %d servers                    %8.1f MB\n", servers, Median(clientMemory));
    std::printf("  bare Qt Widgets window                  %8.1f MB\n", Median(bareMemory));
    std::printf("  tarnwick above the bare window          %8.1f MB\n", Median(clientMemory) - Median(bareMemory));
    std::printf("  bare window as a raster window          %8.1f MB\n", Median(rasterMemory));
    return 0;
}
