// Prints what the redirect module costs programs, on loopback:
//   1. an unselected program: connect() with the module loaded against
//      without it (the loopback switch on, so that the module's whole check
//      runs, as it does for any remote destination), and the ratio;
//   2. a selected program: how soon a diverted connect() returns, and a
//      connect plus a first byte echoed back, through the module, the service
//      and microsocks, against the same direct;
//   3. UDP of a selected program: round trips to a loopback echo server
//      (latency and datagrams per second) through the module, the service
//      and danted's UDP relay, against direct.
// The programs measured are this program run again with "--child"; the
// service and its objects live in a runtime folder of the bench's own.
// Usage: tw_bench_module [connects] [datagrams]
#include "contract/names.h"
#include "contract/redirectwire.h"
#include "contract/sharedata.h"
#include "platform/platform.h"

#include "loopback.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// --- the measured program -------------------------------------------------------------

// `count` connects to 127.0.0.1:port, one after another; with `echo`, each
// also sends a byte and waits for it to come back. Prints the median and the
// mean time per connection in microseconds.
int Child(std::uint16_t port, int count, bool echo)
{
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    const sockaddr_in to = Loopback(port);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const auto start = Clock::now();
        if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            std::perror("connect");
            return 1;
        }
        if (echo) {
            char byte = 'x';
            if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || recv(fd, &byte, 1, 0) != 1) {
                std::fprintf(stderr, "no echo\n");
                return 1;
            }
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        close(fd);
    }
    double sum = 0;
    for (double t : times)
        sum += t;
    std::sort(times.begin(), times.end());
    std::printf("%.1f %.1f\n", times[times.size() / 2], sum / static_cast<double>(times.size()));
    return 0;
}

// `count` round trips of a 64-byte datagram to 127.0.0.1:port, one after
// another. Prints the median round trip in microseconds and round trips per
// second.
int ChildUdp(std::uint16_t port, int count)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const timeval limit { 2, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in to = Loopback(port);
    char payload[64] = {};
    char answer[256];
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != sizeof payload
            || recv(fd, answer, sizeof answer, 0) != sizeof payload) {
            std::fprintf(stderr, "no echo\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    close(fd);
    std::sort(times.begin(), times.end());
    std::printf("%.1f %.1f\n", times[times.size() / 2], count / seconds);
    return 0;
}

// Answers every datagram with itself.
class UdpEchoServer {
public:
    UdpEchoServer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port_ = PortOf(fd_);
        thread_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                sockaddr_storage from {};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0 || stop_)
                    return;
                sendto(fd_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
    }
    ~UdpEchoServer()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        const sockaddr_in self = Loopback(port_);
        sendto(fd_, "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
        thread_.join();
        close(fd_);
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

// --- the bench ------------------------------------------------------------------------

// Accepts every connection and echoes what it reads, one thread each.
class EchoServer {
public:
    EchoServer()
    {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                std::thread([c] {
                    char buffer[256];
                    ssize_t n;
                    while ((n = recv(c, buffer, sizeof buffer, 0)) > 0)
                        send(c, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                    close(c);
                }).detach();
            }
        });
    }
    ~EchoServer()
    {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

struct Figures {
    bool ok = false;
    double median = 0;
    double mean = 0;
};

// Runs this program as a child with `args` and reads the two figures it prints.
Figures MeasureInChild(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return Figures();
    const pid_t pid = Spawn(args, environment, pipeFds[1]);
    close(pipeFds[1]);
    char text[128] = {};
    std::size_t used = 0;
    ssize_t n;
    while (used < sizeof text - 1 && (n = read(pipeFds[0], text + used, sizeof text - 1 - used)) > 0)
        used += static_cast<std::size_t>(n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Figures f;
    f.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0
        && std::sscanf(text, "%lf %lf", &f.median, &f.mean) == 2;
    return f;
}

// Runs this program as a child measuring `count` connects.
Figures Measure(
    const std::string& self, std::uint16_t port, int count, bool echo, const std::vector<std::string>& environment)
{
    return MeasureInChild(
        { self, "--child", std::to_string(port), std::to_string(count), echo ? "1" : "0" }, environment);
}

void CopyField(char* field, const std::string& text)
{
    std::memset(field, 0, contract::kProxyFieldSize);
    std::memcpy(field, text.data(), std::min(text.size(), contract::kProxyFieldMaxText));
}

void PutProgram(contract::ShareData& block, int slot, const std::string& name)
{
    for (std::size_t i = 0; i <= name.size(); ++i)
        block.rules[slot].name[i] = i < name.size() ? static_cast<std::uint16_t>(name[i]) : 0;
    block.rules[slot].inUse = 1;
}

void Row(const char* label, const Figures& f)
{
    if (f.ok)
        std::printf("  %-44s %8.1f us median  %8.1f us mean\n", label, f.median, f.mean);
    else
        std::printf("  %-44s failed\n", label);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return Child(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4][0] == '1');
    if (argc == 4 && std::strcmp(argv[1], "--child-udp") == 0)
        return ChildUdp(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
    const int datagrams = argc > 2 ? std::max(10, std::atoi(argv[2])) : 5000;
    std::signal(SIGPIPE, SIG_IGN);

    // Objects of our own: the user's running client and service are not touched.
    char runtime[] = "/tmp/tw-bench-module-XXXXXX";
    if (!mkdtemp(runtime))
        return 1;
    setenv("XDG_RUNTIME_DIR", runtime, 1);

    const std::string self = platform::ExecutablePath();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    const std::string module = folder + contract::kRedirectModuleFile;
    const std::string service = folder + "tarnwicksvr";

    platform::SharedMemory data;
    if (!data.Open(contract::kDataBlockName, contract::kShareDataSize, true)) {
        std::fprintf(stderr, "cannot create the data block\n");
        return 1;
    }
    auto* block = static_cast<contract::ShareData*>(data.Data());
    block->redirectTcp = 1;
    // A list of a few programs, none of them the measured one.
    const char* others[] = { "firefox", "chromium", "curl", "wget", "telegram-desktop" };
    for (int i = 0; i < 5; ++i)
        PutProgram(*block, i, others[i]);
    block->ruleCount = 5;

    const std::uint16_t port = FreePort();
    const pid_t pid = Spawn({ service, "hide=1", std::string("proxydataname=") + contract::kDataBlockName,
        std::string("svrruningname=") + contract::kServiceMutexName, "svrsatusname=twbench_module_stat",
        "rulefile=", "port=" + std::to_string(port) });
    if (pid < 0 || !WaitForPort(port)) {
        std::fprintf(stderr, "cannot start %s\n", service.c_str());
        Stop(pid);
        return 1;
    }
    pid_t socks = -1;
    const std::uint16_t socksPort = FreePort();
    if (access("/usr/bin/microsocks", X_OK) == 0) {
        // Its log of every connection goes nowhere.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        socks = Spawn({ "/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort) }, {}, null, null);
        close(null);
        WaitForPort(socksPort);
    }
    CopyField(block->proxyHost, "127.0.0.1");
    block->proxyPort = socksPort;
    CopyField(block->proxyProtocol, "socks5");
    contract::StoreConnected(*block, true);

    EchoServer echo;
    const std::vector<std::string> plain;
    const std::vector<std::string> loaded { "LD_PRELOAD=" + module, "TARNWICK_REDIRECT_LOOPBACK=1",
        "TARNWICK_SERVICE_PORT=" + std::to_string(port) };

    std::printf("unselected program, %d connects on loopback (the module reads the block each time)\n", count);
    // Alternate, so that a change of machine load hits both alike.
    Figures without;
    Figures with;
    for (int round = 0; round < 2; ++round) {
        const Figures a = Measure(self, echo.Port(), count, false, plain);
        const Figures b = Measure(self, echo.Port(), count, false, loaded);
        if (round == 1 || !without.ok) {
            without = a;
            with = b;
        }
    }
    // What one system call costs here, to read the difference by.
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        int type = 0;
        socklen_t size = sizeof type;
        const int calls = 20000;
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            getsockopt(probe, SOL_SOCKET, SO_TYPE, &type, &size);
        close(probe);
        std::printf("  one system call (getsockopt) here:           %8.2f us\n",
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
    }
    Row("connect() without the module:", without);
    Row("connect() with the module:", with);
    if (without.ok && with.ok)
        std::printf("  ratio with / without:  %.2fx median, %.2fx mean (goal: at most 1.1x)\n",
            with.median / without.median, with.mean / without.mean);

    const int diverted = std::max(10, count / 5);
    std::printf("selected program, %d connects: diverted through tarnwicksvr%s against direct\n", diverted,
        socks > 0 ? " and microsocks" : "");
    PutProgram(*block, 5, "tw_bench_module");
    block->ruleCount = 6;
    const Figures returned = Measure(self, echo.Port(), diverted, false, loaded);
    const Figures firstByte = Measure(self, echo.Port(), diverted, true, loaded);
    block->ruleCount = 5;
    const Figures directReturned = Measure(self, echo.Port(), diverted, false, plain);
    const Figures directFirstByte = Measure(self, echo.Port(), diverted, true, plain);
    Row("connect() returns, direct:", directReturned);
    Row("connect() returns, diverted:", returned);
    Row("connect + first byte echoed, direct:", directFirstByte);
    Row("connect + first byte echoed, diverted:", firstByte);

    // UDP through danted's relay, when it is installed.
    Figures udpDirect;
    Figures udpDiverted;
    pid_t dante = -1;
    const std::string danted = access("/usr/sbin/danted", X_OK) == 0 ? "/usr/sbin/danted" : "";
    const std::uint16_t dantePort = FreePort();
    if (!danted.empty()) {
        const std::string config = std::string(runtime) + "/danted.conf";
        if (FILE* f = std::fopen(config.c_str(), "w")) {
            std::fprintf(f,
                "logoutput: /dev/null\ninternal: 127.0.0.1 port = %u\nexternal: 127.0.0.1\n"
                "clientmethod: none\nsocksmethod: none\n"
                "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n command: connect udpassociate udpreply\n}\n",
                unsigned(dantePort));
            std::fclose(f);
        }
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dante = Spawn({ danted, "-f", config, "-N", "1" }, {}, null, null);
        close(null);
        if (dante > 0 && WaitForPort(dantePort)) {
            UdpEchoServer udpEcho;
            CopyField(block->proxyHost, "127.0.0.1");
            block->proxyPort = dantePort;
            block->redirectUdp = 1;
            PutProgram(*block, 5, "tw_bench_module");
            block->ruleCount = 6;
            auto measureUdp = [&](const std::vector<std::string>& environment) {
                return MeasureInChild(
                    { self, "--child-udp", std::to_string(udpEcho.Port()), std::to_string(datagrams) }, environment);
            };
            udpDirect = measureUdp(plain);
            udpDiverted = measureUdp(loaded);
        }
    }
    std::printf("selected program, %d UDP round trips of 64 bytes to a loopback echo server\n", datagrams);
    if (danted.empty() || !udpDirect.ok || !udpDiverted.ok) {
        std::printf("  (danted not installed or not answering: no UDP figures)\n");
    } else {
        std::printf("  round trip, direct:                          %8.1f us median  %8.0f per second\n",
            udpDirect.median, udpDirect.mean);
        std::printf("  round trip, diverted (service + danted):     %8.1f us median  %8.0f per second\n",
            udpDiverted.median, udpDiverted.mean);
        std::printf("  added latency:                               %8.1f us\n", udpDiverted.median - udpDirect.median);
    }

    Stop(dante);
    Stop(socks);
    Stop(pid);
    const std::string runtimeFolder = runtime;
    std::system(("rm -rf '" + runtimeFolder + "'").c_str());
    return without.ok && with.ok && returned.ok && firstByte.ok ? 0 : 1;
}
