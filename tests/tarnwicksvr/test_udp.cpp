// UDP ASSOCIATE through tarnwicksvr: datagrams relayed direct, or through a
// SOCKS5 proxy that carries UDP (danted) and counted for the program; the
// association ends with its control connection.
#include "svcfixtures.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using svctest::ProxyProcess;
using svctest::RawClient;
using svctest::StatReader;
using svctest::UdpEcho;

namespace {

// A SOCKS5 UDP client: the control connection and its datagram socket.
class UdpClient {
public:
    // `fd`: a datagram socket to use (another user's, say); else a new one.
    explicit UdpClient(int fd = -1)
    {
        // The destructor closes fd_ whichever way it was obtained, so a socket passed in becomes
        // owned by this client and must not be closed elsewhere.
        fd_ = fd >= 0 ? fd : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The local port kept here is the one Associate names to the service when nameOurPort is
        // set.
        port_ = svctest::BindToLoopback(fd_);
    }
    ~UdpClient() { close(fd_); }

    // The reply code of the UDP ASSOCIATE; on success the relay's port is kept.
    int Associate(std::uint16_t servicePort, bool nameOurPort)
    {
        // Failure to connect or greet gives -1, which no reply code can equal because codes are
        // read as unsigned bytes (0 to 255).
        if (!control_.Connect(servicePort) || !control_.SocksGreet())
            return -1;
        // Without nameOurPort the request carries an all-zero address and port, so the service has
        // to learn the client's datagram endpoint from traffic instead.
        const std::uint16_t port = nameOurPort ? port_ : 0;
        std::string request("\x05\x03\x00\x01\x7f\x00\x00\x01", 8);
        if (!nameOurPort)
            request = std::string("\x05\x03\x00\x01\x00\x00\x00\x00", 8);
        // The port goes out high byte first, e.g. 40000 (0x9C40) is sent as 0x9C then 0x40.
        request += char(port >> 8);
        request += char(port & 0xFF);
        if (!control_.Send(request))
            return -1;
        const std::string reply = control_.Receive(10);
        // Anything but a full 10-byte reply counts as failure, even if a reply code could have
        // been read from it.
        if (reply.size() != 10)
            return -1;
        // The relay port is taken big-endian from the last two reply bytes; it is stored even when
        // the reply code is not 0.
        relayPort_ = static_cast<std::uint16_t>(
            (static_cast<unsigned char>(reply[8]) << 8) | static_cast<unsigned char>(reply[9]));
        // Byte 1 is the reply code; the tests treat 0 as an accepted association.
        return static_cast<unsigned char>(reply[1]);
    }

    std::uint16_t RelayPort() const { return relayPort_; }
    // Sends to a relay without an association of its own.
    void UseRelay(std::uint16_t port) { relayPort_ = port; }

    void SendTo(std::uint16_t targetPort, const std::string& payload)
    {
        // A 10-byte header with the target port in bytes 8 and 9 precedes the payload, matching
        // what Receive parses on the way back.
        std::string datagram("\x00\x00\x00\x01\x7f\x00\x00\x01", 8);
        datagram += char(targetPort >> 8);
        datagram += char(targetPort & 0xFF);
        datagram += payload;
        sockaddr_in relay {};
        relay.sin_family = AF_INET;
        relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // relayPort_ is 0 until Associate or UseRelay sets it.
        relay.sin_port = htons(relayPort_);
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
    }

    // The payload of the next datagram and the source port its header names.
    bool Receive(std::string& payload, std::uint16_t& sourcePort, int timeoutMs = 3000)
    {
        pollfd p { fd_, POLLIN, 0 };
        // A timeout and a poll error both give false, which tests use to show that nothing was
        // relayed.
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // Only headers whose address-type byte is 1 are accepted, which fixes the header at 10
        // bytes; shorter datagrams are rejected too.
        if (n < 10 || buffer[3] != 1)
            return false;
        sourcePort = static_cast<std::uint16_t>(
            (static_cast<unsigned char>(buffer[8]) << 8) | static_cast<unsigned char>(buffer[9]));
        payload.assign(buffer + 10, static_cast<std::size_t>(n) - 10);
        return true;
    }

    // Closing the control connection is how a test ends the association.
    void CloseControl() { control_.Close(); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t relayPort_ = 0;
    RawClient control_;
};

} // namespace

class UdpTest : public svctest::ServiceTestCase {
    Q_OBJECT

private slots:
    void relaysDirect_data();
    void relaysDirect();
    void associationEndsWithItsControlConnection();
    void anotherUsersDatagramCannotTakeAnAssociation();
    void relaysThroughSocksProxyAndCounts();
    void httpProxyCarriesNoUdp();

private:
    // The service with every redirection switched on, and a UDP echo server.
    bool StartWithEcho();

    // Created anew by each StartWithEcho, so every test counts only its own echoed datagrams.
    std::unique_ptr<UdpEcho> echo_;
};

bool UdpTest::StartWithEcho()
{
    block_->SetSwitches(true, true, true);
    echo_ = std::make_unique<UdpEcho>();
    // The echo server exists before the service starts; the result is true only if the service
    // started and the echo socket is bound.
    return StartService() && echo_->IsBound();
}

void UdpTest::relaysDirect_data()
{
    QTest::addColumn<bool>("nameOurPort");
    QTest::newRow("client names its port") << true;
    QTest::newRow("client sends zeros") << false;
}

void UdpTest::relaysDirect()
{
    QFETCH(bool, nameOurPort);
    QVERIFY(StartWithEcho());
    const std::uint16_t port = service_->Port();
    UdpEcho& echo = *echo_;

    UdpClient client;
    QCOMPARE(client.Associate(port, nameOurPort), 0);
    // Every association shares the service's one UDP port rather than getting a port of its own.
    QCOMPARE(client.RelayPort(), port); // the service's own UDP port
    for (int i = 0; i < 5; ++i) {
        const std::string payload = "datagram " + std::to_string(i);
        client.SendTo(echo.Port(), payload);
        std::string answer;
        std::uint16_t source = 0;
        QVERIFY(client.Receive(answer, source));
        QCOMPARE(answer, payload);
        QCOMPARE(source, echo.Port());
    }
    // A stranger's datagram to the service port is not relayed.
    UdpClient stranger;
    stranger.UseRelay(port);
    stranger.SendTo(echo.Port(), "x");
    QTest::qWait(300);
    // Still 5: the stranger's datagram reached the service port but was not passed on to the echo
    // server.
    QCOMPARE(echo.Datagrams(), 5);
}

void UdpTest::associationEndsWithItsControlConnection()
{
    QVERIFY(StartWithEcho());
    UdpEcho& echo = *echo_;
    UdpClient client;
    QCOMPARE(client.Associate(service_->Port(), true), 0);
    client.SendTo(echo.Port(), "one");
    std::string answer;
    std::uint16_t source = 0;
    QVERIFY(client.Receive(answer, source));

    client.CloseControl();
    // The wait lets the service notice the closed control connection before the next datagram is
    // sent.
    QTest::qWait(300);
    client.SendTo(echo.Port(), "two");
    QVERIFY(!client.Receive(answer, source, 500));
    QCOMPARE(echo.Datagrams(), 1);
    // Ending an association must not stop the service itself.
    QVERIFY(service_->IsRunning());
}

// An association whose client sent zeros is taken by the first datagram
// that arrives; another user's datagram, however quick, is not it.
void UdpTest::anotherUsersDatagramCannotTakeAnAssociation()
{
    QString why;
    if (!svctest::otheruser::Available(why))
        QSKIP(qPrintable(why));
    QVERIFY(StartWithEcho());
    UdpEcho& echo = *echo_;
    UdpClient client;
    QCOMPARE(client.Associate(service_->Port(), false), 0);

    // The intruder's socket belongs to another user, so its datagrams come from a different owner
    // than the client's.
    UdpClient intruder(svctest::otheruser::Socket(SOCK_DGRAM));
    intruder.UseRelay(client.RelayPort());
    intruder.SendTo(echo.Port(), "intruder");
    QTest::qWait(300);
    // The association is still unclaimed here, yet the first datagram to arrive does not claim it.
    QCOMPARE(echo.Datagrams(), 0);

    client.SendTo(echo.Port(), "mine");
    std::string answer;
    std::uint16_t source = 0;
    QVERIFY(client.Receive(answer, source));
    QCOMPARE(answer, std::string("mine"));
    QVERIFY(!intruder.Receive(answer, source, 300));
    QCOMPARE(echo.Datagrams(), 1);
}

void UdpTest::relaysThroughSocksProxyAndCounts()
{
    if (ProxyProcess::ProgramFor(ProxyProcess::Kind::Dante).isEmpty())
        QSKIP("danted is not installed (scripts/setup.sh installs dante-server)");
    ProxyProcess dante;
    QVERIFY(dante.Start(ProxyProcess::Kind::Dante));
    block_->SetProxy("socks5", "127.0.0.1", dante.Port());
    // This test program is the one whose traffic is redirected.
    const std::string self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    block_->SetPrograms({ self }, false);
    block_->SetConnected(true);
    QVERIFY(StartWithEcho());
    const std::uint16_t port = service_->Port();
    UdpEcho& echo = *echo_;

    UdpClient client;
    QCOMPARE(client.Associate(port, true), 0);
    std::size_t sent = 0;
    for (int i = 0; i < 4; ++i) {
        // Sizes 100 to 103 with distinct letters, so sent ends at 406 and any mix-up between
        // datagrams shows.
        const std::string payload(100 + i, char('a' + i));
        client.SendTo(echo.Port(), payload);
        sent += payload.size();
        std::string answer;
        std::uint16_t source = 0;
        QVERIFY2(client.Receive(answer, source), qPrintable(dante.Log() + service_->Output()));
        QCOMPARE(answer, payload);
        QCOMPARE(source, echo.Port());
    }
    QVERIFY2(dante.Log().contains(QStringLiteral("udpassociate")), qPrintable(dante.Log()));

    StatReader stats(service_->StatName());
    contract::TrafficCounters c {};
    // The name is cut to 31 characters as the stat block stores it; the retry waits for the
    // periodic publication.
    QTRY_VERIFY_WITH_TIMEOUT(stats.Find(self.substr(0, 31), c) && c.udpBytesA == sent && c.udpConnects == 1, 4000);
    // The echo returns every byte, so the other direction counts the same 406.
    QCOMPARE(std::size_t(c.udpBytesB), sent);
    client.CloseControl();
    // The open-association count falls back to 0 once the control connection closes.
    QTRY_VERIFY_WITH_TIMEOUT(stats.Find(self.substr(0, 31), c) && c.udpConnects == 0, 4000);
}

void UdpTest::httpProxyCarriesNoUdp()
{
    block_->SetProxy("http", "127.0.0.1", svctest::FreePort());
    block_->SetPrograms({}, true);
    block_->SetConnected(true);
    QVERIFY(StartWithEcho());
    UdpClient client;
    // The association is refused with reply code 7 instead of 0, because an HTTP proxy cannot
    // carry datagrams.
    QCOMPARE(client.Associate(service_->Port(), true), 7);
}

QTEST_GUILESS_MAIN(UdpTest)
#include "test_udp.moc"
