// tarnwicksvr's start, error report and stop: bind failures leave their code
// and port in the data block (a TCP one stops the start, a UDP one only UDP),
// a missing data block stops the start, SIGTERM ends it cleanly and frees the
// running mutex, and misbehaving or silent clients cost only their own
// connection.
#include "svcfixtures.h"

#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using svctest::DataBlock;
using svctest::LoopbackServer;
using svctest::RawClient;
using svctest::ServiceProcess;

namespace {

// Holds a loopback port, TCP (listening) or UDP.
class PortHolder {
public:
    // Binds a loopback socket to the given port so that the service's own bind of that number
    // fails; for TCP it also listens (backlog 8), so connections to it complete in the kernel even
    // though nothing ever calls accept. IsHeld is true only if the bind and, for TCP, the listen
    // both succeeded; if the socket call itself fails, the bind on -1 fails too and IsHeld stays
    // false.
    PortHolder(bool tcp, std::uint16_t port)
        : port_(port)
    {
        fd_ = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        held_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!tcp || listen(fd_, 8) == 0);
    }
    ~PortHolder() { close(fd_); }
    bool IsHeld() const { return held_; }
    std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_;
    int fd_ = -1;
    bool held_ = false;
};

// Counts the entries of /proc/<pid>/fd, one per open descriptor of that process. Tests compare
// this count with a baseline taken from the same process rather than with a fixed number. If the
// directory cannot be read, the count is 0.
int OpenDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// Reads the resident set size in kB from /proc/<pid>/status. For a line "VmRSS:    12345 kB", the
// text after the six-character prefix is trimmed to "12345 kB", split at the space, and the first
// part gives 12345. Returns -1 if the file cannot be opened or has no such line.
qint64 ResidentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

} // namespace

// Some slots use the fixture's service_, block_ and StartService; others build their own DataBlock
// and ServiceProcess so that they can control how the start goes wrong.
class LifecycleTest : public svctest::ServiceTestCase {
    Q_OBJECT

private slots:
    void tcpBindFailureStopsTheStart();
    void udpBindFailureKeepsTcpServing();
    void missingDataBlockStopsTheStart();
    void badArgumentsStopTheStart();
    void sigtermReleasesTheMutex();
    void secondServiceDoesNotStart();
    void restartsAtOnceAfterAKill();
    void misbehavingClientsCostTheirConnection_data();
    void misbehavingClientsCostTheirConnection();
    void refusedCommandsAreAnswered_data();
    void refusedCommandsAreAnswered();
    void slowReaderIsNotBuffered();
    void keepsAThousandConnections();
    void idleHalfClosedRelayGivesBackItsDescriptors();
};

// With the TCP port already held, the start must fail: exit code 1, error code 1 with the TCP port
// recorded and no UDP port, and no named mutex left behind.
void LifecycleTest::tcpBindFailureStopsTheStart()
{
    DataBlock block(svctest::UniqueName("data"));
    QVERIFY(block.IsOpen());
    const std::uint16_t port = svctest::FreePort();
    PortHolder holder(true, port);
    QVERIFY(holder.IsHeld());

    ServiceProcess service;
    service.Spawn(block.Name(), port);
    QVERIFY(service.WaitForExit(10000));
    QCOMPARE(service.ExitCode(), 1);
    QCOMPARE(int(block.Data().errorCode), 1);
    QCOMPARE(int(block.Data().tcpBindPort), int(port));
    QCOMPARE(int(block.Data().udpBindPort), 0);
    QVERIFY(!platform::NamedMutex::Exists(service.MutexName()));
}

// Someone holds the UDP port: the block says so (code 11 and the port) while
// TCP connections are served; a UDP ASSOCIATE gets a general failure.
void LifecycleTest::udpBindFailureKeepsTcpServing()
{
    DataBlock block(svctest::UniqueName("data"));
    QVERIFY(block.IsOpen());
    block.SetSwitches(true, true, true);
    const std::uint16_t port = svctest::FreePort();
    // A UDP socket on this number leaves the TCP port of the same number free, so only the
    // service's UDP bind fails.
    PortHolder holder(false, port);
    QVERIFY(holder.IsHeld());
    LoopbackServer echo(LoopbackServer::Mode::Echo);

    ServiceProcess service;
    QVERIFY(service.Start(block.Name(), port));
    QCOMPARE(int(block.Data().errorCode), 11);
    QCOMPARE(int(block.Data().udpBindPort), int(port));
    QCOMPARE(int(block.Data().tcpBindPort), 0);

    RawClient tcp;
    QVERIFY(tcp.EchoThrough(port, echo.Port(), "tcp works"));

    RawClient udp;
    QVERIFY(udp.Connect(port));
    QVERIFY(udp.Send(std::string("\x05\x01\x00\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 13)));
    // 12 bytes are the 2-byte method choice followed by a 10-byte IPv4-form reply, so replies[3]
    // is the reply's status field; 1 means general failure.
    const std::string replies = udp.Receive(12);
    QCOMPARE(replies.size(), std::size_t(12));
    QCOMPARE(int(replies[3]), 1);
    QVERIFY(service.IsRunning());
    QVERIFY(service.Terminate());
}

void LifecycleTest::missingDataBlockStopsTheStart()
{
    ServiceProcess service;
    QVERIFY(!service.Start(svctest::UniqueName("nodata"), 0));
    QVERIFY(service.WaitForExit(10000));
    QVERIFY(service.ExitCode() != 0);
    QVERIFY(!platform::NamedMutex::Exists(service.MutexName()));
    QVERIFY(service.Output().contains(QStringLiteral("does not exist")));
}

void LifecycleTest::badArgumentsStopTheStart()
{
    ServiceProcess service;
    // The process must end on its own, with a nonzero code, when given these arguments, among them
    // a port that is not a number.
    service.Launch({ QStringLiteral("hide=1"), QStringLiteral("port=12x") });
    QVERIFY(service.WaitForExit(10000));
    QVERIFY(service.ExitCode() != 0);
}

void LifecycleTest::sigtermReleasesTheMutex()
{
    QVERIFY(StartService());
    const std::uint16_t port = service_->Port();
    QVERIFY(platform::NamedMutex::Exists(service_->MutexName()));
    // An open relay does not hold the stop up.
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    RawClient client;
    QVERIFY(client.Connect(port));
    QCOMPARE(client.SocksConnect(echo.Port()), 0);

    // On failure the service's output is printed. After the stop, the mutex must be gone, the open
    // relay must be closed by the service, and the error code must still read 0.
    QVERIFY2(service_->Terminate(), qPrintable(service_->Output()));
    QVERIFY(!platform::NamedMutex::Exists(service_->MutexName()));
    QVERIFY(client.WaitForClose());
    QCOMPARE(int(block_->Data().errorCode), 0);
    // The port is free again at once, for the client's restart.
    ServiceProcess again;
    QVERIFY(again.Start(block_->Name(), port));
}

void LifecycleTest::secondServiceDoesNotStart()
{
    DataBlock block(svctest::UniqueName("data"));
    ServiceProcess first;
    QVERIFY(first.Start(block.Name(), 0));
    // Same mutex name, another port: the running one is left alone.
    ServiceProcess second;
    // The arguments are built by hand to reuse the first service's mutex and stat names but with a
    // fresh port, so the mutex is the only thing the two share; the refused second one must not
    // write an error code into the block.
    const std::string line = "hide=1 proxydataname=" + block.Name() + " svrruningname=" + first.MutexName()
        + " svrsatusname=" + first.StatName() + " rulefile= port=" + std::to_string(svctest::FreePort());
    QStringList arguments;
    for (const std::string& a : platform::SplitCommandLine(line))
        arguments << QString::fromStdString(a);
    second.Launch(arguments);
    QVERIFY(second.WaitForExit(10000));
    QVERIFY(second.ExitCode() != 0);
    QCOMPARE(int(block.Data().errorCode), 0);
    QVERIFY(first.IsRunning());
    QVERIFY(platform::NamedMutex::Exists(first.MutexName()));
}

// The client restarts a killed service within about a second: the dead
// one's mutex is gone and its port, with relays cut mid-way, binds again.
void LifecycleTest::restartsAtOnceAfterAKill()
{
    DataBlock block(svctest::UniqueName("data"));
    ServiceProcess first;
    QVERIFY(first.Start(block.Name(), 0));
    const std::uint16_t port = first.Port();
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    RawClient client;
    QVERIFY(client.Connect(port));
    QCOMPARE(client.SocksConnect(echo.Port()), 0);

    ::kill(static_cast<pid_t>(first.Pid()), SIGKILL);
    QVERIFY(first.WaitForExit(5000));
    QVERIFY(!platform::NamedMutex::Exists(first.MutexName()));
    ServiceProcess second;
    QVERIFY2(second.Start(block.Name(), port), qPrintable(second.Output()));
    QCOMPARE(int(block.Data().errorCode), 0);
    RawClient again;
    QVERIFY(again.Connect(port));
    QCOMPARE(again.SocksConnect(echo.Port()), 0);
}

// closeAfter marks the inputs after which the service could reasonably wait for more bytes (an
// incomplete greeting, or nothing at all); there the client closes itself. In every other row, the
// service must close the connection.
void LifecycleTest::misbehavingClientsCostTheirConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfter");
    QTest::newRow("HTTP instead of SOCKS") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false;
    QTest::newRow("SOCKS4") << QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9) << false;
    QTest::newRow("no methods") << QByteArray("\x05\x00", 2) << false;
    QTest::newRow("greeting cut short, then closed") << QByteArray("\x05\x02\x00", 3) << true;
    QTest::newRow("request with empty name") << QByteArray("\x05\x01\x00\x05\x01\x00\x03\x00\x00\x50", 10) << false;
    QTest::newRow("request with bad address type")
        << QByteArray("\x05\x01\x00\x05\x01\x00\x09\x01\x02\x03\x04\x00\x50", 13) << false;
    QTest::newRow("request with NUL in the name")
        << QByteArray("\x05\x01\x00\x05\x01\x00\x03\x03\x61\x00\x62\x00\x50", 13) << false;
    QTest::newRow("nothing, then closed") << QByteArray() << true;
}

void LifecycleTest::misbehavingClientsCostTheirConnection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    QVERIFY(StartService());
    const std::uint16_t port = service_->Port();
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    RawClient settle; // the start-up probe's connection is gone before counting
    QVERIFY(settle.Connect(port));
    QCOMPARE(settle.SocksConnect(echo.Port()), 0);
    settle.Close();
    QTest::qWait(200);
    // The baseline is taken only after the probe and the settle connections are closed, so that
    // the final count must come back to exactly this number.
    const int descriptors = OpenDescriptors(service_->Pid());

    for (int round = 0; round < 20; ++round) {
        RawClient bad;
        QVERIFY(bad.Connect(port));
        // The result is not checked, because the empty row sends nothing.
        bad.Send(bytes.toStdString());
        if (closeAfter)
            bad.Close();
        else
            QVERIFY2(bad.WaitForClose(), "the service keeps a garbage connection open");
    }
    // A good client is served as before, and nothing was left open.
    RawClient good;
    QVERIFY(good.EchoThrough(port, echo.Port(), "ping"));
    good.Close();
    // Up to 3 s is allowed for the good relay's descriptors to be released.
    QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(service_->Pid()), descriptors, 3000);
    QVERIFY(service_->IsRunning());
}

void LifecycleTest::refusedCommandsAreAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("reply");
    // The expected status codes are SOCKS5's: 7 for a command that is not supported, 8 for an
    // address type that is not supported, and 4 for an unreachable host. The name row is 21 bytes:
    // 4 header bytes, 1 length byte (0x0e = 14), 14 name bytes and 2 port bytes.
    QTest::newRow("BIND") << QByteArray("\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 10) << 7;
    QTest::newRow("UDP ASSOCIATE while UDP redirection is off")
        << QByteArray("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10) << 7;
    QTest::newRow("unknown address type") << QByteArray("\x05\x01\x00\x07\x7f\x00\x00\x01\x00\x50", 10) << 8;
    QTest::newRow("unknown name") << QByteArray("\x05\x01\x00\x03\x0einvalid.invalid\x00\x50", 21) << 4;
}

void LifecycleTest::refusedCommandsAreAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(int, reply);
    // The UDP ASSOCIATE row relies on the second switch being off here.
    block_->SetSwitches(true, false, true);
    QVERIFY(StartService());
    const std::uint16_t port = service_->Port();
    RawClient client;
    QVERIFY(client.Connect(port));
    QVERIFY(client.SocksGreet());
    QVERIFY(client.Send(request.toStdString()));
    // SocksGreet has already used up the method choice, so these 10 bytes are the reply alone, and
    // answer[1] is its status. The 15 s limit leaves room for the lookup of the unknown name.
    const std::string answer = client.Receive(10, 15000);
    QCOMPARE(answer.size(), std::size_t(10));
    QCOMPARE(int(answer[1]), reply);
    QVERIFY(client.WaitForClose());
}

// A program that stops reading while its server keeps sending: the service
// stops reading the server too instead of buffering without bound, and
// serves others meanwhile.
void LifecycleTest::slowReaderIsNotBuffered()
{
    QVERIFY(StartService());
    const std::uint16_t port = service_->Port();
    LoopbackServer http(LoopbackServer::Mode::Http);
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    // A baseline for the memory check below, taken before any download starts.
    const qint64 before = ResidentKilobytes(service_->Pid());

    RawClient sleeper;
    QVERIFY(sleeper.Connect(port));
    QCOMPARE(sleeper.SocksConnect(http.Port()), 0);
    // Asks for a 500 MB body that the client never reads, so only flow control can stop the
    // server.
    QVERIFY(sleeper.Send("GET /bytes/500000000 HTTP/1.1\r\n\r\n"));
    // Once more than 1 MB has gone out, a 1 s pause lets the buffers fill. After that, a further
    // 500 ms must show no new bytes sent.
    QTRY_VERIFY_WITH_TIMEOUT(http.BytesOut() > 1000000, 5000);
    QTest::qWait(1000);
    const std::uint64_t sent = http.BytesOut();
    QTest::qWait(500);
    QCOMPARE(http.BytesOut(), sent); // the server is held back
    // Under 64 MiB sent and under 16 MiB (16 * 1024 kB) of growth in resident memory show that the
    // data is not piling up in the service.
    QVERIFY(sent < 64u * 1024 * 1024);
    QVERIFY2(ResidentKilobytes(service_->Pid()) - before < 16 * 1024,
        qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(ResidentKilobytes(service_->Pid()))));

    RawClient other;
    QVERIFY(other.EchoThrough(port, echo.Port(), "hello"));
}

// TW_TEST_LABEL_SLOW
void LifecycleTest::keepsAThousandConnections()
{
    QVERIFY(StartService());
    const std::uint16_t port = service_->Port();
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    constexpr int kConnections = 1000;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kConnections; ++i) {
        auto c = std::make_unique<RawClient>();
        QVERIFY2(c->Connect(port), qPrintable(QStringLiteral("connection %1").arg(i)));
        QVERIFY(c->Send(std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) + char(echo.Port() >> 8)
            + char(echo.Port() & 0xFF)));
        clients.push_back(std::move(c));
    }
    for (int i = 0; i < kConnections; ++i) {
        // 2 bytes of method choice plus a 10-byte reply; replies[3] is the status, and 0 means
        // success.
        const std::string replies = clients[i]->Receive(12, 20000);
        QVERIFY2(replies.size() == 12 && replies[3] == 0, qPrintable(QStringLiteral("connection %1").arg(i)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(echo.OpenConnections(), kConnections, 10000);
    for (int i = 0; i < kConnections; ++i) {
        // Each connection gets its own word, e.g. "w0" or "w999", so replies crossed between
        // relays would not compare equal.
        const std::string word = "w" + std::to_string(i);
        QVERIFY(clients[i]->Send(word));
        QCOMPARE(clients[i]->Receive(word.size()), word);
    }
    // Destroying the clients closes every connection; the echo server must then see all 1000
    // relays closed.
    clients.clear();
    QTRY_COMPARE_WITH_TIMEOUT(echo.OpenConnections(), 0, 10000);
    QVERIFY(service_->IsRunning());
}

// A program half-closes its connection and its server never answers nor
// closes: the service gives the relay up within a minute, descriptors and all.
// TW_TEST_LABEL_SLOW
void LifecycleTest::idleHalfClosedRelayGivesBackItsDescriptors()
{
    QVERIFY(StartService());
    // A server that never accepts: the kernel completes the connection and
    // holds it, and no byte ever comes back.
    PortHolder silent(true, svctest::FreePort());
    QVERIFY(silent.IsHeld());
    // The baseline is taken before the relay exists, so the comparisons below count only the
    // relay's own descriptors.
    const int idle = OpenDescriptors(service_->Pid());

    RawClient client;
    QVERIFY(client.Connect(service_->Port()));
    QCOMPARE(client.SocksConnect(silent.Port()), 0);
    QVERIFY(client.Send("last words"));
    // Only the sending side is closed: the client can still read and sees the close that the
    // service finally makes.
    QCOMPARE(shutdown(client.Fd(), SHUT_WR), 0);
    // Two more descriptors: the client's connection to the service and the service's connection to
    // the silent server.
    QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(service_->Pid()), idle + 2, 2000);
    // Up to 60 s for the service to give the idle relay up and close the client's connection.
    QVERIFY(client.WaitForClose(60000));
    // Both of the relay's descriptors must be released, bringing the count back to the baseline.
    QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(service_->Pid()), idle, 2000);
}

QTEST_GUILESS_MAIN(LifecycleTest)
#include "test_lifecycle.moc"
