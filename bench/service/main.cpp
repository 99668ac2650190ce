// Prints how fast tarnwicksvr carries data and connections on loopback:
//   1. a 1 GB transfer direct to a local sink, then through the service
//      (relayed direct, connected 0) and, when microsocks is installed,
//      through the service and microsocks (connected 1);
//   2. SOCKS5 connections per second through the service (greeting,
//      CONNECT, reply, close), one after another.
// Usage: tw_bench_service [megabytes] [connections]
#include "contract/sharedata.h"
#include "contract/statblock.h"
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
#include <netinet/in.h>
#include <netinet/tcp.h>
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

int Connect(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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

// A sink that reads every connection to its end (one thread per connection).
class Sink {
public:
    Sink()
    {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                std::thread([this, c] {
                    std::vector<char> buffer(256 * 1024);
                    for (;;) {
                        const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
                        if (n <= 0)
                            break;
                        received_ += static_cast<std::uint64_t>(n);
                    }
                    close(c);
                    ++finished_;
                }).detach();
            }
        });
    }
    ~Sink()
    {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::uint16_t Port() const { return port_; }
    std::atomic<std::uint64_t> received_ { 0 };
    std::atomic<int> finished_ { 0 };

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// SOCKS5 greeting and CONNECT to 127.0.0.1:port on an open connection.
bool SocksConnect(int fd, std::uint16_t port)
{
    char request[3 + 10] = { 5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, char(port >> 8), char(port & 0xFF) };
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
        return false;
    char reply[2 + 10];
    return ReadExactly(fd, reply, sizeof reply) && reply[1] == 0 && reply[3] == 0;
}

// Seconds to push `bytes` to the sink, through `socksPort` when not 0.
double Transfer(Sink& sink, std::uint16_t socksPort, std::uint64_t bytes)
{
    const int fd = Connect(socksPort ? socksPort : sink.Port());
    if (fd < 0 || (socksPort && !SocksConnect(fd, sink.Port())))
        return -1;
    const int finishedBefore = sink.finished_;
    const std::uint64_t receivedBefore = sink.received_;
    std::vector<char> chunk(256 * 1024, 'b');
    const auto start = Clock::now();
    std::uint64_t left = bytes;
    while (left > 0) {
        const std::size_t n = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        const ssize_t sent = send(fd, chunk.data(), n, MSG_NOSIGNAL);
        if (sent <= 0) {
            close(fd);
            return -1;
        }
        left -= static_cast<std::uint64_t>(sent);
    }
    shutdown(fd, SHUT_WR);
    while (sink.finished_ == finishedBefore)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    if (sink.received_ - receivedBefore != bytes)
        return -1;
    return seconds;
}

void CopyField(char* field, const std::string& text)
{
    std::memset(field, 0, contract::kProxyFieldSize);
    std::memcpy(field, text.data(), std::min(text.size(), contract::kProxyFieldMaxText));
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 5000;
    const std::uint64_t bytes = megabytes * 1024 * 1024;
    std::signal(SIGPIPE, SIG_IGN);

    const std::string self = platform::ExecutablePath();
    const std::string service = self.substr(0, self.rfind('/') + 1) + "tarnwicksvr";
    const std::string suffix = std::to_string(getpid());
    const std::string dataName = "twbench_data_" + suffix;

    platform::SharedMemory data;
    if (!data.Open(dataName, contract::kShareDataSize, true)) {
        std::fprintf(stderr, "cannot create the data block\n");
        return 1;
    }
    auto* block = static_cast<contract::ShareData*>(data.Data());
    block->redirectTcp = 1;
    block->redirectDns = 1;
    block->redirectAllApps = 1;

    const std::uint16_t port = FreePort();
    const pid_t pid = Spawn({ service, "hide=1", "proxydataname=" + dataName, "svrruningname=twbench_run_" + suffix,
        "svrsatusname=twbench_stat_" + suffix, "rulefile=", "port=" + std::to_string(port) });
    if (pid < 0 || !WaitForPort(port)) {
        std::fprintf(stderr, "cannot start %s\n", service.c_str());
        Stop(pid);
        return 1;
    }

    Sink sink;
    std::printf("transfer of %llu MB on loopback\n", static_cast<unsigned long long>(megabytes));
    const double direct = Transfer(sink, 0, bytes);
    const double mb = static_cast<double>(megabytes);
    std::printf("  direct:                          %8.1f MB/s\n", mb / direct);
    const double relayed = Transfer(sink, port, bytes);
    std::printf(
        "  through tarnwicksvr (direct):    %8.1f MB/s  (%.0f%% of direct)\n", mb / relayed, 100.0 * direct / relayed);

    pid_t socks = -1;
    const std::uint16_t socksPort = FreePort();
    if (access("/usr/bin/microsocks", X_OK) == 0) {
        socks = Spawn({ "/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort) });
        if (socks > 0 && WaitForPort(socksPort)) {
            CopyField(block->proxyHost, "127.0.0.1");
            block->proxyPort = socksPort;
            CopyField(block->proxyProtocol, "socks5");
            contract::StoreConnected(*block, true);
            const double proxied = Transfer(sink, port, bytes);
            std::printf("  through tarnwicksvr + microsocks: %7.1f MB/s  (%.0f%% of direct)\n", mb / proxied,
                100.0 * direct / proxied);
            contract::StoreConnected(*block, false);
        }
    } else {
        std::printf("  (microsocks not installed: no proxied figure)\n");
    }

    // Connections per second: each one a full SOCKS exchange and a close.
    // Once not connected (no program look-up), once connected with an empty
    // program list: each connection's program is then found through /proc
    // before it goes direct.
    auto connectionsPerSecond = [&](int count, int& done) {
        const auto start = Clock::now();
        done = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = Connect(port);
            if (fd < 0)
                break;
            const bool ok = SocksConnect(fd, sink.Port());
            close(fd);
            if (!ok)
                break;
            ++done;
        }
        return done / std::chrono::duration<double>(Clock::now() - start).count();
    };
    int done = 0;
    const double plain = connectionsPerSecond(connections, done);
    std::printf("connections through tarnwicksvr:  %8.0f per second (%d sequential SOCKS5 CONNECTs)\n", plain, done);
    block->redirectAllApps = 0;
    block->ruleCount = 0;
    contract::StoreConnected(*block, true);
    int lookedUp = 0;
    const double withLookup = connectionsPerSecond(connections, lookedUp);
    std::printf("  with the program looked up:     %8.0f per second (%d)\n", withLookup, lookedUp);
    done = std::min(done, lookedUp);

    Stop(socks);
    Stop(pid);
    return done == connections ? 0 : 1;
}
