// Prints what a probe pass costs in the real main window: 2,000 and 10,000
// servers, each on its own loopback address 127.77.x.y with its own UDP
// responder (one socket each, served by one thread), every server answering
// at once. Figures: the send loop, the time from the first probe sent to the
// last reply matched, the replies matched, and the longest stall of the
// event loop (whole pass, and once the send loop is over).
//
// Usage: tw_bench_latency [count...]   default: 2000 10000
// Runs offscreen unless QT_QPA_PLATFORM says otherwise, in a temporary home.
#include "clientprofile.h"
#include "eventlooppulse.h"
#include "globalconfig.h"
#include "httptestserver.h"
#include "latencyprober.h"
#include "mainwindow.h"
#include "probescheduler.h"
#include "modalboxes.h"
#include "serverlistdocument.h"
#include "serverlistmodel.h"
#include "tickclock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeView>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Endpoint {
    QString ip;
    quint16 port = 0;
};

// One UDP socket per server address; a thread answers every probe with the
// 8-byte reply (the probed address and a connection count).
class Responders {
public:
    explicit Responders(int count)
    {
        epoll_ = ::epoll_create1(0);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl((127u << 24) | (77u << 16) | quint32(i / 250) << 8 | quint32(i % 250 + 1));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                std::fprintf(stderr, "responder %d: %s\n", i, std::strerror(errno));
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            socklen_t length = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            endpoints_.push_back({ QString::fromLatin1(text), ntohs(address.sin_port) });
            fds_.push_back(fd);
            epoll_event event {};
            event.events = EPOLLIN;
            event.data.fd = fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        }
        thread_ = std::thread([this] { Run(); });
    }

    ~Responders()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : fds_)
            ::close(fd);
        ::close(epoll_);
    }

    bool ok(int count) const { return int(endpoints_.size()) == count; }
    const std::vector<Endpoint>& endpoints() const { return endpoints_; }

private:
    void Run()
    {
        epoll_event events[256];
        quint32 answered = 0;
        while (!stop_) {
            const int ready = ::epoll_wait(epoll_, events, 256, 50);
            for (int e = 0; e < ready; ++e) {
                const int fd = events[e].data.fd;
                unsigned char probe[64];
                sockaddr_in from {};
                socklen_t length = sizeof from;
                ssize_t got;
                while (
                    (got = ::recvfrom(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &length)) >= 0) {
                    if (got == 32) {
                        unsigned char reply[8];
                        for (int i = 0; i < 4; ++i)
                            reply[i] = probe[8 + i] ^ 0xAA;
                        ++answered;
                        std::memcpy(reply + 4, &answered, 4);
                        ::sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), length);
                    }
                    length = sizeof from;
                }
            }
        }
    }

    int epoll_ = -1;
    std::vector<int> fds_;
    std::vector<Endpoint> endpoints_;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

struct PassFigures {
    int servers = 0;
    int matched = 0;
    double sendLoopMs = 0;
    double sendLoopCpuMs = 0; // CPU time of the GUI thread in the send loop
    double firstToLastMs = 0;
    double longestStallMs = 0;
    double longestStallAfterSendMs = 0;
};

// The clock the window reads: milliseconds since the bench began. Every read
// is noted, so the last one of a pass is the last reply matched (the window
// reads it once per probe sent and once per reply).
QElapsedTimer g_clock;
std::atomic<long> g_reads { 0 };
qint64 g_lastReadNs = 0;

std::uint32_t BenchTick()
{
    ++g_reads;
    g_lastReadNs = g_clock.nsecsElapsed();
    return std::uint32_t(g_clock.elapsed()) + 1;
}

double ThreadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

PassFigures RunPass(int count)
{
    PassFigures figures;
    figures.servers = count;
    Responders responders(count);
    if (!responders.ok(count))
        return figures;

    modalboxes::SetAnswerer([](const modalboxes::Request&) { return QMessageBox::Ok; });
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();

    // The list as the user's own copy; the download is refused.
    XmlEntryList entries;
    for (int i = 0; i < count; ++i) {
        const Endpoint& endpoint = responders.endpoints()[i];
        entries.append({ { "country", "Canada" }, { "city", QStringLiteral("City%1").arg(i) }, { "ip", endpoint.ip },
            { "port", QString::number(endpoint.port) }, { "protocol", "socks5" }, { "strength", "50" } });
    }
    const QString copy = g_config.dataDir + QStringLiteral("/config/proxys.xml");
    QDir().mkpath(g_config.dataDir + QStringLiteral("/config"));
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return figures;
    file.write(ServerListXml(entries).toUtf8());
    file.close();
    qputenv(
        "TARNWICK_LIST_HOSTS", (HttpTestServer::refusingUrl("/a") + " " + HttpTestServer::refusingUrl("/b")).toUtf8());
    window.LoadServerList();
    QFile::remove(copy);
    auto* list = window.findChild<QTreeView*>(QStringLiteral("proxyList"))->model();
    auto* prober = window.findChild<LatencyProber*>();
    QCoreApplication::processEvents();

    EventLoopPulse pulse(g_clock);
    g_reads = 0;
    pulse.Start();
    QCoreApplication::processEvents();
    const qint64 sendStart = g_clock.nsecsElapsed();
    const double cpuStart = ThreadCpuMs();
    // The pass goes out over several turns of the event loop: its CPU is
    // this thread's from the start to the last probe sent, replies read in
    // between included.
    QObject::connect(prober, &LatencyProber::passSent, pulse.Context(), [&] {
        figures.sendLoopCpuMs = ThreadCpuMs() - cpuStart;
        const qint64 sendEnd = g_clock.nsecsElapsed();
        pulse.SendLoopEndedAt(sendEnd);
        figures.sendLoopMs = (sendEnd - sendStart) / 1e6;
    });
    window.findChild<ProbeScheduler*>()->RunPass();

    // Until every reply is in (the window reads the clock once per probe
    // sent and once per reply).
    pulse.RunUntil([&] { return g_reads >= 2L * count; }, sendStart);

    figures.longestStallMs = pulse.LongestStallMs();
    figures.longestStallAfterSendMs = pulse.LongestStallAfterSendMs();
    figures.firstToLastMs = (g_lastReadNs - sendStart) / 1e6;
    for (int i = 0; i < list->rowCount(); ++i)
        figures.matched += list->index(i, 0).data(ServerListModel::RecordRole).value<ServerRecord>().replies;
    modalboxes::SetAnswerer({});
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    ClientBenchStart start(argc, argv);

    // Room for one socket per server.
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << QString::fromLocal8Bit(argv[i]).toInt();
    if (counts.isEmpty())
        counts = { 2000, 10000 };

    g_clock.start();
    tickclock::SetSource(BenchTick);
    std::printf("probe pass, every server on its own loopback address and answering at once\n");
    std::printf("%8s %9s %12s %14s %16s %16s %20s\n", "servers", "matched", "send loop", "(its CPU)", "first->last",
        "longest stall", "stall after send");
    for (int count : counts) {
        const PassFigures f = RunPass(count);
        std::printf("%8d %9d %9.1f ms %11.1f ms %13.1f ms %13.1f ms %17.1f ms\n", f.servers, f.matched, f.sendLoopMs,
            f.sendLoopCpuMs, f.firstToLastMs, f.longestStallMs, f.longestStallAfterSendMs);
        std::fflush(stdout);
    }
    tickclock::SetSource({});
    return 0;
}
