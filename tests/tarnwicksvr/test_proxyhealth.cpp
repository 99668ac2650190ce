// The service's word on the proxy in use: which connects through it count
// as failed or worked, that the counts start afresh for another proxy, and
// that they reach the statistics block's tail. And letting go of the dead:
// upstream sockets carry keep-alive and the unacknowledged-data limit, and
// a connection given up is reset rather than ended politely.
#include "keepalive.h"
#include "proxyhealth.h"
#include "svcfixtures.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using svctest::DataBlock;
using svctest::LoopbackServer;
using svctest::ProxyProcess;
using svctest::ServiceProcess;
using svctest::SocksStandIn;
using svctest::StatReader;

namespace {

// Returns the option's integer value, or -1 when getsockopt fails, so a failed read can never
// match the values the tests expect.
int IntOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// A connected pair of loopback TCP sockets.
struct TcpPair {
    // Both ends stay -1 if any setup step fails, which is why each test checks server >= 0 before
    // using the pair.
    int client = -1;
    int server = -1;
    TcpPair()
    {
        // The address keeps port 0 from its value-initialisation, so bind lets the kernel choose a
        // free loopback port; getsockname then writes that port back into address for the connect
        // below.
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        client = socket(AF_INET, SOCK_STREAM, 0);
        // A blocking connect to a listening loopback socket completes from the listen backlog, so
        // accept can run afterwards on the same thread.
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            server = accept(listener, nullptr, nullptr);
        // Once accept has run the listener is no longer needed; the connected pair does not depend
        // on it.
        close(listener);
    }
    // Closes only the ends still open; a test that closes an end itself sets it to -1 first so the
    // destructor does not close it again.
    ~TcpPair()
    {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
};

// Builds the loopback URL for a fixed 100-byte path on the given port.
QString BytesUrl(std::uint16_t port)
{
    return QStringLiteral("http://127.0.0.1:%1/bytes/100").arg(port);
}

} // namespace

class ProxyHealthTest : public QObject {
    Q_OBJECT

private slots:
    // Note counts only when both host and port match the proxy last passed to Follow, and nothing
    // counts before the first Follow.
    void countsFollowTheProxyInUse()
    {
        svc::ProxyHealthCounter counter;
        counter.Note("10.0.0.1", 1080, false); // nothing followed yet
        QCOMPARE(counter.Failed(), 0u);

        counter.Follow("10.0.0.1", 1080);
        for (int i = 0; i < 3; ++i)
            counter.Note("10.0.0.1", 1080, false);
        counter.Note("10.0.0.1", 1081, false); // another port: a proxy of before
        counter.Note("10.0.0.2", 1080, false);
        QCOMPARE(counter.Failed(), 3u);
        QCOMPARE(counter.FailedInARow(), 3u);
        counter.Note("10.0.0.1", 1080, true);
        QCOMPARE(counter.FailedInARow(), 0u);
        // A success clears the run of failures but leaves the failure total at 3.
        QCOMPARE(counter.Failed(), 3u);
        QCOMPARE(counter.Worked(), 1u);
        counter.Note("10.0.0.1", 1080, false);
        QCOMPARE(counter.FailedInARow(), 1u);

        counter.Follow("10.0.0.1", 1080); // the same: nothing starts afresh
        // Still 4: the three earlier failures plus the one after the success, because following
        // the same proxy again keeps the counts.
        QCOMPARE(counter.Failed(), 4u);
        // A different host resets all three counters to zero.
        counter.Follow("10.0.0.2", 1080);
        QCOMPARE(counter.Failed(), 0u);
        QCOMPARE(counter.FailedInARow(), 0u);
        QCOMPARE(counter.Worked(), 0u);
    }

    void publishedOnlyWhereTheBlockHasATail()
    {
        svc::ProxyHealthCounter counter;
        const std::string longHost(80, 'h');
        counter.Follow(longHost, 3128);
        // Fail, work, fail: 2 failures, a run of 1 (only the last failure follows the success) and
        // 1 success, as checked below.
        counter.Note(longHost, 3128, false);
        counter.Note(longHost, 3128, true);
        counter.Note(longHost, 3128, false);

        // Filling with 0xEE makes any byte written by the short-size Publish show up as a change.
        std::vector<unsigned char> block(contract::kStatBlockFullSize, 0xEE);
        counter.Publish(block.data(), contract::kStatBlockSize); // an older, shorter block
        QVERIFY(std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0xEE; }));

        std::fill(block.begin(), block.end(), 0);
        counter.Publish(block.data(), block.size());
        // The sequence starts at 0 and each Publish makes it odd while writing and even when done,
        // so two publishes leave it at 4.
        counter.Publish(block.data(), block.size());
        contract::ProxyHealth health {};
        // ProxyHealthOf finds the tail inside the full-size block, and LoadProxyHealth copies it
        // out; the load succeeds here because no write is in progress.
        QVERIFY(contract::LoadProxyHealth(*contract::ProxyHealthOf(block.data(), block.size()), health));
        QCOMPARE(health.sequence, 4u); // two writes, each odd then even
        QCOMPARE(std::string(health.proxyHost), std::string(55, 'h')); // cut, terminated
        QCOMPARE(health.proxyPort, quint16(3128));
        QCOMPARE(health.failedConnects, 2u);
        QCOMPARE(health.failedInARow, 1u);
        QCOMPARE(health.workedConnects, 1u);
        // Nothing before the tail was touched.
        QVERIFY(std::all_of(
            block.begin(), block.begin() + contract::kProxyHealthOffset, [](unsigned char b) { return b == 0; }));
    }

    void aReaderWaitsOutAWrite()
    {
        contract::ProxyHealth shared {};
        shared.sequence = 7; // the service is writing
        contract::ProxyHealth copy {};
        // An odd sequence means a write is under way, so the load refuses rather than hand back a
        // half-written copy.
        QVERIFY(!contract::LoadProxyHealth(shared, copy));
        shared.sequence = 8;
        std::memset(shared.proxyHost, 'x', sizeof shared.proxyHost); // no terminator in the field
        QVERIFY(contract::LoadProxyHealth(shared, copy));
        // Even from a host field with no terminator, the copy comes out terminated one character
        // short of the field size.
        QCOMPARE(std::strlen(copy.proxyHost), contract::kProxyHealthHostSize - 1);
    }

    void upstreamSocketsWatchForADeadPeer()
    {
        TcpPair pair;
        QVERIFY(pair.server >= 0);
        // The options are checked on the socket passed in; the other end of the pair is not
        // touched.
        svc::WatchForDeadPeer(pair.client);
        QCOMPARE(IntOption(pair.client, SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(IntOption(pair.client, IPPROTO_TCP, TCP_KEEPIDLE), 15);
        QCOMPARE(IntOption(pair.client, IPPROTO_TCP, TCP_KEEPINTVL), 10);
        QCOMPARE(IntOption(pair.client, IPPROTO_TCP, TCP_KEEPCNT), 3);
        // TCP_USER_TIMEOUT is in milliseconds: 45000 ms is the 45 s bound.
        QCOMPARE(IntOption(pair.client, IPPROTO_TCP, TCP_USER_TIMEOUT), 45000);
        // Idle plus every probe unanswered, and unacknowledged data: the
        // same bound of 45 s.
        QCOMPARE(svc::kKeepAliveIdleS + svc::kKeepAliveProbes * svc::kKeepAliveIntervalS, 45);
    }

    void aConnectionGivenUpIsReset()
    {
        TcpPair pair;
        QVERIFY(pair.server >= 0);
        // After ResetOnClose, closing this end makes the peer's recv fail with ECONNRESET instead
        // of returning 0 for an orderly end.
        svc::ResetOnClose(pair.server);
        close(pair.server);
        // Marked closed so the TcpPair destructor does not close the descriptor a second time.
        pair.server = -1;
        char byte;
        QCOMPARE(recv(pair.client, &byte, 1, 0), ssize_t(-1));
        // errno is read straight after the failing recv, before any other call can change it.
        QCOMPARE(errno, ECONNRESET);
    }

    // The real service, a program fetching through it, and the proxy in
    // one way or another.
    void connectsThroughTheProxyAreCounted_data()
    {
        QTest::addColumn<SocksStandIn::Behaviour>("behaviour");
        QTest::addColumn<bool>("destinationUp");
        QTest::addColumn<bool>("worked");
        QTest::newRow("nothing listens") << SocksStandIn::Behaviour::NothingListens << true << false;
        QTest::newRow("it hangs up at once") << SocksStandIn::Behaviour::HangsUp << true << false;
        QTest::newRow("it refuses the login") << SocksStandIn::Behaviour::RefusesLogin << true << false;
        QTest::newRow("it works") << SocksStandIn::Behaviour::Works << true << true;
        // The proxy accepts and connects, but nothing listens at the destination; the row still
        // expects the connect to count as worked, so the counts judge the proxy and not the
        // destination.
        QTest::newRow("it cannot reach the destination") << SocksStandIn::Behaviour::Works << false << true;
    }

    void connectsThroughTheProxyAreCounted()
    {
        QFETCH(SocksStandIn::Behaviour, behaviour);
        QFETCH(bool, destinationUp);
        QFETCH(bool, worked);
        if (ProxyProcess::ProgramFor(ProxyProcess::Kind::Socks5).isEmpty())
            QSKIP("microsocks is not installed (scripts/setup.sh installs it)");
        DataBlock block(svctest::UniqueName("data"));
        QVERIFY(block.IsOpen());
        ServiceProcess service;
        QVERIFY2(service.Start(block.Name(), 0), qPrintable(service.Output()));
        StatReader stats(service.StatName());
        QVERIFY(stats.IsOpen());
        LoopbackServer http(LoopbackServer::Mode::Http);
        // Either the HTTP server's port or a free port nobody listens on, for the row whose
        // destination is down.
        const std::uint16_t destination = destinationUp ? http.Port() : svctest::FreePort();
        SocksStandIn socks;
        QVERIFY(socks.Start(behaviour));
        const std::uint16_t port = socks.Port();
        block.SetProxy("socks5", "127.0.0.1", port, socks.User(), socks.Password());
        block.SetPrograms({ "curl" }, false);
        block.SetConnected(true);

        contract::ProxyHealth health {};
        QTRY_VERIFY(stats.ProxyHealth(health) && health.proxyPort == port); // the service follows the proxy
        QCOMPARE(std::string(health.proxyHost), std::string("127.0.0.1"));
        // Curl's own results are ignored, since most rows expect failure; each attempt is bounded
        // by the 15000 timeout.
        for (int i = 0; i < 3; ++i)
            svctest::RunCurl(service.Port(), BytesUrl(destination), 15000);
        // Waits until all three attempts are counted; then all three must land on one side, failed
        // or worked.
        QTRY_VERIFY(stats.ProxyHealth(health) && health.failedConnects + health.workedConnects == 3);
        QCOMPARE(health.failedConnects, worked ? 0u : 3u);
        QCOMPARE(health.failedInARow, worked ? 0u : 3u);
        QCOMPARE(health.workedConnects, worked ? 3u : 0u);

        // Another proxy: the counts begin again.
        block.SetProxy("socks5", "127.0.0.1", svctest::FreePort());
        // The new proxy is a free port with no listener; once the service publishes that port, its
        // counts must start from zero.
        QTRY_VERIFY(stats.ProxyHealth(health) && health.proxyPort != port);
        QCOMPARE(health.failedConnects + health.workedConnects, 0u);
    }
};

QTEST_GUILESS_MAIN(ProxyHealthTest)
#include "test_proxyhealth.moc"
