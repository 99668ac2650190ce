/*
 * Measures the client's probing against a local UDP responder and the cost of matching replies to
 * rows. The Responder thread answers each 32-byte probe with 8 bytes sent from the probed address.
 * With a clock it timestamps the first and the wanted-th probe; without one it paces its replies.
 * StartToProbes launches the whole client program and waits for the wanted probe. RunProbePass
 * drives the window's own scheduler and prober and times sending, reply reading and event-loop
 * stalls. MeasureMatching compares the address index with a row-by-row walk over a model built
 * from the same records.
 */
#include "probepass.h"

#include "eventlooppulse.h"
#include "ipv4.h"
#include "latencyprober.h"
#include "mainwindow.h"
#include "probescheduler.h"
#include "serveraddressindex.h"
#include "serverlistmodel.h"
#include "serversortmodel.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QTreeView>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Answers probes on 0.0.0.0:port until stopped: the reply carries the probed
// address (from the scrambled probe) and a connection count. Replies are
// paced a little, as round trips of real servers spread them.
class Responder {
public:
    // Probes taken so far, and when (on `clock`, if given) the
    // `wanted`th came.
    std::atomic<int> received { 0 };
    // Stays -1 until the wanted-th probe arrives; written by the responder thread and read by the
    // main thread.
    std::atomic<qint64> wantedAtNs { -1 };
    // Set only when the first probe arrives and a clock was given.
    std::atomic<qint64> firstAtNs { -1 };

    // A responder with `clock` counts probes as they arrive and does not
    // pace its replies, so that the count keeps up with the sender.
    explicit Responder(quint16 port, const QElapsedTimer* clock = nullptr, int wanted = 0)
        : clock_(clock)
        , wanted_(wanted)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // A 4 MB receive buffer lets a burst of probes queue while the thread is busy replying.
        int big = 4 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        // The 100 ms receive timeout makes recvfrom return, so the loop rechecks stop_ and the
        // destructor's join ends within about that time.
        timeval wait { 0, 100 * 1000 };
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // The thread is started only if the socket was created and bound.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (ok_)
            thread_ = std::thread([this] { Run(); });
    }
    // Stops and joins the thread before closing the socket it reads from.
    ~Responder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    void Run()
    {
        unsigned char probe[64];
        quint32 answered = 0;
        while (!stop_) {
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd_, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Only 32-byte datagrams count; timeouts and other sizes are skipped.
            if (got != 32)
                continue;
            // The counter is raised before the checks, so taken is this probe's exact ordinal.
            const int taken = ++received;
            if (taken == 1 && clock_)
                firstAtNs = clock_->nsecsElapsed();
            if (taken == wanted_ && clock_)
                wantedAtNs = clock_->nsecsElapsed();
            unsigned char reply[8];
            // The reply's first four bytes are probe bytes 8 to 11, each XORed with 0xAA.
            for (int i = 0; i < 4; ++i)
                reply[i] = probe[8 + i] ^ 0xAA;
            // The connection count is the number of replies so far, starting at 1, in
            // little-endian order.
            const quint32 connections = qToLittleEndian(++answered);
            std::memcpy(reply + 4, &connections, 4);
            SendFrom(reply, from, length);
            // When unpaced by a clock, every 8th reply waits 200 µs, so 10,000 replies include
            // 1,250 pauses, at least 250 ms in all.
            if (!clock_ && answered % 8 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The reply leaves from the probed address (the first four reply
    // bytes), as a real server's does: the client takes no other.
    void SendFrom(const unsigned char (&reply)[8], const sockaddr_in& to, socklen_t length)
    {
        // The single data buffer is the 8-byte reply.
        iovec data { const_cast<unsigned char*>(reply), sizeof reply };
        // Zeroed and aligned, as the control-message macros require.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message {};
        message.msg_name = const_cast<sockaddr_in*>(&to);
        message.msg_namelen = length;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        // IP_PKTINFO with ipi_spec_dst makes the kernel use that address as the source. The socket
        // is bound to INADDR_ANY, so it would otherwise choose the source itself.
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info {};
        std::memcpy(&info.ipi_spec_dst, reply, 4);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        ::sendmsg(fd_, &message, 0);
    }

    // Null means no timestamps and paced replies.
    const QElapsedTimer* clock_;
    // With 0 the wanted time is never set, since ordinals start at 1.
    const int wanted_;
    int fd_ = -1;
    bool ok_ = false;
    // Atomic because the destructor sets it on another thread than the one reading it.
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

} // namespace

// On a failed bind the default figures are returned: -1 times and 0 probes.
StartFigures StartToProbes(const QString& program, const QProcessEnvironment& environment, quint16 port, int wanted)
{
    StartFigures figures;
    QElapsedTimer clock;
    Responder responder(port, &clock, wanted);
    if (!responder.ok())
        return figures;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QCoreApplication::applicationDirPath());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The clock starts just before launch, so both times count from the process start; the
    // responder is already listening.
    clock.start();
    process.start(program, QStringList());
    if (process.waitForStarted(10000)) {
        // This thread serves the list meanwhile, waking at least every 2 ms.
        QTimer wake;
        wake.start(2);
        // Waits until the wanted probe arrives, 20 s pass, or the client exits.
        while (responder.wantedAtNs < 0 && clock.elapsed() < 20000 && process.state() == QProcess::Running)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        // The client is killed in every case; it is only timed, never let to finish.
        process.kill();
        process.waitForFinished(10000);
    }
    figures.received = responder.received;
    // Converts nanoseconds to milliseconds, keeping -1 for a probe that never came.
    figures.wantedMs = responder.wantedAtNs >= 0 ? responder.wantedAtNs / 1e6 : -1;
    figures.firstMs = responder.firstAtNs >= 0 ? responder.firstAtNs / 1e6 : -1;
    return figures;
}

double ThreadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 1 s and 500,000,000 ns give 1500 ms.
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

ProbePassFigures RunProbePass(MainWindow* window, quint16 port)
{
    ProbePassFigures figures;
    // No clock is given, so replies are paced.
    Responder responder(port);
    LatencyProber* prober = window->findChild<LatencyProber*>();
    QAbstractItemModel* list = window->findChild<QTreeView*>(QStringLiteral("proxyList"))->model();
    if (!responder.ok() || !prober)
        return figures;
    // The probe count is the tree model's row count, the shown servers.
    figures.probes = list->rowCount();

    QElapsedTimer clock;
    clock.start();
    // The baseline keeps datagrams read before this pass out of the counts.
    const qint64 readBefore = prober->DatagramsRead();
    qint64 lastRead = 0;

    // The event loop's pulse, which also notes when the last reply was read.
    qint64 readSeen = readBefore;
    // On each pulse tick, notes the time whenever the prober's read count has moved; the last such
    // time is the last reply read.
    EventLoopPulse pulse(clock, [&](qint64 now) {
        if (prober->DatagramsRead() != readSeen) {
            readSeen = prober->DatagramsRead();
            lastRead = now;
        }
    });
    pulse.Start();
    // Lets the pulse start before any timing begins.
    QCoreApplication::processEvents();

    const double cpuStart = ThreadCpuMs();
    double cpuEnd = cpuStart;
    const qint64 sendStart = clock.nsecsElapsed();
    qint64 sendEnd = std::numeric_limits<qint64>::max();
    pulse.MeasureFrom(sendStart);
    // The prober's passSent marks the end of sending; wall time and thread CPU are taken there.
    QObject::connect(prober, &LatencyProber::passSent, pulse.Context(), [&] {
        sendEnd = clock.nsecsElapsed();
        pulse.SendLoopEndedAt(sendEnd);
        cpuEnd = ThreadCpuMs();
    });
    window->findChild<ProbeScheduler*>()->RunPass();

    // Every reply in.
    pulse.RunUntil([&] { return prober->DatagramsRead() - readBefore >= figures.probes; }, sendStart);

    figures.longestStallMs = pulse.LongestStallMs();
    figures.longestStallAfterSendMs = pulse.LongestStallAfterSendMs();
    figures.sendWallMs = (sendEnd - sendStart) / 1e6;
    figures.sendCpuMs = cpuEnd - cpuStart;
    figures.firstToLastMs = (lastRead - sendStart) / 1e6;
    // Sums each row's reply count, so duplicate replies could raise it above probes.
    for (int i = 0; i < figures.probes; ++i)
        figures.matched += list->index(i, 0).data(ServerListModel::RecordRole).value<ServerRecord>().replies;
    return figures;
}

MatchFigures MeasureMatching(const QVector<ServerRecord>& records, int walkSample)
{
    MatchFigures figures;
    ServerListModel servers;
    // Builds a model of its own from the records, sorted as the window sorts, so the index and the
    // walk see the same row order.
    servers.Reset(records);
    ServerSortModel list(&servers);
    list.sort(ServerListModel::LocationColumn, Qt::DescendingOrder);
    ServerAddressIndex index(&list);
    const int count = servers.Count();

    struct Reply {
        quint32 address;
        quint16 port;
    };
    std::vector<Reply> replies;
    for (int row = 0; row < count; ++row) {
        // Rows without an IPv4 address get no reply.
        if (servers.Record(row).hasIpv4)
            replies.push_back({ servers.Record(row).ipv4, servers.Record(row).port });
    }
    // The fixed seed 7 gives the same scrambled order on every run.
    std::shuffle(replies.begin(), replies.end(), std::mt19937(7));
    // Marks every row as awaiting a reply, so both measurements start from the same state.
    auto outstanding = [&] {
        for (int row = 0; row < count; ++row)
            servers.Edit(row).probeSentTick = 1;
    };

    outstanding();
    QElapsedTimer clock;
    clock.start();
    for (const Reply& reply : replies) {
        // -1 means no row matched; a matched row is cleared so it is not matched twice.
        const int row = index.FindReplyRow(reply.address, reply.port);
        if (row >= 0)
            servers.Edit(row).probeSentTick = 0;
    }
    figures.indexMs = clock.nsecsElapsed() / 1e6;

    // What a walk of the list does for each reply: parse every row's "ip"
    // until the first match.
    outstanding();
    const QVector<int> order = list.ListOrder();
    // The sample is capped at the number of replies.
    figures.walkSample = qMin<int>(walkSample, int(replies.size()));
    clock.restart();
    for (int r = 0; r < figures.walkSample; ++r) {
        for (int row : order) {
            ServerRecord& record = servers.Edit(row);
            quint32 address = 0;
            // Parses every row's ip text on each visit and stops at the first row still awaiting a
            // reply with that address and port.
            if (ParseIpv4(record.ip, address) && address == replies[r].address && record.probeSentTick != 0
                && record.port == replies[r].port) {
                record.probeSentTick = 0;
                break;
            }
        }
    }
    // For example, 300 replies walked in 45 ms give 0.15 ms per reply; an empty sample gives 0
    // rather than a division by zero.
    figures.walkMsPerReply = figures.walkSample ? clock.nsecsElapsed() / 1e6 / figures.walkSample : 0;
    return figures;
}
