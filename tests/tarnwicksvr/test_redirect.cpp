// tarnwicksvr carrying curl's traffic: through real SOCKS5 and HTTP proxies,
// direct when it should, counted per program in the statistics block.
#include "svcfixtures.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>
#include <thread>

using svctest::BytesUrl;
using svctest::CurlResult;
using svctest::LoopbackServer;
using svctest::ProxyProcess;
using svctest::SocksStandIn;
using svctest::StatReader;
using svctest::WaitFor;

// Registering the type lets ProxyProcess::Kind be used as a QTest data column with addColumn and
// QFETCH.
Q_DECLARE_METATYPE(ProxyProcess::Kind)

class RedirectTest : public svctest::ServiceTestCase {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fetchesThroughProxy_data();
    void fetchesThroughProxy();
    void goesDirect_data();
    void goesDirect();
    void countsTheProgramsBytes();
    void proxyChangeAppliesToNewConnections();
    void disconnectEndsProxiedConnections();
    void proxyVanishingMidRelayEndsOnlyItsConnections();
    void proxyFailureCostsOneConnection_data();
    void proxyFailureCostsOneConnection();
    void hostNamesFollowTheDnsSwitch_data();
    void hostNamesFollowTheDnsSwitch();
    void reachesIPv6Targets_data();
    void reachesIPv6Targets();
    void rulesListSendsDestinationsDirect();
    void relayKeepsBytesAndHalfClose_data();
    void relayKeepsBytesAndHalfClose();
    void rateReadsSteadyForALimitedTransfer();

private:
    // Starts `proxy` and the service, and points the data block at the proxy.
    bool StartWithProxy(ProxyProcess& proxy, ProxyProcess::Kind kind = ProxyProcess::Kind::Socks5);

    // A fresh HTTP server for each test function, created in init and released in cleanup, so its
    // request and byte counts cover one test only.
    std::unique_ptr<LoopbackServer> http_;
};

// QVERIFY inside init fails the current test at once when the HTTP server could not listen.
void RedirectTest::init()
{
    ServiceTestCase::init();
    http_ = std::make_unique<LoopbackServer>(LoopbackServer::Mode::Http);
    QVERIFY(http_->IsListening());
}

void RedirectTest::cleanup()
{
    ServiceTestCase::cleanup();
    // The HTTP server is released only after the base class cleanup has run.
    http_.reset();
}

// The proxy starts first so its port is known when the block is pointed at it; the protocol
// written is always "socks5", whatever the kind. If either start fails, false is returned and the
// block is left alone.
bool RedirectTest::StartWithProxy(ProxyProcess& proxy, ProxyProcess::Kind kind)
{
    if (!proxy.Start(kind) || !StartService())
        return false;
    block_->SetProxy("socks5", "127.0.0.1", proxy.Port());
    return true;
}

// Expands to an unbraced if that skips the test; the message names microsocks for SOCKS5 and
// tinyproxy for every other kind, so the Dante test checks for its own program separately.
#define REQUIRE_PROXY(kind)                                                                                            \
    if (ProxyProcess::ProgramFor(kind).isEmpty())                                                                      \
    QSKIP(kind == ProxyProcess::Kind::Socks5 ? "microsocks is not installed (scripts/setup.sh installs it)"            \
                                             : "tinyproxy is not installed (scripts/setup.sh installs it)")

// Rows vary the protocol's case, the program name's case and the credentials, including a password
// that contains a colon.
void RedirectTest::fetchesThroughProxy_data()
{
    QTest::addColumn<ProxyProcess::Kind>("kind");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("listed");

    QTest::newRow("socks5") << ProxyProcess::Kind::Socks5 << "socks5"
                            << ""
                            << ""
                            << "curl";
    QTest::newRow("socks5 with password") << ProxyProcess::Kind::Socks5 << "socks5"
                                          << "alice"
                                          << "s3cret:x"
                                          << "curl";
    QTest::newRow("SOCKS5 upper case, listed as CURL") << ProxyProcess::Kind::Socks5 << "SOCKS5"
                                                       << ""
                                                       << ""
                                                       << "CURL";
    QTest::newRow("http") << ProxyProcess::Kind::Http << "http"
                          << ""
                          << ""
                          << "curl";
    QTest::newRow("http with password") << ProxyProcess::Kind::Http << "http"
                                        << "bob"
                                        << "Secret42"
                                        << "curl";
}

void RedirectTest::fetchesThroughProxy()
{
    QFETCH(ProxyProcess::Kind, kind);
    QFETCH(QString, protocol);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, listed);
    REQUIRE_PROXY(kind);
    ProxyProcess proxy;
    QVERIFY(proxy.Start(kind, user.toStdString(), password.toStdString()));
    QVERIFY(StartService());

    block_->SetProxy(protocol.toStdString(), "127.0.0.1", proxy.Port(), user.toStdString(), password.toStdString());
    // The listed name sits after an unrelated entry, and false keeps redirect-all off, so curl
    // goes through the proxy only if the list matches it.
    block_->SetPrograms({ "firefox.exe", listed.toStdString() }, false);
    block_->SetConnected(true);

    const CurlResult r = svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 1000));
    QVERIFY2(r.exitCode == 0, qPrintable(r.error + service_->Output()));
    QCOMPARE(r.httpCode, 200);
    QCOMPARE(r.downloaded, qint64(1000));
    // The download alone could have gone direct; this shows the proxy itself opened the connection
    // to the HTTP server.
    QVERIFY2(proxy.SawConnectionTo(http_->Port()), qPrintable(proxy.Log()));
}

// Each row breaks one condition for redirection while keeping the rest: not connected, program
// missing from the list, empty list, TCP switch off.
void RedirectTest::goesDirect_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("redirectTcp");
    QTest::addColumn<bool>("redirectAll");
    QTest::addColumn<QString>("listed");

    QTest::newRow("not connected") << false << true << true << "curl";
    QTest::newRow("program not listed") << true << true << false << "wget";
    QTest::newRow("empty list") << true << true << false << "";
    QTest::newRow("TCP redirection off") << true << false << true << "curl";
}

// Direct traffic reaches the server, leaves the proxy unused and is not
// counted: the statistics list only redirected programs.
void RedirectTest::goesDirect()
{
    QFETCH(bool, connected);
    QFETCH(bool, redirectTcp);
    QFETCH(bool, redirectAll);
    QFETCH(QString, listed);
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(StartWithProxy(proxy));
    // An empty name gives an empty list rather than a list holding an empty string.
    block_->SetPrograms(
        listed.isEmpty() ? std::vector<std::string>() : std::vector<std::string> { listed.toStdString() }, redirectAll);
    // The first switch is TCP redirection and the third DNS redirection, as
    // hostNamesFollowTheDnsSwitch also sets them.
    block_->SetSwitches(redirectTcp, false, true);
    block_->SetConnected(connected);

    const CurlResult r = svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 5000));
    QVERIFY2(r.exitCode == 0, qPrintable(r.error + service_->Output()));
    QCOMPARE(r.downloaded, qint64(5000));
    QCOMPARE(http_->Requests(), 1);
    // The proxy's log must not mention the server's port at all, so no connection to it went
    // through the proxy.
    QVERIFY2(!proxy.Log().contains(QString::number(http_->Port())), qPrintable(proxy.Log()));

    StatReader stats(service_->StatName());
    QVERIFY(stats.IsOpen());
    // Waiting for a publication keeps the checks below from passing merely because nothing has
    // been published yet.
    QTest::qWait(1300); // one publication
    contract::TrafficCounters c {};
    QVERIFY(!stats.Find("curl", c));
    QCOMPARE(stats.Totals().tcpBytesA, 0u);
}

void RedirectTest::countsTheProgramsBytes()
{
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(StartWithProxy(proxy));
    block_->SetPrograms({ "curl" }, false);
    block_->SetConnected(true);

    // Fetched twice, so the server sends two full responses, each larger than the body by its
    // headers, which ResponseSize accounts for.
    const std::size_t body = 300000;
    CurlResult r = svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), body));
    QVERIFY2(r.exitCode == 0, qPrintable(r.error));
    r = svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), body));
    QVERIFY2(r.exitCode == 0, qPrintable(r.error));
    QCOMPARE(http_->BytesOut(), std::uint64_t(2 * LoopbackServer::ResponseSize(body)));

    // Received = everything the server sent, sent = everything it received,
    // both through the proxy; no connection is open any more.
    StatReader stats(service_->StatName());
    QVERIFY(stats.IsOpen());
    contract::TrafficCounters c {};
    const bool settled
        = WaitFor([&] { return stats.Find("curl", c) && c.tcpBytesA == http_->BytesOut() && c.tcpConnects == 0; });
    QVERIFY2(
        settled, qPrintable(QStringLiteral("A=%1 B=%2 open=%3").arg(c.tcpBytesA).arg(c.tcpBytesB).arg(c.tcpConnects)));
    // tcpBytesB must equal everything the server received, that is, both requests.
    QCOMPARE(std::uint64_t(c.tcpBytesB), http_->BytesIn());
    QCOMPARE(c.udpBytesA, 0u);
    QCOMPARE(c.udpBytesB, 0u);
    const contract::TrafficCounters totals = stats.Totals();
    QCOMPARE(totals.tcpBytesA, c.tcpBytesA);
    QCOMPARE(totals.tcpBytesB, c.tcpBytesB);
    // Only curl has an entry, since it is the only program that was redirected.
    QCOMPARE(contract::UsableProgramCount(stats.Block()), std::size_t(1));
}

// The client changes the proxy while staying connected: the next connection
// uses the new one.
void RedirectTest::proxyChangeAppliesToNewConnections()
{
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    REQUIRE_PROXY(ProxyProcess::Kind::Http);
    ProxyProcess socks;
    ProxyProcess http;
    QVERIFY(http.Start(ProxyProcess::Kind::Http));
    QVERIFY(StartWithProxy(socks));
    // An empty list with redirect-all on sends every program through the proxy.
    block_->SetPrograms({}, true);
    block_->SetConnected(true);
    QCOMPARE(svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 10)).exitCode, 0);
    QVERIFY(socks.SawConnectionTo(http_->Port()));

    // The proxy changes while connected stays on; only the next new connection shows which proxy
    // is used.
    block_->SetProxy("http", "127.0.0.1", http.Port());
    QCOMPARE(svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 10)).exitCode, 0);
    QVERIFY2(http.SawConnectionTo(http_->Port()), qPrintable(http.Log()));
}

// Not connected means no proxy: a relay through it ends within a tick or
// two, a direct one is left alone.
void RedirectTest::disconnectEndsProxiedConnections()
{
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(StartWithProxy(proxy));
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    block_->SetPrograms({}, true);

    // The direct client connects before connected is set, so its relay goes direct; the proxied
    // one connects afterwards and goes through the proxy. Swapping this order would route both the
    // same way.
    svctest::RawClient direct;
    QVERIFY(direct.Connect(service_->Port()));
    QCOMPARE(direct.SocksConnect(echo.Port()), 0);
    block_->SetConnected(true);
    svctest::RawClient proxied;
    QVERIFY(proxied.Connect(service_->Port()));
    QCOMPARE(proxied.SocksConnect(echo.Port()), 0);
    QVERIFY(proxy.SawConnectionTo(echo.Port()));

    block_->SetConnected(false);
    // The proxied relay must close within 4 s of disconnecting, while the direct one still echoes
    // afterwards.
    QVERIFY(proxied.WaitForClose(4000));
    QVERIFY(direct.Send("still here"));
    QCOMPARE(direct.Receive(10), std::string("still here"));
}

void RedirectTest::proxyVanishingMidRelayEndsOnlyItsConnections()
{
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(StartWithProxy(proxy));
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    block_->SetPrograms({}, true);
    block_->SetConnected(true);
    svctest::RawClient relayed;
    // Opens a relay through the service to the echo server and checks that "abc" comes back.
    QVERIFY(relayed.EchoThrough(service_->Port(), echo.Port(), "abc"));

    proxy.Stop();
    // Stopping the proxy must end this relay without stopping the service.
    QVERIFY(relayed.WaitForClose());
    QVERIFY(service_->IsRunning());
    block_->SetConnected(false);
    // A direct fetch afterwards shows the service still accepts and relays new connections.
    QCOMPARE(svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 10)).exitCode, 0);
}

void RedirectTest::proxyFailureCostsOneConnection_data()
{
    QTest::addColumn<SocksStandIn::Behaviour>("behaviour");
    QTest::addColumn<QString>("protocol");
    QTest::newRow("nothing listens") << SocksStandIn::Behaviour::NothingListens << "socks5";
    QTest::newRow("proxy closes at once") << SocksStandIn::Behaviour::HangsUp << "socks5";
    QTest::newRow("wrong password") << SocksStandIn::Behaviour::RefusesLogin << "socks5";
    QTest::newRow("unknown protocol") << SocksStandIn::Behaviour::Works << "gopher";
}

// A proxy that cannot be used fails that connection with a SOCKS error,
// sends nothing direct, and leaves the service running.
void RedirectTest::proxyFailureCostsOneConnection()
{
    QFETCH(SocksStandIn::Behaviour, behaviour);
    QFETCH(QString, protocol);
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    QVERIFY(StartService());
    SocksStandIn proxy;
    QVERIFY(proxy.Start(behaviour));
    block_->SetProxy(protocol.toStdString(), "127.0.0.1", proxy.Port(), proxy.User(), proxy.Password());
    block_->SetPrograms({ "curl" }, false);
    block_->SetConnected(true);

    const CurlResult r = svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 100), 15000);
    QVERIFY2(r.exitCode != 0, qPrintable(r.error));
    // Zero requests at the server shows the service did not fall back to a direct connection.
    QCOMPARE(http_->Requests(), 0); // nothing leaked past the proxy
    QVERIFY(service_->IsRunning());

    // Disconnecting afterwards shows the service still relays direct after the failure.
    block_->SetConnected(false);
    const CurlResult direct = svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 100));
    QCOMPARE(direct.exitCode, 0);
    QCOMPARE(direct.downloaded, qint64(100));
}

void RedirectTest::hostNamesFollowTheDnsSwitch_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("dns");
    QTest::addColumn<bool>("nameReachesProxy");
    QTest::newRow("DNS redirection on") << "socks5" << true << true;
    QTest::newRow("DNS redirection off") << "socks5" << false << false;
    // With socks5h the name reaches the proxy even with the DNS switch off.
    QTest::newRow("DNS redirection off, socks5h") << "socks5h" << false << true;
}

// DNS redirection on: the proxy gets the name; off: the service resolves it
// and the proxy gets an address.
void RedirectTest::hostNamesFollowTheDnsSwitch()
{
    QFETCH(QString, protocol);
    QFETCH(bool, dns);
    QFETCH(bool, nameReachesProxy);
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(proxy.Start(ProxyProcess::Kind::Socks5));
    QVERIFY(StartService());
    block_->SetProxy(protocol.toStdString(), "127.0.0.1", proxy.Port());
    block_->SetPrograms({ "curl" }, false);
    block_->SetSwitches(true, false, dns);
    block_->SetConnected(true);

    // The URL uses the name localhost so there is a name for either the service or the proxy to
    // resolve.
    const CurlResult r = svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 10, QStringLiteral("localhost")));
    QVERIFY2(r.exitCode == 0, qPrintable(r.error + proxy.Log()));
    const QString name = QStringLiteral("localhost:%1").arg(http_->Port());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(http_->Port());
    QVERIFY2(proxy.LogContains(nameReachesProxy ? name : address), qPrintable(proxy.Log()));
    // The opposite form must be absent, so the two cases cannot both pass by accident.
    QVERIFY(!proxy.Log().contains(nameReachesProxy ? address : name));
}

void RedirectTest::reachesIPv6Targets_data()
{
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("direct") << false;
    QTest::newRow("through the proxy") << true;
}

void RedirectTest::reachesIPv6Targets()
{
    QFETCH(bool, throughProxy);
    LoopbackServer http6(LoopbackServer::Mode::Http, true);
    if (!http6.IsListening())
        QSKIP("no IPv6 loopback here");
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(StartWithProxy(proxy));
    block_->SetPrograms({}, true);
    // Connected on routes the fetch through the proxy; off sends it direct.
    block_->SetConnected(throughProxy);

    const CurlResult r = svctest::RunCurl(service_->Port(), BytesUrl(http6.Port(), 2048, QStringLiteral("[::1]")));
    QVERIFY2(r.exitCode == 0, qPrintable(r.error + service_->Output()));
    QCOMPARE(r.downloaded, qint64(2048));
    QCOMPARE(http6.Requests(), 1);
    // Expecting a mention, the log is watched for up to 2000 ms; expecting none, 300 ms is enough
    // to confirm its absence.
    QCOMPARE(proxy.LogContains(QStringLiteral(":%1").arg(http6.Port()), throughProxy ? 2000 : 300), throughProxy);
}

// A destination of the rules list goes direct even for a redirected program,
// and the file is read again when it changes.
void RedirectTest::rulesListSendsDestinationsDirect()
{
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(proxy.Start(ProxyProcess::Kind::Socks5));
    QTemporaryDir dir;
    // The file name contains blanks, so the path reaches the service intact only if it is passed
    // as one argument.
    const QString rulesPath = dir.filePath(QStringLiteral("rules with blanks.xml"));
    QFile rules(rulesPath);
    QVERIFY(rules.open(QIODevice::WriteOnly));
    // The rule covers the loopback server, so curl goes direct even though it is listed.
    rules.write("# loopback stays here\ndirect 127.0.0.0/8\n");
    rules.close();
    // Started directly rather than through StartService, to pass the rules file.
    QVERIFY(service_->Start(block_->Name(), 0, rulesPath.toStdString()));
    block_->SetProxy("socks5", "127.0.0.1", proxy.Port());
    block_->SetPrograms({ "curl" }, false);
    block_->SetConnected(true);

    QCOMPARE(svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 10)).exitCode, 0);
    QVERIFY(!proxy.Log().contains(QString::number(http_->Port())));

    QVERIFY(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rules.write("direct 10.0.0.0/8\n");
    rules.close();
    QTest::qWait(1500); // read again within a second
    QCOMPARE(svctest::RunCurl(service_->Port(), BytesUrl(http_->Port(), 10)).exitCode, 0);
    QVERIFY2(proxy.SawConnectionTo(http_->Port()), qPrintable(proxy.Log()));
}

void RedirectTest::relayKeepsBytesAndHalfClose_data()
{
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("direct") << false;
    // danted, since microsocks drops the whole connection at a half-close.
    QTest::newRow("through the proxy") << true;
}

// Megabytes of varied bytes come back from an echo server unchanged, with
// the client's half-close passed on: the echo ends only after the last byte.
void RedirectTest::relayKeepsBytesAndHalfClose()
{
    QFETCH(bool, throughProxy);
    // Checked here because REQUIRE_PROXY's message only names microsocks and tinyproxy.
    if (ProxyProcess::ProgramFor(ProxyProcess::Kind::Dante).isEmpty())
        QSKIP("danted is not installed (scripts/setup.sh installs dante-server)");
    ProxyProcess proxy;
    QVERIFY(StartWithProxy(proxy, ProxyProcess::Kind::Dante));
    block_->SetPrograms({}, true);
    block_->SetConnected(throughProxy);
    LoopbackServer echo(LoopbackServer::Mode::Echo);

    svctest::RawClient client;
    QVERIFY(client.Connect(service_->Port()));
    QCOMPARE(client.SocksConnect(echo.Port()), 0);
    // 3 MiB of bytes from a fixed-seed linear congruential generator, taking bits 24 to 31 of each
    // state, so every run sends the same varied data, zeros included.
    std::string data(3 * 1024 * 1024, '\0');
    std::uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    // Send and receive at once: the relay's buffers are far smaller.
    std::string back;
    // Without a concurrent reader, Send would block once the unread echo had filled the relay's
    // and the socket's buffers.
    std::thread reader([&] { back = client.Receive(data.size(), 30000); });
    QVERIFY(client.Send(data));
    // The half-close comes after the last byte; the echo server sees end of stream only if the
    // relay passes it on, and WaitForClose then shows the echo closed.
    shutdown(client.Fd(), SHUT_WR);
    reader.join();
    QCOMPARE(back.size(), data.size());
    QVERIFY(back == data);
    QVERIFY(client.WaitForClose());
    // The proxy must have seen the echo port exactly when the relay went through it.
    QCOMPARE(proxy.SawConnectionTo(echo.Port()), throughProxy);
}

// A program that reads 1 MB/s in bursts, a fifth of a second's worth every
// 200 ms, from a socket with a small buffer. Once the kernel's buffers have
// filled, the rate the service publishes reads near 1 MB/s every second
// (bounds kept wide for a loaded machine), in bytes, and falls to 0 once the
// transfer has ended.
void RedirectTest::rateReadsSteadyForALimitedTransfer()
{
    REQUIRE_PROXY(ProxyProcess::Kind::Socks5);
    ProxyProcess proxy;
    QVERIFY(StartWithProxy(proxy));
    // The program listed is this test binary itself, since its own connection is the one being
    // measured.
    const std::string self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    block_->SetPrograms({ self }, false);
    block_->SetConnected(true);
    StatReader stats(service_->StatName());
    QVERIFY(stats.IsOpen());

    svctest::RawClient reader;
    QVERIFY(reader.Connect(service_->Port()));
    const int buffer = 128 * 1024;
    // A 128 KiB receive buffer keeps the kernel from absorbing much, so the reading pace sets the
    // transfer rate.
    setsockopt(reader.Fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    QCOMPARE(reader.SocksConnect(http_->Port()), 0);
    // 100,000,000 bytes is far more than the 50 bursts × 200,000 = 10,000,000 bytes read, so the
    // response never ends during the loop.
    QVERIFY(reader.Send("GET /bytes/100000000 HTTP/1.1\r\n\r\n"));

    constexpr double kRate = 1000 * 1000;
    const std::size_t perBurst = static_cast<std::size_t>(kRate / 5);
    QElapsedTimer clock;
    clock.start();
    QStringList seen;
    bool steady = true;
    for (int burst = 1; burst <= 50; ++burst) {
        QVERIFY(reader.Receive(perBurst, 5000).size() == perBurst);
        // Sleeps until burst × 200 ms after the start, keeping bursts on a fixed schedule; burst
        // 10 waits until 2000 ms. When reading ran late, the wait is 0.
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, burst * 200 - clock.elapsed())));
        // Bursts 35, 40, 45 and 50 give four samples, one per second from 7 s to 10 s.
        if (burst > 30 && burst % 5 == 0) { // from the seventh second on
            contract::TrafficCounters c {};
            // The name is looked up by its first 31 characters; a missing entry reads as rate 0
            // and fails the steadiness check.
            const std::uint32_t rate = stats.Find(self.substr(0, 31), c) ? c.tcpRate : 0;
            seen << QString::number(rate);
            // Accepted rates lie between about 333,333 and 3,000,000 bytes per second.
            steady = steady && rate > kRate / 3 && rate < kRate * 3;
        }
    }
    qInfo().noquote() << "published rates, bytes/s:" << seen.join(QLatin1Char(' '));
    QVERIFY2(steady, qPrintable(seen.join(QLatin1Char(' '))));
    reader.Close();
    contract::TrafficCounters c {};
    // After the connection closes the published rate must fall to 0, waiting up to 12000 ms.
    QVERIFY(WaitFor([&] { return stats.Find(self.substr(0, 31), c) && c.tcpRate == 0; }, 12000));
}

QTEST_GUILESS_MAIN(RedirectTest)
#include "test_redirect.moc"
