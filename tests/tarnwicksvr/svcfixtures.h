// Fixtures of the tarnwicksvr tests: the data block a client would create,
// the service as a child process, a loopback HTTP/echo server, real proxy
// programs, and curl as the redirected program.
#pragma once

#include "contract/names.h"
#include "contract/sharedata.h"
#include "contract/statblock.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svctest {

// Binds `fd` to a free port on 127.0.0.1; its port, or 0 if it could not.
std::uint16_t BindToLoopback(int fd);
// A loopback port free for both TCP and UDP right now.
std::uint16_t FreePort();
// Waits until something accepts TCP on 127.0.0.1:port.
bool WaitForPort(std::uint16_t port, int timeoutMs);
// The names the tests give their objects, unique per test run.
std::string UniqueName(const char* role);
// Waits, handling events, until `condition` holds; false after the timeout.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 4000);
// The loopback HTTP server's "GET /bytes/N" address.
QString BytesUrl(std::uint16_t port, std::size_t size, const QString& host = QStringLiteral("127.0.0.1"));

// Another local user, for what the service must refuse: a uid no account
// uses. Acting as it takes root (the tests run as root in CI).
namespace otheruser {
// False, with the reason, where this process cannot act as another user.
bool Available(QString& why);
std::uint32_t Uid();
// A socket of that user: the kernel records the user that creates a socket,
// so this thread creates it under that user's file-system identity.
int Socket(int type);
// The command prefix that runs a program as that user.
QStringList RunAs();
} // namespace otheruser

// The client's data block, created and filled the way the client does.
class DataBlock {
public:
    explicit DataBlock(std::string name);
    bool IsOpen() const { return memory_.IsOpen(); }
    const std::string& Name() const { return name_; }
    contract::ShareData& Data() { return *static_cast<contract::ShareData*>(memory_.Data()); }
    void SetProxy(const std::string& protocol, const std::string& host, std::uint16_t port,
        const std::string& user = std::string(), const std::string& password = std::string());
    void SetPrograms(const std::vector<std::string>& names, bool redirectAll);
    void SetSwitches(bool tcp, bool udp, bool dns);
    void SetConnected(bool connected) { contract::StoreConnected(Data(), connected); }

private:
    std::string name_;
    platform::SharedMemory memory_;
};

// The statistics block as the client reads it.
class StatReader {
public:
    explicit StatReader(const std::string& name);
    bool IsOpen() const { return memory_.IsOpen(); }
    const contract::StatBlock& Block() const { return *static_cast<const contract::StatBlock*>(memory_.Data()); }
    // The counters of `program`; false when it is not listed.
    bool Find(const std::string& program, contract::TrafficCounters& out) const;
    contract::TrafficCounters Totals() const;
    // The counts of connects through the proxy in use; false when the block
    // has no room for them or the service was writing.
    bool ProxyHealth(contract::ProxyHealth& out) const;

private:
    platform::SharedMemory memory_;
};

// tarnwicksvr started with the six arguments. Stops it with SIGTERM.
class ServiceProcess {
public:
    ServiceProcess();
    ~ServiceProcess();
    // Starts and waits until the TCP port accepts (or the process exits).
    // Port 0: a free port, tried again with another one should a parallel
    // test take it first.
    bool Start(const std::string& dataBlock, std::uint16_t port, const std::string& rulesFile = std::string());
    // Starts the next ones with at most `descriptors` open files (0: as inherited).
    void SetDescriptorLimit(int descriptors) { descriptorLimit_ = descriptors; }
    // A variable for the next starts' environment; an empty value removes it.
    void SetVariable(const QString& name, const QString& value);
    // Same, without waiting.
    void Spawn(const std::string& dataBlock, std::uint16_t port, const std::string& rulesFile = std::string());
    void Launch(const QStringList& arguments);
    // The running lock's name for the next start (else a unique one): the
    // redirect module looks for the service under the contract's name.
    void UseMutexName(std::string name) { fixedMutexName_ = std::move(name); }
    bool WaitForExit(int timeoutMs);
    // SIGTERM, then wait; true when it exited by itself with status 0.
    bool Terminate();
    bool IsRunning() const { return process_.state() != QProcess::NotRunning; }
    int ExitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return process_.exitStatus(); }
    qint64 Pid() const { return process_.processId(); }
    QString Output();
    std::uint16_t Port() const { return port_; }
    const std::string& MutexName() const { return mutexName_; }
    const std::string& StatName() const { return statName_; }
    static QString Executable();

private:
    QProcess process_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QByteArray output_;
    std::uint16_t port_ = 0;
    std::string mutexName_;
    std::string fixedMutexName_;
    std::string statName_;
    int descriptorLimit_ = 0;
};

// The thread of a loopback server and the pipe that tells it to stop: its
// loop polls WakeFd() along with its sockets and returns once it is readable.
class ServerThread {
public:
    ServerThread() = default;
    ~ServerThread() { Stop(); }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;
    // False when the pipe cannot be had (the loop then never runs).
    bool Start(std::function<void()> loop);
    int WakeFd() const { return wake_[0]; }
    // Wakes the loop, waits for it and closes the pipe.
    void Stop();

private:
    int wake_[2] = { -1, -1 };
    std::thread thread_;
};

// A loopback server on its own thread. Each connection is read until the end
// of an HTTP request header and answered: "GET /bytes/N" with N bytes of
// body, anything else with 404. In echo mode every byte is sent back instead;
// in hang-up mode each connection is closed as soon as it is accepted.
class LoopbackServer {
public:
    enum class Mode { Http, Echo, HangUp };
    explicit LoopbackServer(Mode mode, bool ipv6 = false);
    ~LoopbackServer();
    bool IsListening() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    // The whole response to "GET /bytes/N".
    static std::size_t ResponseSize(std::size_t bodySize);
    int Requests() const { return requests_.load(); }
    // Bytes received from / sent to all clients so far.
    std::uint64_t BytesIn() const { return bytesIn_.load(); }
    std::uint64_t BytesOut() const { return bytesOut_.load(); }
    int OpenConnections() const { return open_.load(); }
    // The first bytes received from any client, at most kFirstBytes.
    static constexpr std::size_t kFirstBytes = 4096;
    std::string FirstBytes() const;

private:
    void Loop();
    Mode mode_;
    mutable std::mutex firstMutex_;
    std::string firstBytes_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    ServerThread thread_;
    std::atomic<int> requests_ { 0 };
    std::atomic<int> open_ { 0 };
    std::atomic<std::uint64_t> bytesIn_ { 0 };
    std::atomic<std::uint64_t> bytesOut_ { 0 };
};

// A UDP echo server on its own thread, on 127.0.0.1 and a free port, or on
// the loopback address and port given (bound only when it can be had).
class UdpEcho {
public:
    UdpEcho(const char* address = "127.0.0.1", std::uint16_t port = 0);
    ~UdpEcho();
    bool IsBound() const { return port_ != 0; }
    std::uint16_t Port() const { return port_; }
    int Datagrams() const { return datagrams_.load(); }
    // The ports the datagrams came from, in order.
    std::vector<std::uint16_t> SenderPorts() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    ServerThread thread_;
    std::atomic<int> datagrams_ { 0 };
    mutable std::mutex mutex_;
    std::vector<std::uint16_t> senders_;
};

// A real proxy program: microsocks (SOCKS5), tinyproxy (HTTP CONNECT) or
// danted (SOCKS5 with UDP ASSOCIATE, no authentication).
class ProxyProcess {
public:
    enum class Kind { Socks5, Http, Dante };
    ProxyProcess();
    ~ProxyProcess();
    static QString ProgramFor(Kind kind); // "" when not installed
    bool Start(Kind kind, const std::string& user = std::string(), const std::string& password = std::string());
    // A variable for the proxy's environment, set before Start.
    void SetVariable(const QString& name, const QString& value);
    std::uint16_t Port() const { return port_; }
    // The proxy's own log (microsocks prints to stdout, the others to a file).
    QString Log();
    // The log comes to hold `needle` within a short wait.
    bool LogContains(const QString& needle, int timeoutMs = 2000);
    // The log names a connection to 127.0.0.1:port (or to `host`:port).
    bool SawConnectionTo(std::uint16_t port, const QString& host = QStringLiteral("127.0.0.1"));
    void Stop();

private:
    Kind kind_ = Kind::Socks5;
    QProcess process_;
    QTemporaryDir dir_;
    QByteArray output_;
    std::uint16_t port_ = 0;
};

// A SOCKS5 proxy for the service to use: a working one (microsocks), or one
// that fails as real ones do: nothing listens, it hangs up at once, or it
// refuses the login the service is handed.
class SocksStandIn {
public:
    enum class Behaviour { Works, NothingListens, HangsUp, RefusesLogin };
    bool Start(Behaviour behaviour);
    std::uint16_t Port() const { return port_; }
    // The login to give the service ("" where the proxy wants none).
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    ProxyProcess& Process() { return socks_; }

private:
    ProxyProcess socks_;
    std::unique_ptr<LoopbackServer> hangUp_;
    std::uint16_t port_ = 0;
    std::string user_;
    std::string password_;
};

struct CurlResult {
    int exitCode = -1;
    int httpCode = 0;
    qint64 downloaded = 0;
    QString error;
};
// curl --socks5-hostname 127.0.0.1:socksPort url; `socksPort` 0: no proxy.
// `runAs`: a command prefix (otheruser::RunAs()).
CurlResult RunCurl(
    std::uint16_t socksPort, const QString& url, int timeoutMs = 30000, const QStringList& runAs = QStringList());

// A raw TCP connection for hand-made SOCKS exchanges.
class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool Connect(std::uint16_t port);
    // The same from a socket of the other user.
    bool ConnectAsOtherUser(std::uint16_t port);
    bool Send(const std::string& bytes);
    // Reads exactly n bytes within the timeout; "" on failure or end.
    std::string Receive(std::size_t n, int timeoutMs = 5000);
    // True when the peer closes (end of stream or reset) within the timeout.
    bool WaitForClose(int timeoutMs = 5000);
    // The SOCKS5 greeting offering no login; true when the service takes it.
    bool SocksGreet();
    // The SOCKS5 greeting and a CONNECT to 127.0.0.1:port; returns the reply code (-1: no reply).
    int SocksConnect(std::uint16_t targetPort);
    // Connects to the service at `servicePort`, has it connect to the echo
    // server at `echoPort` and sends `word`: true when `word` comes back
    // (else what went wrong is logged).
    bool EchoThrough(std::uint16_t servicePort, std::uint16_t echoPort, const std::string& word);
    void Close();
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The base of tests that run the service on a fresh data block per test
// function: its output is shown when a test function fails.
class ServiceTestCase : public QObject {
    Q_OBJECT

protected slots:
    void init();
    void cleanup();

protected:
    // Starts the service on a free port; false, with its output, when it does not start.
    bool StartService();

    std::unique_ptr<DataBlock> block_;
    std::unique_ptr<ServiceProcess> service_;
};

} // namespace svctest

Q_DECLARE_METATYPE(svctest::SocksStandIn::Behaviour)
