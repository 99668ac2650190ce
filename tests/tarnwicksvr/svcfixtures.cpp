/*
 * Provides the test scaffolding for tarnwicksvr. It finds loopback ports that are free for both
 * TCP and UDP, writes and reads the shared-memory blocks as the client does, runs the service and
 * real proxy programs as child processes, and hosts TCP and UDP loopback servers in-process. Each
 * in-process server runs one poll loop on a ServerThread whose pipe wakes it for shutdown. It
 * publishes counters through atomics or mutex-guarded fields that the test thread reads. A test
 * fills a DataBlock, starts a ServiceProcess naming it, and drives traffic with RunCurl or
 * RawClient. It then checks LoopbackServer counters or a StatReader opened on
 * ServiceProcess::StatName(), while ServiceTestCase creates and destroys these per test function.
 */
#include "svcfixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svctest {
namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Reads back the port the kernel assigned, for either family, since LoopbackServer may listen on
// IPv6; if getsockname fails, the zeroed storage makes this return 0.
std::uint16_t BoundPort(int fd)
{
    sockaddr_storage a {};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// ORs O_NONBLOCK into the current status flags so the other flags are kept.
void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void Sleep(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

namespace otheruser {

// The function-local static is computed once per process, so Socket and RunAs always use the same
// uid. The scan counts upward from a fixed start until getpwuid finds no account.
std::uint32_t Uid()
{
    // The first uid from here that no account has.
    static const std::uint32_t uid = [] {
        std::uint32_t candidate = 47000;
        while (getpwuid(candidate))
            ++candidate;
        return candidate;
    }();
    return uid;
}

// Root is checked first, so a non-root run reports that reason even when setpriv is also missing.
bool Available(QString& why)
{
    if (geteuid() != 0) {
        why = QStringLiteral("acting as another user needs root");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        why = QStringLiteral("setpriv (util-linux) is not installed");
        return false;
    }
    return true;
}

// setfsuid affects only the calling thread and returns the previous value. Restoring it at once
// keeps later file access in this thread under the test's own identity.
int Socket(int type)
{
    const auto previous = static_cast<uid_t>(setfsuid(Uid()));
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    setfsuid(previous);
    return fd;
}

// The first element is the program and the rest are its arguments, which is how RunCurl splits it.
// The gid is set to the same number as the uid, supplementary groups are dropped, and "--" ends
// setpriv's options so the following command's flags go to that command.
QStringList RunAs()
{
    const QString id = QString::number(Uid());
    return { QStringLiteral("setpriv"), QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
        QStringLiteral("--clear-groups"), QStringLiteral("--") };
}

} // namespace otheruser

// The condition is tested before any wait, so one that already holds returns at once. qWait runs
// Qt events in 50 ms steps, so the result can come up to one step after the timeout.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

QString BytesUrl(std::uint16_t port, std::size_t size, const QString& host)
{
    return QStringLiteral("http://%1:%2/bytes/%3").arg(host).arg(port).arg(size);
}

// Returns 0 on failure, which can never be a bound port.
std::uint16_t BindToLoopback(int fd)
{
    const sockaddr_in a = Loopback(0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return 0;
    return BoundPort(fd);
}

// The kernel picks a TCP ephemeral port, the socket is closed, and the same number must then also
// bind for UDP. A port is only free at the moment of the check, so ServiceProcess::Start and
// ProxyProcess::Start retry. After 50 failed attempts the result is 0.
std::uint16_t FreePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::uint16_t port = BindToLoopback(tcp);
        close(tcp);
        // Port 0 means the TCP bind failed. The service's contract port is never handed out, so a
        // test cannot collide with it.
        if (port == 0 || port == contract::kServicePort)
            continue;
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Loopback(port);
        const bool udpFree = bind(udp, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        close(udp);
        if (udpFree)
            return port;
    }
    return 0;
}

// Each attempt uses a fresh socket. A refused loopback connect returns at once, so the 20 ms sleep
// paces the retries: a 50 ms budget allows about three attempts.
bool WaitForPort(std::uint16_t port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok)
            return true;
        Sleep(20);
    }
    return false;
}

// The pid separates parallel test processes and the counter separates calls within one. For
// example, the second call with "data" in pid 1234 gives "twtest_data_1234_2".
std::string UniqueName(const char* role)
{
    static int counter = 0;
    return std::string("twtest_") + role + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// --- DataBlock -----------------------------------------------------------------------

DataBlock::DataBlock(std::string name)
    : name_(std::move(name))
{
    // Data() dereferences the mapping, so the fields are only written when Open succeeded. The
    // defaults switch on TCP and DNS redirection and leave UDP off.
    memory_.Open(name_, contract::kShareDataSize, true);
    if (IsOpen()) {
        Data().state = 2;
        SetSwitches(true, false, true);
        Data().encryptData = 1;
    }
}

namespace {
// Zeroes the whole field first, then copies at most kProxyFieldMaxText bytes, so longer text is
// cut and the remainder stays zero.
void CopyField(char* field, const std::string& text)
{
    std::memset(field, 0, contract::kProxyFieldSize);
    std::memcpy(field, text.data(), std::min(text.size(), contract::kProxyFieldMaxText));
}
} // namespace

// Only the proxy fields are written; the switches and the connected flag keep their values.
void DataBlock::SetProxy(const std::string& protocol, const std::string& host, std::uint16_t port,
    const std::string& user, const std::string& password)
{
    CopyField(Data().proxyHost, host);
    Data().proxyPort = port;
    CopyField(Data().proxyUser, user);
    CopyField(Data().proxyPass, password);
    CopyField(Data().proxyProtocol, protocol);
}

// Rules are filled from slot 0. Names past kMaxRules are dropped, and ruleCount is set to the
// number actually filled.
void DataBlock::SetPrograms(const std::vector<std::string>& names, bool redirectAll)
{
    Data().redirectAllApps = redirectAll ? 1 : 0;
    std::int32_t count = 0;
    for (const std::string& name : names) {
        if (count >= static_cast<std::int32_t>(contract::kMaxRules))
            break;
        contract::RuleSlot& slot = Data().rules[count++];
        const QString text = QString::fromStdString(name);
        std::size_t i = 0;
        // Copies UTF-16 code units while reserving one unit for the terminator. For example,
        // "curl" fills units 0 to 3 and puts 0 at index 4; with kRuleNameUnits of N, at most N-1
        // units are copied.
        for (; i < static_cast<std::size_t>(text.size()) && i + 1 < contract::kRuleNameUnits; ++i)
            slot.name[i] = text.at(static_cast<int>(i)).unicode();
        slot.name[i] = 0;
        slot.inUse = 1;
    }
    Data().ruleCount = count;
}

void DataBlock::SetSwitches(bool tcp, bool udp, bool dns)
{
    Data().redirectTcp = tcp ? 1 : 0;
    Data().redirectUdp = udp ? 1 : 0;
    Data().redirectDns = dns ? 1 : 0;
}

// --- StatReader ----------------------------------------------------------------------

StatReader::StatReader(const std::string& name)
{
    // ProxyHealth later passes the mapped size to ProxyHealthOf, which decides whether the health
    // tail fits, so the full size is mapped here.
    memory_.Open(name, contract::kStatBlockFullSize, true);
}

// Only the first UsableProgramCount entries are scanned. Names are built with an explicit length,
// so a name filling its whole array needs no terminator. The first match wins.
bool StatReader::Find(const std::string& program, contract::TrafficCounters& out) const
{
    const contract::StatBlock& b = Block();
    const std::size_t count = contract::UsableProgramCount(b);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name(b.programs[i].name, contract::ProgramNameLength(b.programs[i]));
        if (name == program) {
            std::memcpy(&out, &b.programs[i].counters, sizeof out);
            return true;
        }
    }
    return false;
}

bool StatReader::ProxyHealth(contract::ProxyHealth& out) const
{
    // Returns false when ProxyHealthOf yields no tail or LoadProxyHealth rejects the copy.
    const contract::ProxyHealth* tail = contract::ProxyHealthOf(memory_.Data(), memory_.Size());
    return tail && contract::LoadProxyHealth(*tail, out);
}

contract::TrafficCounters StatReader::Totals() const
{
    // The totals are copied out as raw bytes with memcpy rather than by assignment.
    contract::TrafficCounters t;
    std::memcpy(&t, &Block().totals, sizeof t);
    return t;
}

// --- ServiceProcess ------------------------------------------------------------------

ServiceProcess::ServiceProcess()
{
    // Merged channels give Output one stream holding both stdout and stderr.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

// SIGTERM is tried first through Terminate, which waits up to 10 s. Only a process still alive
// after that is killed, with up to 5 s more to reap it.
ServiceProcess::~ServiceProcess()
{
    if (IsRunning()) {
        Terminate();
        if (IsRunning()) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

// TARNWICK_BIN_DIR overrides the location; otherwise the binary is expected beside the test
// executable.
QString ServiceProcess::Executable()
{
    QString dir = qEnvironmentVariable("TARNWICK_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return QDir(dir).filePath(QStringLiteral("tarnwicksvr"));
}

// With port 0, up to three runs are made, each on a fresh FreePort. Another try is made only when
// the failed child has exited with code 1; a still-running child or any other exit code ends the
// attempts.
bool ServiceProcess::Start(const std::string& dataBlock, std::uint16_t port, const std::string& rulesFile)
{
    if (port == 0) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (Start(dataBlock, FreePort(), rulesFile))
                return true;
            if (IsRunning() || ExitCode() != 1)
                return false;
        }
        return false;
    }
    // Polls the port in 50 ms slices for up to 10 s. A child that exits is reported at once
    // instead of after the full wait.
    Spawn(dataBlock, port, rulesFile);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (!IsRunning())
            return false;
        if (WaitForPort(port, 50))
            return true;
    }
    return false;
}

// Port and names are recorded before launch, so Port(), MutexName() and StatName() describe this
// run. The stat name is new on every start.
void ServiceProcess::Spawn(const std::string& dataBlock, std::uint16_t port, const std::string& rulesFile)
{
    port_ = port;
    mutexName_ = fixedMutexName_.empty() ? UniqueName("svcrun") : fixedMutexName_;
    statName_ = UniqueName("stat");
    // The argument line the client builds, split the way the client's
    // launcher splits it.
    const std::string line = "hide=1 proxydataname=" + dataBlock + " svrruningname=" + mutexName_
        + " svrsatusname=" + statName_ + " \"rulefile=" + rulesFile + "\" port=" + std::to_string(port);
    // The quotes around "rulefile=..." keep a rules path containing spaces as a single argument
    // after SplitCommandLine.
    QStringList arguments;
    for (const std::string& a : platform::SplitCommandLine(line))
        arguments << QString::fromStdString(a);
    Launch(arguments);
}

// Returns a copy under the lock because the server thread appends to firstBytes_.
std::string LoopbackServer::FirstBytes() const
{
    std::lock_guard<std::mutex> lock(firstMutex_);
    return firstBytes_;
}

// Changes reach only later launches, since Launch applies environment_ just before starting.
void ServiceProcess::SetVariable(const QString& name, const QString& value)
{
    if (value.isEmpty())
        environment_.remove(name);
    else
        environment_.insert(name, value);
}

// With a limit, the service runs under prlimit with soft and hard limits equal; for example, 64
// gives "--nofile=64:64". The waitForStarted result is not returned, so callers check IsRunning.
void ServiceProcess::Launch(const QStringList& arguments)
{
    process_.setProcessEnvironment(environment_);
    if (descriptorLimit_ > 0) {
        const QString limit = QString::number(descriptorLimit_);
        process_.start(QStringLiteral("prlimit"),
            QStringList {
                QStringLiteral("--nofile=") + limit + QLatin1Char(':') + limit, QStringLiteral("--"), Executable() }
                + arguments);
    } else {
        process_.start(Executable(), arguments);
    }
    process_.waitForStarted(5000);
}

// A process that is not running counts as already exited.
bool ServiceProcess::WaitForExit(int timeoutMs)
{
    if (!IsRunning())
        return true;
    return process_.waitForFinished(timeoutMs);
}

// Returns false without signalling when nothing is running. The process ends with true only on a
// normal exit with code 0; death by signal or a 10 s timeout gives false.
bool ServiceProcess::Terminate()
{
    if (!IsRunning())
        return false;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(10000))
        return false;
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

// readAll drains the process buffer, so output_ accumulates and later calls still include earlier
// text. The last 8000 bytes of the service's log file are appended after it.
QString ServiceProcess::Output()
{
    output_ += process_.readAll();
    QFile log(QString::fromStdString(platform::AppDataRoot()) + QStringLiteral("/Tarnwick/logs/tarnwicksvr.log"));
    QString text = QString::fromLocal8Bit(output_);
    if (log.open(QIODevice::ReadOnly))
        text += QStringLiteral("\n--- log ---\n") + QString::fromLocal8Bit(log.readAll().right(8000));
    return text;
}

// --- ServerThread --------------------------------------------------------------------

bool ServerThread::Start(std::function<void()> loop)
{
    // The pipe exists before the thread starts, so WakeFd is valid on the loop's first poll. If
    // pipe2 fails, no thread is started.
    if (pipe2(wake_, O_CLOEXEC) != 0)
        return false;
    thread_ = std::thread(std::move(loop));
    return true;
}

// One byte makes WakeFd readable, and each loop stops on any event there. The loop is joined
// before the pipe is closed, so it never polls a closed descriptor. The fds are reset to -1, so a
// second call does nothing.
void ServerThread::Stop()
{
    if (thread_.joinable()) {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int& fd : wake_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// --- LoopbackServer ------------------------------------------------------------------

namespace {
// Every body byte of a "/bytes/N" response is this character.
const char kBodyByte = 'x';

// "Connection: close" means clients read until the server closes. Content-Length lets curl report
// the downloaded size.
std::string ResponseHeader(std::size_t bodySize)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bodySize)
        + "\r\nConnection: close\r\n\r\n";
}
} // namespace

// For a 10-byte body the header is 17+40+20+21 = 98 bytes, so the response is 108. The header
// grows by one byte for each extra digit of the size.
std::size_t LoopbackServer::ResponseSize(std::size_t bodySize)
{
    return ResponseHeader(bodySize).size() + bodySize;
}

// Binding to port 0 gives an ephemeral port, and the backlog of 4096 absorbs bursts of parallel
// connects.
LoopbackServer::LoopbackServer(Mode mode, bool ipv6)
    : mode_(mode)
{
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound;
    if (ipv6) {
        sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        bound = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a = Loopback(0);
        bound = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // On failure fd_ becomes -1 and no thread starts, so IsListening is false and Port stays 0.
    if (bound != 0 || listen(fd_, 4096) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    // The listener is non-blocking so the accept loop can drain pending connections until EAGAIN
    // without stalling the poll loop.
    SetNonBlocking(fd_);
    port_ = BoundPort(fd_);
    // The thread starts last, after port_ is set, because the loop reads fd_ and mode_.
    thread_.Start([this] { Loop(); });
}

// The thread is stopped before the listening socket is closed, because the loop polls it.
LoopbackServer::~LoopbackServer()
{
    thread_.Stop();
    if (fd_ >= 0)
        close(fd_);
}

// The pollfd list is rebuilt from the map each round: entry 0 is the wake pipe, entry 1 the
// listener, and connections start at 2. The one-second poll timeout only bounds how long a round
// can sleep.
void LoopbackServer::Loop()
{
    // in holds request bytes until the header ends; out holds queued header or echo bytes;
    // bodyLeft counts body bytes still to generate; eof means the peer finished sending.
    struct Conn {
        std::string in;
        std::string out;
        std::size_t bodyLeft = 0;
        bool answered = false;
        bool eof = false;
    };
    std::map<int, Conn> conns;
    // One shared 64 KiB chunk is sent repeatedly, so a large N never needs N bytes of memory.
    static const std::string kChunk(64 * 1024, kBodyByte);
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({ thread_.WakeFd(), POLLIN, 0 });
        fds.push_back({ fd_, POLLIN, 0 });
        for (auto& c : conns) {
            short events = 0;
            // Reading stops after end of stream, so a closed input does not keep waking poll.
            if (!c.second.eof)
                events |= POLLIN;
            if (!c.second.out.empty() || c.second.bodyLeft > 0)
                events |= POLLOUT;
            fds.push_back({ c.first, events, 0 });
        }
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        // Any event on the wake pipe, including a hang-up, ends the loop.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            for (;;) {
                // Accepts until EAGAIN. Accepted sockets are non-blocking, so a slow peer cannot
                // stall other connections.
                const int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c < 0)
                    break;
                if (mode_ == Mode::HangUp) {
                    close(c);
                    continue;
                }
                // Creates an empty Conn for the descriptor; open_ counts live connections for
                // OpenConnections.
                conns[c];
                ++open_;
            }
        }
        // Iterates the polled entries, not the map, so connections accepted this round wait for
        // the next poll. The map lookup skips entries erased earlier.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            auto it = conns.find(fd);
            if (it == conns.end() || fds[i].revents == 0)
                continue;
            Conn& c = it->second;
            bool drop = false;
            // POLLHUP and POLLERR also lead to recv, so a reset shows up as an error or end of
            // stream.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    bytesIn_ += static_cast<std::uint64_t>(n);
                    {
                        std::lock_guard<std::mutex> lock(firstMutex_);
                        // firstBytes_ never exceeds kFirstBytes, so the subtraction cannot
                        // underflow. Once full, zero bytes are appended; bytes from all
                        // connections share this one buffer.
                        firstBytes_.append(
                            buffer, std::min(static_cast<std::size_t>(n), kFirstBytes - firstBytes_.size()));
                    }
                    // Echo mode queues the bytes back unchanged and never parses them.
                    if (mode_ == Mode::Echo) {
                        c.out.append(buffer, static_cast<std::size_t>(n));
                    } else if (!c.answered) {
                        c.in.append(buffer, static_cast<std::size_t>(n));
                        // Bytes arriving after the answer are counted but otherwise ignored, so a
                        // request body is discarded.
                        const std::size_t end = c.in.find("\r\n\r\n");
                        if (end != std::string::npos) {
                            c.answered = true;
                            ++requests_;
                            std::size_t size = 0;
                            // Only the request line is parsed. For example, "GET /bytes/1024
                            // HTTP/1.1" yields 1024; any other method or path gets the 404.
                            if (std::sscanf(c.in.c_str(), "GET /bytes/%zu", &size) == 1) {
                                c.out = ResponseHeader(size);
                                c.bodyLeft = size;
                            } else {
                                c.out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                            }
                        } else if (c.in.size() > 65536) {
                            // A header still unfinished past 64 KiB ends the connection.
                            drop = true;
                        }
                    }
                } else if (n == 0) {
                    c.eof = true;
                } else if (errno != EAGAIN) {
                    // EAGAIN is a spurious wake and keeps the connection; any other error drops
                    // it.
                    drop = true;
                }
            }
            // Writes until the socket would block: queued header or echo bytes first, then body
            // chunks. For example, bodyLeft 100000 goes out as 65536 and then 34464 if the socket
            // accepts both.
            if (!drop && (fds[i].revents & POLLOUT)) {
                while (!c.out.empty() || c.bodyLeft > 0) {
                    ssize_t n;
                    if (!c.out.empty()) {
                        n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                        if (n > 0)
                            c.out.erase(0, static_cast<std::size_t>(n));
                    } else {
                        n = send(fd, kChunk.data(), std::min(kChunk.size(), c.bodyLeft), MSG_NOSIGNAL);
                        if (n > 0)
                            c.bodyLeft -= static_cast<std::size_t>(n);
                    }
                    // EAGAIN leaves the rest for the next POLLOUT, while any other error drops the
                    // connection.
                    if (n <= 0) {
                        if (n < 0 && errno != EAGAIN)
                            drop = true;
                        break;
                    }
                    bytesOut_ += static_cast<std::uint64_t>(n);
                }
            }
            // An HTTP connection is done once it has answered and sent everything, without waiting
            // for the client. Echo and hang-up connections are done when the peer has ended and
            // nothing is left to echo.
            const bool done
                = mode_ == Mode::Http ? (c.answered && c.out.empty() && c.bodyLeft == 0) : (c.eof && c.out.empty());
            // An HTTP peer that ends before sending a full header is closed as well, since it
            // would never get an answer.
            if (drop || done || (c.eof && mode_ == Mode::Http && !c.answered)) {
                close(fd);
                conns.erase(it);
                --open_;
            }
        }
    }
    for (auto& c : conns)
        close(c.first);
}

// --- UdpEcho -------------------------------------------------------------------------

UdpEcho::UdpEcho(const char* address, std::uint16_t port)
{
    // The port comes from Loopback and the address from inet_pton. If bind fails, port_ stays 0,
    // so IsBound is false and no thread starts; the socket is still closed by the destructor.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return;
    port_ = BoundPort(fd_);
    thread_.Start([this] {
        for (;;) {
            pollfd fds[2] = { { thread_.WakeFd(), POLLIN, 0 }, { fd_, POLLIN, 0 } };
            if (poll(fds, 2, 1000) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN) {
                char buffer[65536];
                sockaddr_storage from {};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                // Empty datagrams count too and are echoed back. The reply goes to the sender's
                // own address and port.
                if (n >= 0) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        // The sender port is recorded before datagrams_ rises, so a test that sees
                        // a count of N finds at least N ports.
                        senders_.push_back(ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port));
                    }
                    ++datagrams_;
                    sendto(fd_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
                }
            }
        }
    });
}

// Returns a copy under the lock because the server thread appends to senders_.
std::vector<std::uint16_t> UdpEcho::SenderPorts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return senders_;
}

// The thread stops before the socket it polls is closed.
UdpEcho::~UdpEcho()
{
    thread_.Stop();
    if (fd_ >= 0)
        close(fd_);
}

// --- ProxyProcess --------------------------------------------------------------------

ProxyProcess::ProxyProcess()
{
    // Merged channels let Log pick up what microsocks prints.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

ProxyProcess::~ProxyProcess()
{
    Stop();
}

// Only these fixed directories are searched, not PATH; the result is empty when none holds the
// program.
QString ProxyProcess::ProgramFor(Kind kind)
{
    const QString name = kind == Kind::Socks5 ? QStringLiteral("microsocks")
        : kind == Kind::Http                  ? QStringLiteral("tinyproxy")
                                              : QStringLiteral("danted");
    for (const QString& dir : { QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"),
             QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/local/sbin") }) {
        const QString path = QDir(dir).filePath(name);
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

// kind_ is stored first, so Log looks in the right place even after a failed start. Each attempt
// gets a new port and rewrites the config with it.
bool ProxyProcess::Start(Kind kind, const std::string& user, const std::string& password)
{
    kind_ = kind;
    const QString program = ProgramFor(kind);
    if (program.isEmpty() || !dir_.isValid())
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreePort();
        QStringList arguments;
        if (kind == Kind::Socks5) {
            arguments << QStringLiteral("-i") << QStringLiteral("127.0.0.1") << QStringLiteral("-p")
                      << QString::number(port_);
            // The login options are added only when a user is given; the password may be empty.
            if (!user.empty())
                arguments << QStringLiteral("-u") << QString::fromStdString(user) << QStringLiteral("-P")
                          << QString::fromStdString(password);
        } else if (kind == Kind::Dante) {
            QFile config(dir_.filePath(QStringLiteral("danted.conf")));
            if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            config.write("logoutput: " + dir_.filePath(QStringLiteral("proxy.log")).toLocal8Bit()
                + "\ninternal: 127.0.0.1 port = " + QByteArray::number(port_)
                + "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                  "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n log: connect\n}\n"
                  "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n command: connect udpassociate udpreply\n"
                  " log: connect iooperation\n}\n");
            config.close();
            arguments << QStringLiteral("-f") << config.fileName() << QStringLiteral("-N") << QStringLiteral("1");
        } else {
            QFile config(dir_.filePath(QStringLiteral("tinyproxy.conf")));
            if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            // LogLevel Connect makes tinyproxy log each connection. BasicAuth is added only with a
            // user.
            QByteArray text = "Port " + QByteArray::number(port_)
                + "\nListen 127.0.0.1\nTimeout 60\n"
                  "LogFile \""
                + dir_.filePath(QStringLiteral("proxy.log")).toLocal8Bit()
                + "\"\n"
                  "LogLevel Connect\nMaxClients 200\nAllow 127.0.0.1\n";
            if (!user.empty())
                text += "BasicAuth " + QByteArray::fromStdString(user) + " " + QByteArray::fromStdString(password)
                    + "\n";
            config.write(text);
            config.close();
            // -d keeps tinyproxy in the foreground, so QProcess tracks it as its child.
            arguments << QStringLiteral("-d") << QStringLiteral("-c") << config.fileName();
        }
        process_.start(program, arguments);
        if (!process_.waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        // The child must stay running and accept within 5 s. If it exits, for instance because the
        // port was taken meanwhile, it is stopped and another port is tried. A failed
        // waitForStarted returns at once without a retry.
        while (timer.elapsed() < 5000 && process_.state() == QProcess::Running) {
            if (WaitForPort(port_, 50))
                return true;
        }
        Stop();
    }
    return false;
}

void ProxyProcess::SetVariable(const QString& name, const QString& value)
{
    // The first call starts from the system environment so the proxy inherits everything else.
    // Later calls add to what earlier ones set.
    QProcessEnvironment environment = process_.processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    process_.setProcessEnvironment(environment);
}

// microsocks logs only to its output. For the others the whole proxy.log in the temporary
// directory is appended on every call.
QString ProxyProcess::Log()
{
    output_ += process_.readAll();
    QString text = QString::fromLocal8Bit(output_);
    if (kind_ != Kind::Socks5) {
        QFile log(dir_.filePath(QStringLiteral("proxy.log")));
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(log.readAll());
    }
    return text;
}

bool ProxyProcess::SawConnectionTo(std::uint16_t port, const QString& host)
{
    // danted writes "host.port".
    return LogContains(host + QLatin1Char(kind_ == Kind::Dante ? '.' : ':') + QString::number(port));
}

// The do-while checks at least once even with a zero timeout. waitForReadyRead paces the loop in
// 50 ms steps and lets fresh output arrive.
bool ProxyProcess::LogContains(const QString& needle, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        process_.waitForReadyRead(50);
        if (Log().contains(needle))
            return true;
    } while (timer.elapsed() < timeoutMs);
    return false;
}

// SIGTERM first, then kill only if the proxy has not exited within 5 s.
void ProxyProcess::Stop()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

// --- SocksStandIn --------------------------------------------------------------------

bool SocksStandIn::Start(Behaviour behaviour)
{
    // NothingListens only reserves a number that is free right now; nothing is started on it.
    // HangsUp accepts and closes at once. RefusesLogin starts microsocks with one password while
    // handing the service another.
    switch (behaviour) {
    case Behaviour::NothingListens:
        port_ = FreePort();
        return true;
    case Behaviour::HangsUp:
        hangUp_ = std::make_unique<LoopbackServer>(LoopbackServer::Mode::HangUp);
        port_ = hangUp_->Port();
        return hangUp_->IsListening();
    case Behaviour::RefusesLogin:
        user_ = "alice";
        password_ = "wrong";
        if (!socks_.Start(ProxyProcess::Kind::Socks5, user_, "right"))
            return false;
        port_ = socks_.Port();
        return true;
    case Behaviour::Works:
        // Works falls through to microsocks without a login, leaving User() and Password() empty.
        break;
    }
    if (!socks_.Start(ProxyProcess::Kind::Socks5))
        return false;
    port_ = socks_.Port();
    return true;
}

// --- curl ----------------------------------------------------------------------------

CurlResult RunCurl(std::uint16_t socksPort, const QString& url, int timeoutMs, const QStringList& runAs)
{
    // -q, which must come first, ignores curl config files. -s hides progress while -S keeps
    // errors on stderr, and the body is discarded. --max-time is in whole seconds, so 30000 ms
    // becomes 30 and 999 becomes 0.
    CurlResult result;
    QProcess curl;
    QStringList arguments { QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-o"),
        QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{http_code} %{size_download}"),
        QStringLiteral("--max-time"), QString::number(timeoutMs / 1000) };
    // --socks5-hostname makes the proxy resolve the host name. --noproxy "*" keeps proxy
    // environment variables from applying to the direct run.
    if (socksPort != 0)
        arguments << QStringLiteral("--socks5-hostname") << QStringLiteral("127.0.0.1:%1").arg(socksPort);
    else
        arguments << QStringLiteral("--noproxy") << QStringLiteral("*");
    arguments << url;
    if (runAs.isEmpty())
        curl.start(QStringLiteral("curl"), arguments);
    else
        curl.start(runAs.front(), runAs.mid(1) + QStringList { QStringLiteral("curl") } + arguments);
    // The process gets 5 s beyond curl's own limit; past that it is killed and exitCode stays -1.
    if (!curl.waitForFinished(timeoutMs + 5000)) {
        curl.kill();
        curl.waitForFinished(2000);
        result.error = QStringLiteral("curl did not finish");
        return result;
    }
    result.exitCode = curl.exitCode();
    const QStringList words = QString::fromLocal8Bit(curl.readAllStandardOutput()).split(QLatin1Char(' '));
    // The -w output must be exactly two words. For example, "200 1024" gives code 200 and 1024
    // bytes; otherwise both stay 0.
    if (words.size() == 2) {
        result.httpCode = words[0].toInt();
        result.downloaded = words[1].toLongLong();
    }
    // error is replaced by whatever curl wrote to stderr, which is empty on a quiet success.
    result.error = QString::fromLocal8Bit(curl.readAllStandardError());
    return result;
}

// --- RawClient -----------------------------------------------------------------------

RawClient::~RawClient()
{
    // Closing in the destructor means each RawClient gives back its socket.
    Close();
}

void RawClient::Close()
{
    // Resetting to -1 makes repeated calls do nothing.
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

// Any earlier socket is closed first. The connect is blocking, and a failed socket() leaves -1,
// which makes connect fail.
bool RawClient::Connect(std::uint16_t port)
{
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Only socket creation happens under the other user's identity; the connect runs as usual.
bool RawClient::ConnectAsOtherUser(std::uint16_t port)
{
    Close();
    fd_ = otheruser::Socket(SOCK_STREAM);
    sockaddr_in a = Loopback(port);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool RawClient::Send(const std::string& bytes)
{
    // Makes a single send call and is true only when it took every byte. MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Each poll waits only for the time left, and recv asks for no more than the remaining count, so
// bytes beyond n stay in the socket. Any timeout, error or end of stream discards partial data and
// returns "". With n 0 the result is also "".
std::string RawClient::Receive(std::size_t n, int timeoutMs)
{
    std::string out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < n) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return std::string();
        pollfd p { fd_, POLLIN, 0 };
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return std::string();
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0)
            return std::string();
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

// Polls in 100 ms steps and discards any data that arrives while waiting. Only recv returning 0 or
// an error counts as the close.
bool RawClient::WaitForClose(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        pollfd p { fd_, POLLIN, 0 };
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return true;
        }
    }
    return false;
}

bool RawClient::SocksGreet()
{
    // Succeeds only when the reply is exactly the two bytes that select the offered no-login
    // method.
    return Send(std::string("\x05\x01\x00", 3)) && Receive(2) == std::string("\x05\x00", 2);
}

int RawClient::SocksConnect(std::uint16_t targetPort)
{
    if (!SocksGreet())
        return -1;
    // The fixed prefix requests a CONNECT to an IPv4 address; the port follows high byte first.
    // For example, 8080 (0x1F90) appends 0x1F then 0x90.
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request += static_cast<char>(targetPort >> 8);
    request += static_cast<char>(targetPort & 0xFF);
    if (!Send(request))
        return -1;
    // A reply carrying an IPv4 bound address is 10 bytes, and its second byte is the reply code (0
    // on success). The cast keeps codes above 127 positive.
    const std::string reply = Receive(10);
    if (reply.size() != 10 || reply[0] != 5)
        return -1;
    return static_cast<unsigned char>(reply[1]);
}

// Each stage logs its own warning, so a failing test shows where the path broke.
bool RawClient::EchoThrough(std::uint16_t servicePort, std::uint16_t echoPort, const std::string& word)
{
    if (!Connect(servicePort)) {
        qWarning("no connection to the service on port %u", unsigned(servicePort));
        return false;
    }
    const int reply = SocksConnect(echoPort);
    if (reply != 0) {
        qWarning("the CONNECT to port %u was answered with %d", unsigned(echoPort), reply);
        return false;
    }
    const std::string back = Send(word) ? Receive(word.size()) : std::string();
    if (back != word) {
        qWarning("sent \"%s\", came back \"%s\"", word.c_str(), back.c_str());
        return false;
    }
    return true;
}

// --- ServiceTestCase -----------------------------------------------------------------

void ServiceTestCase::init()
{
    // Every test function gets a fresh, uniquely named block. If it did not open, QVERIFY returns
    // before service_ is created.
    block_ = std::make_unique<DataBlock>(UniqueName("data"));
    QVERIFY(block_->IsOpen());
    service_ = std::make_unique<ServiceProcess>();
}

void ServiceTestCase::cleanup()
{
    // The service's output is printed only for a failed test whose service is still running. The
    // service is destroyed, which stops it, before the block it reads is released.
    if (service_ && service_->IsRunning() && QTest::currentTestFailed())
        qWarning().noquote() << service_->Output();
    service_.reset();
    block_.reset();
}

bool ServiceTestCase::StartService()
{
    // Port 0 picks a free port with retries and passes no rules file.
    if (!service_->Start(block_->Name(), 0)) {
        qWarning().noquote() << service_->Output();
        return false;
    }
    return true;
}

} // namespace svctest
