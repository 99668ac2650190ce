// How fast and how lean tarnwicksvr relays, against references measured in
// the same run:
//   1. transfers of N MB up (program to server) and down (server to
//      program) on loopback: direct, through two minimal relays built here
//      (read/write with a 256 KiB buffer, and splice through a pipe), through
//      tarnwicksvr (as it runs, and copying only), and through dante and
//      microsocks as SOCKS5 servers;
//      every transfer checksummed at both ends; runs taken in turns (every
//      other run in reverse order, so no route always follows the same one
//      or always sits early in a run), median and range; ratios pair by
//      pair (each run against the same run);
//   2. SOCKS5 connections per second and the time to a first byte from the
//      server, one after another: without the owner look-up, with it, and
//      with it while this program holds 1,000 relayed connections;
//   3. the service's resident memory at start, with 1,000 open relayed
//      connections that passed 1 MB each, and a while after they closed.
// Usage: tw_bench_service [megabytes] [runs] [connections] [held] [settle-seconds]
//        (connections 0: no connection figures; held 0: no memory figures)
//        tw_bench_service --relay rw|splice <listening descriptor> <target port>
#include "contract/sharedata.h"
#include "platform/platform.h"

#include "loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef TW_BUILD_TYPE
#define TW_BUILD_TYPE "unknown"
#endif

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 256 * 1024;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// `inherited`: the socket stays open in programs started later.
int Listen(std::uint16_t port = 0, int backlog = 4096, bool inherited = false)
{
    const int fd = socket(AF_INET, SOCK_STREAM | (inherited ? 0 : SOCK_CLOEXEC), 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Connect(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server that stops answering fails the measure instead of hanging it.
    const timeval limit { 60, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

bool ReadExactly(int fd, char* out, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = recv(fd, out, n, 0);
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t put = send(fd, data, n, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// --- the minimal relays ----------------------------------------------------------

// One direction of a minimal relay: false at the end of the stream or on error.
using Pump = std::function<bool(int from, int to)>;

Pump ReadWritePump()
{
    auto buffer = std::make_shared<std::vector<char>>(kChunk);
    return [buffer](int from, int to) {
        const ssize_t n = read(from, buffer->data(), buffer->size());
        return n > 0 && WriteAll(to, buffer->data(), static_cast<std::size_t>(n));
    };
}

Pump SplicePump()
{
    // A pipe per direction: the kernel moves the pages, no copy through here.
    auto pipes = std::make_shared<std::map<int, std::pair<int, int>>>();
    return [pipes](int from, int to) {
        auto it = pipes->find(from);
        if (it == pipes->end()) {
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0)
                return false;
            fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(kChunk));
            it = pipes->emplace(from, std::make_pair(p[0], p[1])).first;
        }
        ssize_t n = splice(from, nullptr, it->second.second, nullptr, kChunk, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n <= 0)
            return false;
        while (n > 0) {
            const ssize_t out = splice(
                it->second.first, nullptr, to, nullptr, static_cast<std::size_t>(n), SPLICE_F_MOVE | SPLICE_F_MORE);
            if (out <= 0)
                return false;
            n -= out;
        }
        return true;
    };
}

// Relays each connection accepted on `server` (a listening socket handed
// down) to the target, one at a time: poll both sockets, move what one has
// to the other, pass each end of stream on.
int RunMinimalRelay(const std::string& kind, int server, std::uint16_t targetPort)
{
    for (;;) {
        const int a = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (a < 0)
            continue;
        // Both ends without Nagle's delay, as tarnwicksvr sets them: the two
        // kinds of relay send under the same conditions.
        const int on = 1;
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int b = Connect(targetPort);
        if (b < 0) {
            close(a);
            continue;
        }
        const Pump pump = kind == "splice" ? SplicePump() : ReadWritePump();
        bool open[2] = { true, true };
        while (open[0] || open[1]) {
            pollfd p[2] = { { a, short(open[0] ? POLLIN : 0), 0 }, { b, short(open[1] ? POLLIN : 0), 0 } };
            if (poll(p, 2, -1) < 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (open[i] && (p[i].revents & (POLLIN | POLLHUP | POLLERR)) && !pump(p[i].fd, p[1 - i].fd)) {
                    open[i] = false;
                    shutdown(p[1 - i].fd, SHUT_WR);
                }
            }
        }
        close(a);
        close(b);
    }
}

// --- checked transfers -------------------------------------------------------------

// The stream sent: a 4 MiB pseudo-random block over and over, each copy
// marked with its number, so a lost, doubled or misplaced block shows.
class Stream {
public:
    Stream()
        : block_(4 << 20)
    {
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < block_.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&block_[i], &x, 8);
        }
    }
    // Fills `out` with the stream's bytes from `offset` on.
    void Fill(std::uint64_t offset, char* out, std::size_t n) const
    {
        while (n > 0) {
            const std::size_t at = static_cast<std::size_t>(offset % block_.size());
            const std::size_t take = std::min(n, block_.size() - at);
            std::memcpy(out, &block_[at], take);
            const std::uint64_t copy = offset / block_.size();
            if (at < 8) { // the mark: the copy's number in its first 8 bytes
                char mark[8];
                std::memcpy(mark, &copy, 8);
                for (std::size_t i = at; i < 8 && i - at < take; ++i)
                    out[i - at] = static_cast<char>(out[i - at] ^ mark[i]);
            }
            out += take;
            offset += take;
            n -= take;
        }
    }

private:
    std::vector<char> block_;
};

// Fletcher's sum over 64-bit words: cheap, and it sees order as well as content.
class Checksum {
public:
    void Add(const char* data, std::size_t n)
    {
        while (n > 0) {
            const std::size_t take = std::min(n, 8 - pending_);
            std::memcpy(word_ + pending_, data, take);
            pending_ += take;
            data += take;
            n -= take;
            if (pending_ == 8) {
                std::uint64_t w;
                std::memcpy(&w, word_, 8);
                a_ += w;
                b_ += a_;
                pending_ = 0;
            }
            // Whole words straight from the data.
            while (pending_ == 0 && n >= 8) {
                std::uint64_t w;
                std::memcpy(&w, data, 8);
                a_ += w;
                b_ += a_;
                data += 8;
                n -= 8;
            }
        }
    }
    std::uint64_t Value() const { return a_ * 31 + b_ + pending_; }

private:
    char word_[8] = {};
    std::size_t pending_ = 0;
    std::uint64_t a_ = 0;
    std::uint64_t b_ = 0;
};

struct Transfer {
    double seconds = -1;
    bool exact = false;
};

// Sends `bytes` of the stream on `fd` and ends its direction.
std::uint64_t SendStream(const Stream& stream, int fd, std::uint64_t bytes)
{
    std::vector<char> chunk(kChunk);
    Checksum sum;
    for (std::uint64_t sent = 0; sent < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - sent));
        stream.Fill(sent, chunk.data(), n);
        sum.Add(chunk.data(), n);
        if (!WriteAll(fd, chunk.data(), n))
            break;
        sent += n;
    }
    shutdown(fd, SHUT_WR);
    return sum.Value();
}

// Reads `fd` to its end; the checksum and count of what came.
std::pair<std::uint64_t, std::uint64_t> ReceiveStream(int fd)
{
    std::vector<char> chunk(kChunk);
    Checksum sum;
    std::uint64_t count = 0;
    for (;;) {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0)
            break;
        sum.Add(chunk.data(), static_cast<std::size_t>(n));
        count += static_cast<std::uint64_t>(n);
    }
    return { sum.Value(), count };
}

// SOCKS5 greeting, then CONNECT to 127.0.0.1:port, each answer awaited (not
// every server takes the two at once).
bool SocksConnect(int fd, std::uint16_t port)
{
    const char greeting[3] = { 5, 1, 0 };
    char choice[2];
    if (!WriteAll(fd, greeting, sizeof greeting) || !ReadExactly(fd, choice, sizeof choice) || choice[1] != 0)
        return false;
    const char request[10] = { 5, 1, 0, 1, 127, 0, 0, 1, char(port >> 8), char(port & 0xFF) };
    char reply[10];
    return WriteAll(fd, request, sizeof request) && ReadExactly(fd, reply, sizeof reply) && reply[1] == 0;
}

// One transfer of `bytes` between this program and a server accepting on
// `listener`, `up` to the server or down from it. The program connects to
// `entryPort` (a relay; 0: the server itself), with a SOCKS5 exchange first
// when `socks`.
Transfer Move(const Stream& stream, std::uint64_t bytes, bool up, int listener, std::uint16_t entryPort, bool socks)
{
    Transfer result;
    const std::uint16_t serverPort = PortOf(listener);
    std::uint64_t serverSum = 0;
    std::uint64_t serverCount = 0;
    std::atomic<bool> clientFailed { false };
    std::thread serverSide([&] {
        pollfd p { listener, POLLIN, 0 };
        while (poll(&p, 1, 200) == 0) {
            if (clientFailed)
                return;
        }
        const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        if (up) {
            const auto got = ReceiveStream(c);
            serverSum = got.first;
            serverCount = got.second;
        } else {
            serverSum = SendStream(stream, c, bytes);
            serverCount = bytes;
            char drain[64];
            while (recv(c, drain, sizeof drain, 0) > 0) { }
        }
        close(c);
    });
    const int fd = Connect(entryPort ? entryPort : serverPort);
    const bool ok = fd >= 0 && (!socks || SocksConnect(fd, serverPort));
    const auto start = Clock::now();
    std::uint64_t clientSum = 0;
    std::uint64_t clientCount = 0;
    if (ok && up) {
        clientSum = SendStream(stream, fd, bytes);
        clientCount = bytes;
        char drain[64];
        while (recv(fd, drain, sizeof drain, 0) > 0) { }
    } else if (ok) {
        // Read to the end before closing: not every relay carries a
        // half-closed connection on.
        const auto got = ReceiveStream(fd);
        clientSum = got.first;
        clientCount = got.second;
    } else {
        clientFailed = true;
    }
    if (fd >= 0)
        close(fd);
    serverSide.join();
    result.seconds = Seconds(start);
    result.exact = ok && clientCount == bytes && serverCount == bytes && clientSum == serverSum;
    return result;
}

// --- processes -----------------------------------------------------------------------

double ResidentMegabytes(pid_t pid, const char* field = "VmRSS:")
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            kb = std::atof(line + std::strlen(field));
    }
    std::fclose(f);
    return kb / 1024.0;
}

// User and system CPU time of a process so far, in seconds.
double CpuSeconds(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const char* p = std::strrchr(text, ')');
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// tarnwicksvr on a data block of our own.
class Service {
public:
    // `copying`: the service copies every relay, bulk ones too.
    Service(const std::string& executable, int instance, bool copying = false)
    {
        const std::string suffix = std::to_string(getpid()) + "_" + std::to_string(instance);
        const std::string dataName = "twbench_data_" + suffix;
        if (!data_.Open(dataName, contract::kShareDataSize, true))
            return;
        block_ = static_cast<contract::ShareData*>(data_.Data());
        block_->redirectTcp = 1;
        block_->redirectDns = 1;
        port_ = FreePort();
        pid_ = Spawn({ executable, "hide=1", "proxydataname=" + dataName, "svrruningname=twbench_run_" + suffix,
                         "svrsatusname=twbench_stat_" + suffix, "rulefile=", "port=" + std::to_string(port_) },
            copying ? std::vector<std::string> { "TARNWICKSVR_RELAY=copy" } : std::vector<std::string> {});
        if (pid_ > 0 && !WaitForPort(port_)) {
            Stop(pid_);
            pid_ = -1;
        }
    }
    ~Service() { Stop(pid_); }
    bool IsRunning() const { return pid_ > 0; }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    // Connected to no proxy: no program is looked up, everything goes direct.
    // Connected with nobody selected: each connection's program is looked up,
    // then it goes direct.
    void LookUpOwners(bool on)
    {
        block_->redirectAllApps = 0;
        block_->ruleCount = 0;
        contract::StoreConnected(*block_, on);
    }

private:
    platform::SharedMemory data_;
    contract::ShareData* block_ = nullptr;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// --- figures -------------------------------------------------------------------------

struct Figures {
    std::vector<double> values;
    double Median() const
    {
        if (values.empty())
            return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    std::string Text(const char* format) const
    {
        if (values.empty())
            return "n/a";
        char text[128];
        const auto range = std::minmax_element(values.begin(), values.end());
        char low[32];
        char high[32];
        std::snprintf(low, sizeof low, format, *range.first);
        std::snprintf(high, sizeof high, format, *range.second);
        char median[32];
        std::snprintf(median, sizeof median, format, Median());
        std::snprintf(text, sizeof text, "%s [%s..%s]", median, low, high);
        return text;
    }
};

struct Route {
    std::string name;
    std::uint16_t entryPort = 0; // 0: straight to the server
    bool socks = false;
    int listener = -1; // the server's, kept for every transfer of the route
    Figures up;
    Figures down;
    // MB/s of each run in order, 0 where it failed: for ratios pair by pair.
    std::vector<double> upByRun;
    std::vector<double> downByRun;
    pid_t relay = -1; // the relaying process, when it is one of ours alone
    Figures cpu; // its CPU seconds per GB moved, up and down alike
};

// Run by run, `route` against `reference`: each ratio taken from transfers
// of the same run.
Figures PairRatios(const std::vector<double>& route, const std::vector<double>& reference)
{
    Figures ratios;
    for (std::size_t run = 0; run < route.size() && run < reference.size(); ++run) {
        if (route[run] > 0 && reference[run] > 0)
            ratios.values.push_back(route[run] / reference[run]);
    }
    return ratios;
}

// A server for the connection figures: each connection gets one byte at
// once and is closed.
class Greeter {
public:
    Greeter()
        : fd_(Listen())
        , port_(PortOf(fd_))
        , thread_([this] {
            for (;;) {
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                (void)!send(c, "!", 1, MSG_NOSIGNAL);
                close(c);
            }
        })
    {
    }
    ~Greeter()
    {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_;
    std::thread thread_;
};

// `count` connections one after another: SOCKS5 exchange, first byte from
// the server, close. Connections per second, and the median time to the
// first byte in ms; false when one failed.
bool ConnectionRun(std::uint16_t servicePort, std::uint16_t serverPort, int count, double& rate, double& firstByteMs)
{
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto begin = Clock::now();
        const int fd = Connect(servicePort);
        char byte = 0;
        const bool ok = fd >= 0 && SocksConnect(fd, serverPort) && ReadExactly(fd, &byte, 1);
        latencies.push_back(Seconds(begin) * 1000);
        if (fd >= 0)
            close(fd);
        if (!ok)
            return false;
    }
    rate = count / Seconds(start);
    std::sort(latencies.begin(), latencies.end());
    firstByteMs = latencies[latencies.size() / 2];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && std::strcmp(argv[1], "--relay") == 0)
        return RunMinimalRelay(argv[2], std::atoi(argv[3]), static_cast<std::uint16_t>(std::atoi(argv[4])));

    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int held = argc > 4 ? std::atoi(argv[4]) : 1000;
    const int settleSeconds = argc > 5 ? std::atoi(argv[5]) : 60;
    const std::uint64_t bytes = megabytes * 1024 * 1024;

    const std::string self = platform::ExecutablePath();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    std::printf("tw_bench_service: build type %s; %d runs of each, taken in turns; median [lowest..highest]\n",
        TW_BUILD_TYPE, runs);

    Service service(folder + "tarnwicksvr", 1);
    if (!service.IsRunning()) {
        std::fprintf(stderr, "cannot start %starnwicksvr\n", folder.c_str());
        return 1;
    }

    // The references and the service, each one relaying the same transfers.
    std::vector<Route> routes;
    std::vector<pid_t> helpers;
    routes.push_back({ "direct", 0, false, -1, {}, {}, {}, {}, -1, {} });
    for (const bool splice : { false, true }) {
        Route route { splice ? "minimal relay, splice, pipe" : "minimal relay, read/write 256 KiB", 0, false, -1, {},
            {}, {}, {}, -1, {} };
        route.listener = Listen();
        const int entry = Listen(0, 16, true);
        route.entryPort = PortOf(entry);
        const pid_t pid = Spawn({ self, "--relay", splice ? "splice" : "rw", std::to_string(entry),
            std::to_string(PortOf(route.listener)) });
        close(entry);
        if (pid > 0)
            helpers.push_back(pid);
        route.relay = pid;
        routes.push_back(route);
    }
    routes.push_back({ "tarnwicksvr", service.Port(), true, -1, {}, {}, {}, {}, service.Pid(), {} });
    // The same service copying bulk transfers too, to show what splice gives.
    Service copying(folder + "tarnwicksvr", 3, true);
    if (copying.IsRunning())
        routes.push_back({ "tarnwicksvr, copying only", copying.Port(), true, -1, {}, {}, {}, {}, copying.Pid(), {} });
    // The reference servers' output goes nowhere.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    char danteConfig[] = "/tmp/twbench_danted_XXXXXX";
    const int configFd = mkstemp(danteConfig);
    if (access("/usr/sbin/danted", X_OK) == 0 && configFd >= 0) {
        const std::uint16_t port = FreePort();
        const std::string text = "logoutput: /dev/null\ninternal: 127.0.0.1 port = " + std::to_string(port)
            + "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
              "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
              "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n";
        (void)!write(configFd, text.data(), text.size());
        const pid_t pid = Spawn({ "/usr/sbin/danted", "-f", danteConfig, "-N", "1" }, {}, quiet, quiet);
        if (pid > 0 && WaitForPort(port)) {
            helpers.push_back(pid);
            routes.push_back({ "dante (danted)", port, true, -1, {}, {}, {}, {}, -1, {} });
        } else {
            Stop(pid);
        }
    }
    if (configFd >= 0)
        close(configFd);
    if (access("/usr/bin/microsocks", X_OK) == 0) {
        const std::uint16_t port = FreePort();
        const pid_t pid
            = Spawn({ "/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port) }, {}, quiet, quiet);
        if (pid > 0 && WaitForPort(port)) {
            helpers.push_back(pid);
            routes.push_back({ "microsocks", port, true, -1, {}, {}, {}, {}, pid, {} });
        } else {
            Stop(pid);
        }
    }

    const Stream stream;
    bool exact = true;
    // One transfer each way through every route before the clock counts:
    // first-time costs (pages of buffers and pipes, the service's first
    // session) do not fall on whichever route comes first.
    for (Route& route : routes) {
        for (const bool up : { true, false }) {
            if (route.listener < 0)
                route.listener = Listen();
            const std::uint64_t warmUp = std::min<std::uint64_t>(bytes, 64 << 20);
            const Transfer t = Move(stream, warmUp, up, route.listener, route.entryPort, route.socks);
            if (!t.exact)
                std::fprintf(stderr, "%s, %s, warm-up: failed\n", route.name.c_str(), up ? "up" : "down");
            exact = exact && t.exact;
        }
    }
    for (int run = 0; run < runs; ++run) {
        // Every other run backwards: a route measured late in one run is
        // measured early in the next, after another neighbour, and a load
        // that rises or falls through a run weighs on both ends alike.
        const bool backwards = run % 2 == 1;
        for (std::size_t turn = 0; turn < 2 * routes.size(); ++turn) {
            const std::size_t step = backwards ? 2 * routes.size() - 1 - turn : turn;
            Route& route = routes[step / 2];
            const bool up = step % 2 == 0;
            if (route.listener < 0)
                route.listener = Listen();
            const double cpuBefore = route.relay > 0 ? CpuSeconds(route.relay) : -1;
            const Transfer t = Move(stream, bytes, up, route.listener, route.entryPort, route.socks);
            if (cpuBefore >= 0 && t.exact)
                route.cpu.values.push_back((CpuSeconds(route.relay) - cpuBefore) * 1024.0 / megabytes);
            exact = exact && t.exact;
            const double rate = t.seconds > 0 && t.exact ? static_cast<double>(megabytes) / t.seconds : 0;
            (up ? route.upByRun : route.downByRun).push_back(rate);
            if (rate > 0)
                (up ? route.up : route.down).values.push_back(rate);
            else
                std::fprintf(stderr, "%s, %s, run %d: failed\n", route.name.c_str(), up ? "up" : "down", run + 1);
        }
    }

    std::printf("transfer of %llu MB on loopback, up (program to server) and down, MB/s\n",
        static_cast<unsigned long long>(megabytes));
    for (const Route& route : routes)
        std::printf("  %-34s up %-26s down %s\n", (route.name + ":").c_str(), route.up.Text("%.0f").c_str(),
            route.down.Text("%.0f").c_str());
    std::printf("  every transfer byte-exact (lengths and checksums equal at both ends): %s\n", exact ? "yes" : "NO");
    // Time depends on what else the cores run; the relay's own CPU per byte
    // much less so.
    std::printf("CPU of the relaying process per GB moved (user + system, s), median [lowest..highest]\n");
    for (const Route& route : routes) {
        if (route.relay > 0)
            std::printf("  %-34s %s\n", (route.name + ":").c_str(), route.cpu.Text("%.2f").c_str());
    }
    const auto find = [&](const std::string& prefix) -> const Route* {
        for (const Route& r : routes) {
            if (r.name.compare(0, prefix.size(), prefix) == 0)
                return &r;
        }
        return nullptr;
    };
    const Route* direct = find("direct");
    const Route* svc = find("tarnwicksvr");
    const Route* rw = find("minimal relay, read");
    const Route* sp = find("minimal relay, splice");
    // Each ratio from transfers of the same run (taken minutes apart, runs
    // see different loads), then their median and range.
    const auto pair = [](const Route& a, const Route& reference) {
        return "up " + PairRatios(a.upByRun, reference.upByRun).Text("%.2f") + ", down "
            + PairRatios(a.downByRun, reference.downByRun).Text("%.2f");
    };
    // The better minimal relay is the one with the higher median in that
    // direction, and the service is held against that relay in every run.
    // Taking in each run whichever of the two happened to be faster would
    // measure the luckier of two noisy transfers: even a relay exactly as
    // fast as both would then come out below 1.
    const Route& upBest = sp->up.Median() > rw->up.Median() ? *sp : *rw;
    const Route& downBest = sp->down.Median() > rw->down.Median() ? *sp : *rw;
    const auto kind = [&](const Route& r) { return &r == sp ? "splice" : "read/write"; };
    std::printf("ratios pair by pair (each run against the same run), median [lowest..highest]:\n");
    std::printf("  %-38s up %s, down %s (better by median: %s up, %s down)\n",
        "tarnwicksvr / better minimal relay:", PairRatios(svc->upByRun, upBest.upByRun).Text("%.2f").c_str(),
        PairRatios(svc->downByRun, downBest.downByRun).Text("%.2f").c_str(), kind(upBest), kind(downBest));
    std::printf("  %-38s %s\n", "tarnwicksvr / read/write minimal relay:", pair(*svc, *rw).c_str());
    std::printf("  %-38s %s\n", "tarnwicksvr / splice minimal relay:", pair(*svc, *sp).c_str());
    if (const Route* copy = find("tarnwicksvr, copying"))
        std::printf("  %-38s %s\n", "tarnwicksvr / the same copying only:", pair(*svc, *copy).c_str());
    std::printf("  %-38s %s\n", "splice minimal relay / read/write one:", pair(*sp, *rw).c_str());
    for (const Route& r : routes) {
        if (&r == direct)
            continue;
        std::printf("  %-38s %s\n", (r.name + " / direct:").c_str(), pair(r, *direct).c_str());
    }

    bool connectionsOk = true;
    if (connections > 0) {
        // Connections: each one a SOCKS5 exchange and a first byte from the server.
        Greeter greeter;
        Figures rates[3];
        Figures firstBytes[3];
        const int holder = Listen(0, 4096); // never accepts: the kernel holds the connections
        std::vector<int> heldFds;
        for (int run = 0; run < runs && connectionsOk; ++run) {
            for (int mode = 0; mode < 3 && connectionsOk; ++mode) {
                service.LookUpOwners(mode > 0);
                if (mode == 2) {
                    while (static_cast<int>(heldFds.size()) < held) {
                        const int fd = Connect(service.Port());
                        if (fd < 0 || !SocksConnect(fd, PortOf(holder))) {
                            connectionsOk = false;
                            break;
                        }
                        heldFds.push_back(fd);
                    }
                }
                double rate = 0;
                double firstByte = 0;
                connectionsOk
                    = connectionsOk && ConnectionRun(service.Port(), greeter.Port(), connections, rate, firstByte);
                // A failed run has no figures: its zeros would pull the medians down.
                if (connectionsOk) {
                    rates[mode].values.push_back(rate);
                    firstBytes[mode].values.push_back(firstByte);
                }
                if (mode == 2) {
                    for (int fd : heldFds)
                        close(fd);
                    heldFds.clear();
                    // The holder's queue keeps the ended connections until taken.
                    usleep(200000);
                    const int flags = fcntl(holder, F_GETFL);
                    fcntl(holder, F_SETFL, flags | O_NONBLOCK);
                    for (int fd; (fd = accept4(holder, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                        close(fd);
                    fcntl(holder, F_SETFL, flags);
                }
            }
        }
        close(holder);
        const std::string modeNames[3] = { "owner look-up off (not connected):", "owner look-up on:",
            "look-up on, " + std::to_string(held) + " held by this program:" };
        std::printf("connections through tarnwicksvr, %d one after another per run (SOCKS5 CONNECT, first byte back)\n",
            connections);
        for (int mode = 0; mode < 3; ++mode)
            std::printf("  %-44s %s per second, first byte %s ms\n", modeNames[mode].c_str(),
                rates[mode].Text("%.0f").c_str(), firstBytes[mode].Text("%.3f").c_str());
        std::printf("  with %d held / without: rate %.2f, first byte %.2f\n", held,
            rates[2].Median() / rates[1].Median(), firstBytes[2].Median() / firstBytes[1].Median());
        if (!connectionsOk)
            std::printf("  (a connection failed: figures incomplete)\n");
    }

    bool memoryOk = true;
    if (held > 0) {
        // Memory, on a service of its own: at start, with `held` connections open
        // that passed 1 MB each, and a while after they all closed.
        Service lean(folder + "tarnwicksvr", 2);
        const double atStart = ResidentMegabytes(lean.Pid());
        const int blaster = Listen(0, 4096);
        std::atomic<bool> blasting { true };
        std::vector<int> blasted;
        std::thread blast([&] {
            std::vector<char> megabyte(1 << 20, 'm');
            while (blasting) {
                const int c = accept4(blaster, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                WriteAll(c, megabyte.data(), megabyte.size());
                blasted.push_back(c); // kept open
            }
        });
        std::vector<int> open;
        std::vector<char> sink(1 << 20);
        for (int i = 0; i < held && memoryOk; ++i) {
            const int fd = Connect(lean.Port());
            memoryOk = fd >= 0 && SocksConnect(fd, PortOf(blaster)) && ReadExactly(fd, sink.data(), sink.size());
            if (fd >= 0)
                open.push_back(fd);
        }
        sleep(4); // idle buffers go back after 2 s
        const double withOpen = ResidentMegabytes(lean.Pid());
        const double peak = ResidentMegabytes(lean.Pid(), "VmHWM:");
        for (int fd : open)
            close(fd);
        blasting = false;
        shutdown(blaster, SHUT_RDWR);
        close(blaster);
        blast.join();
        for (int fd : blasted)
            close(fd);
        sleep(static_cast<unsigned>(settleSeconds));
        const double after = ResidentMegabytes(lean.Pid());
        std::printf("memory of tarnwicksvr (VmRSS)\n");
        std::printf("  at start:                                     %.1f MB\n", atStart);
        std::printf("  %d open relayed connections, 1 MB passed each: %.1f MB (peak during the load %.1f MB)%s\n", held,
            withOpen, peak, memoryOk ? "" : " (a connection failed)");
        std::printf("  %d s after they closed:                        %.1f MB (%.1f MB above the start)\n",
            settleSeconds, after, after - atStart);
    }

    for (pid_t pid : helpers)
        Stop(pid);
    for (const Route& route : routes)
        close(route.listener);
    unlink(danteConfig);
    close(quiet);
    return exact && connectionsOk && memoryOk ? 0 : 1;
}
