// tarnwicksvr serves the user it runs as and no one else: another user's
// program is refused before a byte is read and counted nowhere, and no
// flood of connections, another user's or its own user's idle ones, keeps
// its own user from connecting.
#include "svcfixtures.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <vector>

using svctest::BytesUrl;
using svctest::CurlResult;
using svctest::LoopbackServer;
using svctest::ProxyProcess;
using svctest::RawClient;
using svctest::StatReader;
using svctest::WaitFor;

namespace {

#define REQUIRE_OTHER_USER()                                                                                           \
    do {                                                                                                               \
        QString why;                                                                                                   \
        if (!svctest::otheruser::Available(why))                                                                       \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)

} // namespace

class OtherUsersTest : public svctest::ServiceTestCase {
    Q_OBJECT

private slots:
    void otherUsersProgramIsRefused();
    void floodLeavesRoomForTheOwnUser_data();
    void floodLeavesRoomForTheOwnUser();
};

// Another user's curl, pointed at this user's service while it is connected
// to a proxy and redirects everything, gets nowhere: neither the proxy nor
// the target sees it, and the statistics hold nothing. This user's curl,
// right after, goes through and is counted.
void OtherUsersTest::otherUsersProgramIsRefused()
{
    REQUIRE_OTHER_USER();
    if (ProxyProcess::ProgramFor(ProxyProcess::Kind::Socks5).isEmpty())
        QSKIP("microsocks is not installed (scripts/setup.sh installs it)");
    LoopbackServer http(LoopbackServer::Mode::Http);
    QVERIFY(http.IsListening());
    ProxyProcess proxy;
    QVERIFY(proxy.Start(ProxyProcess::Kind::Socks5));
    QVERIFY(service_->Start(block_->Name(), 0));
    block_->SetProxy("socks5", "127.0.0.1", proxy.Port());
    block_->SetPrograms({}, true);
    block_->SetConnected(true);

    const CurlResult foreign
        = svctest::RunCurl(service_->Port(), BytesUrl(http.Port(), 1000), 10000, svctest::otheruser::RunAs());
    QVERIFY2(foreign.exitCode != 0, qPrintable(foreign.error));
    QCOMPARE(foreign.downloaded, 0);
    QCOMPARE(http.Requests(), 0);
    QVERIFY(!proxy.SawConnectionTo(http.Port()));
    QVERIFY(WaitFor([&] {
        return service_->Output().contains(
            QStringLiteral("Refused a connection of user %1").arg(svctest::otheruser::Uid()));
    }));
    StatReader stats(service_->StatName());
    QVERIFY(stats.IsOpen());
    QTest::qWait(1500); // one publication after the refusal
    QCOMPARE(contract::UsableProgramCount(stats.Block()), std::size_t(0));
    QCOMPARE(stats.Totals().tcpBytesA, 0u);

    const CurlResult own = svctest::RunCurl(service_->Port(), BytesUrl(http.Port(), 1000));
    QVERIFY2(own.exitCode == 0, qPrintable(own.error));
    QCOMPARE(own.httpCode, 200);
    QVERIFY(proxy.SawConnectionTo(http.Port()));
    contract::TrafficCounters c {};
    QVERIFY(WaitFor([&] { return stats.Find("curl", c) && c.tcpBytesA == http.BytesOut(); }));
}

void OtherUsersTest::floodLeavesRoomForTheOwnUser_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::newRow("another user's connections") << true;
    QTest::newRow("own idle connections") << false;
}

// The service may open 160 files; 300 connections that never say a word
// are held open against it. This user's next connection still gets its
// SOCKS reply and relays.
void OtherUsersTest::floodLeavesRoomForTheOwnUser()
{
    QFETCH(bool, otherUser);
    if (otherUser)
        REQUIRE_OTHER_USER();
    LoopbackServer echo(LoopbackServer::Mode::Echo);
    QVERIFY(echo.IsListening());
    service_->SetDescriptorLimit(160);
    QVERIFY(service_->Start(block_->Name(), 0));

    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 300; ++i) {
        auto client = std::make_unique<RawClient>();
        QVERIFY(otherUser ? client->ConnectAsOtherUser(service_->Port()) : client->Connect(service_->Port()));
        flood.push_back(std::move(client));
    }
    // Another user's are closed at once; of the own ones, the oldest give
    // way once the descriptors run short.
    QVERIFY(flood.front()->WaitForClose(5000));

    RawClient own;
    QVERIFY(own.EchoThrough(service_->Port(), echo.Port(), "still here"));
    QVERIFY(service_->IsRunning());
}

QTEST_GUILESS_MAIN(OtherUsersTest)
#include "test_otherusers.moc"
