// Prints what a server list of 1,000 and 10,000 servers costs in the real
// main window: parsing, loading to shown, resident memory, sorting,
// scrolling and resizing a column; then a probe pass over 10,000 servers and
// the cost of matching its replies.
//
// Usage: tw_bench_servers
// Each case runs in a fresh process of this program (offscreen unless
// QT_QPA_PLATFORM says otherwise, in a temporary home) while this one serves
// the lists over HTTP on 127.0.0.1.
#include "benchlist.h"
#include "probepass.h"

#include "globalconfig.h"
#include "httptestserver.h"
#include "mainwindow.h"
#include "modalboxes.h"
#include "serverlistfile.h"
#include "serverlistmodel.h"
#include "serverlistupdate.h"
#include "startupsteps.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Wall time and this thread's CPU time: on a busy machine the wall time
// also counts the other processes.
class Stopwatch {
public:
    Stopwatch() { restart(); }
    void restart()
    {
        wall_.start();
        cpu_ = CpuMs();
    }
    double wallMs() const { return wall_.nsecsElapsed() / 1e6; }
    double cpuMs() const { return CpuMs() - cpu_; }
    QString text() const { return QStringLiteral("%1 ms (cpu %2)").arg(wallMs(), 0, 'f', 1).arg(cpuMs(), 0, 'f', 1); }

private:
    static double CpuMs() { return ThreadCpuMs(); }
    QElapsedTimer wall_;
    double cpu_ = 0;
};

// Lets the window catch up and paints it: what the user waits for.
void Settle(QWidget* window)
{
    QCoreApplication::processEvents();
    window->repaint();
    QCoreApplication::processEvents();
}

QString LoadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

constexpr int kRuns = 5; // for the figures that take a median

quint16 FreeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    return probe.localPort();
}

// The window of a client whose list sources are `listHosts`, shown, in a
// working folder of its own.
struct Client {
    BenchFolder folder;
    MainWindow* window = nullptr;

    explicit Client(const QByteArray& listHosts)
        : folder(QCoreApplication::applicationDirPath())
    {
        QDir::setCurrent(folder.path());
        SetConfigDefaults();
        g_config.dataDir = folder.path() + "/user";
        QDir().mkpath(g_config.dataDir);
        g_settings.Load(g_config.dataDir + "/appconfig.xml");
        ApplyCommonStyleSheet(*qApp);
        modalboxes::SetAnswerer([](const modalboxes::Request&) { return QMessageBox::Ok; });
        qputenv("TARNWICK_LIST_HOSTS", listHosts);

        window = new MainWindow;
        window->show();
        Settle(window);
    }
    ~Client() { delete window; }
    bool ok() const { return folder.isValid() && window->HasShareData(); }
    QTreeView* tree() const { return window->findChild<QTreeView*>("proxyList"); }
};

int RunClient(const QByteArray& listHosts, int count)
{
    Client client(listHosts);
    if (!client.ok()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    QTreeView* tree = client.tree();
    const double baseMb = ResidentMegabytes();

    // Downloaded (the driver serves it; the download polls every 10 ms),
    // checked, parsed, built and painted.
    Stopwatch clock;
    client.window->LoadServerList();
    Settle(client.window);
    const QString firstLoad = clock.text();
    const double loadedMb = ResidentMegabytes();

    // The same without the download: the kept servers again.
    clock.restart();
    client.window->LoadServerList();
    Settle(client.window);
    const QString reload = clock.text();
    const double reloadedMb = ResidentMegabytes();

    // The parts of a load on their own: reading the text the client
    // downloaded, then sorting out the shown servers.
    const QString served = BenchServerList(count, 1080);
    clock.restart();
    QVector<ServerRecord> parsed = ParseServerList(served);
    const QString parse = clock.text();
    clock.restart();
    const int shownCount = ShownServers(std::move(parsed)).size();
    const QString shown = clock.text();

    QString sorts[2];
    for (int i = 0; i < 2; ++i) {
        clock.restart();
        tree->sortByColumn(1, i == 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
        Settle(client.window);
        sorts[i] = clock.text();
    }

    // Page by page to the end, each page painted.
    QScrollBar* scroll = tree->verticalScrollBar();
    double scrollTotal = 0, scrollWorst = 0;
    int pages = 0;
    for (int value = 0; value <= scroll->maximum(); value += qMax(1, scroll->pageStep())) {
        clock.restart();
        scroll->setValue(value);
        Settle(tree);
        scrollTotal += clock.cpuMs();
        scrollWorst = qMax(scrollWorst, clock.wallMs());
        ++pages;
    }
    clock.restart();
    scroll->setValue(0);
    Settle(tree);
    const QString jump = clock.text();

    // Dragging the "Location / IP" column border, 5 pixels a step.
    double resizeWorst = 0;
    for (int width = 295; width >= 150; width -= 5) {
        clock.restart();
        tree->header()->resizeSection(1, width);
        Settle(tree);
        resizeWorst = qMax(resizeWorst, clock.wallMs());
    }

    std::printf("%6d rows shown\n", tree->model()->rowCount());
    std::printf("   downloaded, parsed, built and shown %s | again from what the download kept %s\n",
        qPrintable(firstLoad), qPrintable(reload));
    std::printf(
        "   of which: parsing %s, picking the %d shown servers %s\n", qPrintable(parse), shownCount, qPrintable(shown));
    std::printf("   resident %.1f MB (window before the list %.1f MB, after the second load %.1f MB)\n", loadedMb,
        baseMb, reloadedMb);
    std::printf("   sort by Location / IP %s, back %s\n", qPrintable(sorts[0]), qPrintable(sorts[1]));
    std::printf("   scroll %d pages: cpu %.2f ms per page, slowest page %.1f ms | end to top %s\n", pages,
        pages ? scrollTotal / pages : 0, scrollWorst, qPrintable(jump));
    std::printf("   column resize: slowest step %.1f ms | widgets in the list: %d\n", resizeWorst,
        int(tree->viewport()->findChildren<QWidget*>().size()));
    std::fflush(stdout);
    return 0;
}

int RunProbe(const QByteArray& listHosts, quint16 port)
{
    Client client(listHosts);
    if (!client.ok()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    client.window->LoadServerList();
    Settle(client.window);
    QTreeView* tree = client.tree();
    tree->sortByColumn(1, Qt::DescendingOrder);
    Settle(client.window);

    const ProbePassFigures pass = RunProbePass(client.window, port);
    std::printf("probe pass over %d servers: sent in %.1f ms (cpu %.1f) | first probe to last reply"
                " read %.1f ms | replies matched %d of %d | longest event-loop stall %.1f ms (after the"
                " last probe sent %.1f ms)\n",
        pass.probes, pass.sendWallMs, pass.sendCpuMs, pass.firstToLastMs, pass.matched, pass.probes,
        pass.longestStallMs, pass.longestStallAfterSendMs);
    std::fflush(stdout);

    QVector<ServerRecord> records;
    for (int i = 0; i < tree->model()->rowCount(); ++i)
        records << tree->model()->index(i, 0).data(ServerListModel::RecordRole).value<ServerRecord>();
    const MatchFigures match = MeasureMatching(records, 300);
    std::printf("reply matching, %d replies: address index %.2f ms in all | a list walk parsing each row's ip"
                " %.3f ms per reply (%d sampled), about %.0f ms for all\n",
        records.size(), match.indexMs, match.walkMsPerReply, match.walkSample, match.walkMsPerReply * records.size());
    std::fflush(stdout);
    return 0;
}

// Runs `arguments` in a fresh process while this one serves the lists.
// Runs `arguments` in a fresh process while this one serves the lists; its
// output is passed on and, when `output` is given, kept there.
bool RunChild(const QString& self, const QStringList& arguments, const QProcessEnvironment& environment,
    QByteArray* output = nullptr)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray text = child.readAllStandardOutput();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        if (output)
            *output += text;
    });
    child.start(self, arguments);
    loop.exec();
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// The figure after `label` on each line of `text` that has it.
std::vector<double> Figures(const QByteArray& text, const char* label)
{
    std::vector<double> values;
    const QRegularExpression pattern(QRegularExpression::escape(QLatin1String(label)) + QStringLiteral(" ([0-9.]+)"));
    for (const QByteArray& line : text.split('\n')) {
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        if (match.hasMatch())
            values.push_back(match.captured(1).toDouble());
    }
    std::sort(values.begin(), values.end());
    return values;
}

QString MedianText(const std::vector<double>& values)
{
    if (values.empty())
        return QStringLiteral("n/a");
    return QStringLiteral("%1 [%2..%3]")
        .arg(values[values.size() / 2], 0, 'f', 1)
        .arg(values.front(), 0, 'f', 1)
        .arg(values.back(), 0, 'f', 1);
}

int RunAll(const QString& self)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" }) {
        const QString path = home.path() + "/" + name;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(name, path);
    }
    if (!environment.contains("QT_QPA_PLATFORM"))
        environment.insert("QT_QPA_PLATFORM", "offscreen");

    // The lists come from here, so the clients hold nothing but their own.
    HttpTestServer server;
    if (!server.start())
        return 1;
    const quint16 probePort = FreeUdpPort();
    const QString refused = HttpTestServer::refusingUrl("/none");

    std::printf("Server list at scale (Qt %s, %s platform, %d processors, load average %s)\n", qVersion(),
        qPrintable(environment.value("QT_QPA_PLATFORM")), QThread::idealThreadCount(), qPrintable(LoadAverage()));
    std::fflush(stdout);
    int failures = 0;
    for (int count : { 1000, 10000 }) {
        const QString base = QStringLiteral("/list%1").arg(count);
        const QString text = BenchServerList(count, 1080);
        std::printf("%6d servers in the list (%.1f MB of XML)\n", count, text.toUtf8().size() / 1048576.0);
        std::fflush(stdout);
        server.route(base + "/folder2/proxys2.xml", HttpTestServer::Reply::body(text.toUtf8()));
        if (!RunChild(self, { "client", server.url(base) + " " + refused, QString::number(count) }, environment))
            ++failures;
    }
    // Probe passes over 10,000 shown servers, all on loopback.
    constexpr int kProbed = 10000;
    server.route(
        "/probe/folder2/proxys2.xml", HttpTestServer::Reply::body(BenchServerList(kProbed, probePort, 0).toUtf8()));
    QByteArray passes;
    for (int run = 0; run < kRuns; ++run) {
        if (!RunChild(self, { "probe", server.url("/probe") + " " + refused, QString::number(probePort) }, environment,
                &passes))
            ++failures;
    }
    const std::vector<double> matched = Figures(passes, "replies matched");
    std::printf("probe pass over %d servers, median [lowest..highest] of %zu passes: cpu while sending %s ms |"
                " sent in %s ms | longest event-loop stall %s ms | replies matched, fewest %.0f of %d\n",
        kProbed, matched.size(), qPrintable(MedianText(Figures(passes, "(cpu"))),
        qPrintable(MedianText(Figures(passes, "sent in"))), qPrintable(MedianText(Figures(passes, "stall"))),
        matched.empty() ? 0.0 : matched.front(), kProbed);

    // The client itself from its start, the list served here: how long
    // until its first pass has sent the last probe.
    QProcessEnvironment client = environment;
    client.insert("TARNWICK_LIST_HOSTS", server.url("/probe") + " " + refused);
    // A rules list that cannot be had stops the start with a message box.
    server.route("/rules/user/rules.php", HttpTestServer::Reply::body("direct direct.bench.invalid\n"));
    client.insert("TARNWICK_RULES_HOSTS", server.url("/rules") + " " + refused);
    client.insert("TARNWICK_UPDATE_URL", refused);
    client.insert("TARNWICK_SERVICE_PROGRAM", "/bin/true");
    client.insert("TARNWICK_URL_OPENER", "true");
    std::vector<double> starts, firsts;
    int fewest = kProbed;
    for (int run = 0; run < kRuns; ++run) {
        const QString profile = home.path() + QStringLiteral("/start%1").arg(run);
        for (const char* name : { "/data", "/config", "/run" })
            QDir().mkpath(profile + name);
        QFile::setPermissions(profile + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        client.insert("HOME", profile);
        client.insert("XDG_DATA_HOME", profile + "/data");
        client.insert("XDG_CONFIG_HOME", profile + "/config");
        client.insert("XDG_RUNTIME_DIR", profile + "/run");
        const StartFigures start
            = StartToProbes(QCoreApplication::applicationDirPath() + "/tarnwick", client, probePort, kProbed);
        fewest = qMin(fewest, start.received);
        if (start.wantedMs >= 0) {
            starts.push_back(start.wantedMs);
            firsts.push_back(start.firstMs);
        }
    }
    std::sort(starts.begin(), starts.end());
    std::sort(firsts.begin(), firsts.end());
    if (starts.empty()) {
        std::printf("client start to its %dth probe sent: never (at most %d probes came)\n", kProbed, fewest);
        ++failures;
    } else {
        std::printf("client start to its %dth probe sent (list of %d served on loopback, offscreen): %s ms,"
                    " median [lowest..highest] of %zu runs; to its first probe %s ms\n",
            kProbed, kProbed, qPrintable(MedianText(starts)), starts.size(), qPrintable(MedianText(firsts)));
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        QCoreApplication app(argc, argv);
        return RunAll(QCoreApplication::applicationFilePath());
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("client") && argc == 4)
        return RunClient(QByteArray(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
    if (mode == QLatin1String("probe") && argc == 4)
        return RunProbe(QByteArray(argv[2]), quint16(QString::fromLocal8Bit(argv[3]).toUInt()));
    std::fprintf(stderr, "usage: tw_bench_servers\n");
    return 2;
}
