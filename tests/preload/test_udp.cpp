// UDP of selected programs through the module, the service and a proxy
// with a UDP relay (danted): a small C program (sendto, non-blocking,
// connected send) and a Python script get their echoes from a loopback
// echo server with its address as the sender, the proxy's relay in between,
// counted per program; unselected programs, UDP off and an HTTP proxy go
// direct; DNS queries of a selected program go through the proxy while DNS
// redirection is on; with the service gone, datagrams are refused.
#include "modulefixture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using moduletest::ModuleWorld;
using moduletest::Run;
using svctest::UdpEcho;

namespace {

std::uint16_t PortOf(const QString& address)
{
    return static_cast<std::uint16_t>(address.section(QLatin1Char(':'), -1).toUInt());
}

std::string PythonName()
{
    return moduletest::ProgramName(QStringLiteral("/usr/bin/python3"));
}

} // namespace

class UdpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (svctest::ProxyProcess::ProgramFor(svctest::ProxyProcess::Kind::Dante).isEmpty())
            QSKIP("danted is not installed");
        QVERIFY2(world_.Start(svctest::ProxyProcess::Kind::Dante), qPrintable(world_.Failure()));
    }

    void init()
    {
        world_.Block().SetProxy("socks5", "127.0.0.1", world_.Proxy().Port());
        world_.Block().SetSwitches(true, true, false);
        world_.Block().SetPrograms({ "tw_helper_sockets" }, false);
        world_.Block().SetConnected(true);
    }

    void cProgramGetsItsEchoThroughTheProxy_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("sendto") << "sendto";
        QTest::newRow("non-blocking sendto") << "sendto-nonblocking";
        QTest::newRow("connected send") << "connected";
    }

    void cProgramGetsItsEchoThroughTheProxy()
    {
        QFETCH(QString, mode);
        contract::TrafficCounters before {};
        world_.CountedFor("tw_helper_sockets", before, 0);
        UdpEcho echo;
        const Run run = world_.RunUnderModule(
            { helper_, QStringLiteral("udp"), mode, QStringLiteral("127.0.0.1"), QString::number(echo.Port()) });
        const auto seen = moduletest::KeyValues(run.out);
        QVERIFY2(seen.value("received") == QLatin1String("hello-from-c"),
            qPrintable(run.Describe() + world_.Service().Output() + world_.Proxy().Log()));
        QCOMPARE(seen.value("sent"), QStringLiteral("12"));
        QCOMPARE(seen.value("truncated"), QStringLiteral("0"));
        // The program sees the echo server as the sender, and as its peer.
        QCOMPARE(seen.value("sender"), QStringLiteral("127.0.0.1:%1").arg(echo.Port()));
        if (mode == QLatin1String("connected")) {
            QCOMPARE(seen.value("connect"), QStringLiteral("0"));
            QCOMPARE(seen.value("peer"), QStringLiteral("127.0.0.1:%1").arg(echo.Port()));
        }
        QCOMPARE(seen.value("threads"), QStringLiteral("1"));
        QCOMPARE(seen.value("fds_after"), seen.value("fds_before"));
        // The echo server saw the proxy's relay, not the program's socket.
        const std::uint16_t own = PortOf(seen.value("sockname"));
        QVERIFY(own != 0);
        QCOMPARE(echo.SenderPorts().size(), std::size_t(1));
        QVERIFY(echo.SenderPorts().front() != own);
        // Counted for the program: 12 bytes out, 12 back (published once a second).
        contract::TrafficCounters after {};
        QTRY_VERIFY_WITH_TIMEOUT(world_.CountedFor("tw_helper_sockets", after, 0)
                && after.udpBytesB >= before.udpBytesB + 12 && after.udpBytesA >= before.udpBytesA + 12,
            4000);
    }

    // On a socket whose answers come with the module's header, a datagram
    // that came directly reaches the program as it is: its first bytes in
    // a buffer too small for it, marked truncated, with its real sender.
    void directDatagramOnADivertedSocket()
    {
        UdpEcho echo;
        QProcess helper;
        helper.setProcessEnvironment(world_.Environment());
        helper.start(moduletest::BinFile(QStringLiteral("tarnwick-run")),
            { helper_, QStringLiteral("udp"), QStringLiteral("then-direct"), QStringLiteral("127.0.0.1"),
                QString::number(echo.Port()) });
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += helper.readAllStandardOutput()).contains("port="), 10000);
        const auto first = moduletest::KeyValues(out);
        QCOMPARE(first.value("received"), QStringLiteral("hello-from-c"));
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in self {};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
        socklen_t length = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
        sockaddr_in to = self;
        to.sin_port = htons(static_cast<std::uint16_t>(first.value("port").toUInt()));
        QByteArray payload;
        for (int i = 0; i < 100; ++i)
            payload += char('A' + i % 26);
        QCOMPARE(sendto(fd, payload.constData(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(payload.size()));
        QVERIFY(helper.waitForFinished(10000));
        close(fd);
        const auto seen = moduletest::KeyValues(out + helper.readAllStandardOutput());
        QCOMPARE(seen.value("direct_length"), QStringLiteral("64"));
        QCOMPARE(seen.value("direct").toLatin1(), payload.left(64));
        QCOMPARE(seen.value("direct_truncated"), QStringLiteral("1"));
        QCOMPARE(seen.value("direct_sender"), QStringLiteral("127.0.0.1:%1").arg(ntohs(self.sin_port)));
    }

    // One sendmmsg with a datagram the module leaves alone (to this host as
    // 0.0.0.0) before one to a destination it diverts: each goes its own
    // way, whichever comes first; a program not selected sends both direct.
    void batchSendsEachDatagramItsOwnWay_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("selected") << true;
        QTest::newRow("not selected") << false;
    }

    void batchSendsEachDatagramItsOwnWay()
    {
        QFETCH(bool, selected);
        if (!selected)
            world_.Block().SetPrograms({ "curl" }, false);
        UdpEcho echo;
        const Run run = world_.RunUnderModule(
            { helper_, QStringLiteral("udp-batch"), QStringLiteral("127.0.0.1"), QString::number(echo.Port()) });
        const auto seen = moduletest::KeyValues(run.out);
        QVERIFY2(seen.value("sent") == QLatin1String("2"), qPrintable(run.Describe()));
        QCOMPARE(seen.value("lengths"), QStringLiteral("5,6"));
        QStringList echoes { seen.value("received1"), seen.value("received2") };
        echoes.sort();
        QCOMPARE(echoes, QStringList({ QStringLiteral("first"), QStringLiteral("second") }));
        // Sent from the program's own socket, or by the proxy's relay.
        const std::uint16_t own = PortOf(seen.value("sockname"));
        QVERIFY(own != 0);
        const std::vector<std::uint16_t> senders = echo.SenderPorts();
        QCOMPARE(senders.size(), std::size_t(2));
        QCOMPARE(int(std::count(senders.begin(), senders.end(), own)), selected ? 1 : 2);
    }

    void pythonScriptGetsItsEchoThroughTheProxy()
    {
        world_.Block().SetPrograms({ PythonName() }, false);
        UdpEcho echo;
        const Run run = world_.RunUnderModule({ QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
            QStringLiteral("import socket, sys\n"
                           "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                           "s.settimeout(5)\n"
                           "s.sendto(b'from-python', ('127.0.0.1', int(sys.argv[1])))\n"
                           "data, sender = s.recvfrom(100)\n"
                           "print(data.decode(), sender[0], sender[1], s.getsockname()[1])\n"),
            QString::number(echo.Port()) });
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        const QStringList words = QString::fromLatin1(run.out).trimmed().split(QLatin1Char(' '));
        QCOMPARE(words.size(), 4);
        QCOMPARE(words[0], QStringLiteral("from-python"));
        QCOMPARE(words[1], QStringLiteral("127.0.0.1"));
        QCOMPARE(words[2].toUInt(), uint(echo.Port()));
        QCOMPARE(echo.SenderPorts().size(), std::size_t(1));
        QVERIFY(echo.SenderPorts().front() != words[3].toUInt());
        contract::TrafficCounters counters {};
        QVERIFY(world_.CountedFor(PythonName(), counters));
        QVERIFY(counters.udpBytesB >= 11 && counters.udpBytesA >= 11);
    }

    void othersGoDirect_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("not selected") << "not selected";
        QTest::newRow("UDP redirection off") << "udp off";
        QTest::newRow("an HTTP proxy relays no datagrams") << "http";
    }

    void othersGoDirect()
    {
        QFETCH(QString, why);
        if (why == QLatin1String("not selected"))
            world_.Block().SetPrograms({ "curl" }, false);
        else if (why == QLatin1String("udp off"))
            world_.Block().SetSwitches(true, false, false);
        else
            world_.Block().SetProxy("http", "127.0.0.1", world_.Proxy().Port());
        contract::TrafficCounters before {};
        world_.CountedFor("tw_helper_sockets", before, 0);
        UdpEcho echo;
        const Run run = world_.RunUnderModule({ helper_, QStringLiteral("udp"), QStringLiteral("sendto"),
            QStringLiteral("127.0.0.1"), QString::number(echo.Port()) });
        const auto seen = moduletest::KeyValues(run.out);
        QVERIFY2(seen.value("received") == QLatin1String("hello-from-c"), qPrintable(run.Describe()));
        QCOMPARE(echo.SenderPorts(), std::vector<std::uint16_t> { PortOf(seen.value("sockname")) });
        QTest::qWait(1200);
        contract::TrafficCounters after {};
        world_.CountedFor("tw_helper_sockets", after, 0);
        QCOMPARE(after.udpBytesB, before.udpBytesB);
    }

    // The association lives as long as the program's socket: open while a
    // script holds its socket, gone soon after.
    void associationLivesWithTheSocket()
    {
        world_.Block().SetPrograms({ PythonName() }, false);
        UdpEcho echo;
        QProcess script;
        script.setProcessEnvironment(world_.Environment());
        script.start(moduletest::BinFile(QStringLiteral("tarnwick-run")),
            { QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                QStringLiteral("import socket, sys, time\n"
                               "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                               "s.settimeout(5)\n"
                               "s.sendto(b'hold', ('127.0.0.1', int(sys.argv[1])))\n"
                               "s.recvfrom(100)\n"
                               "print('got it', flush=True)\n"
                               "sys.stdin.readline()\n"
                               "s.close()\n"
                               "time.sleep(30)\n"),
                QString::number(echo.Port()) });
        QVERIFY(script.waitForReadyRead(10000));
        QCOMPARE(script.readAllStandardOutput().trimmed(), QByteArray("got it"));
        contract::TrafficCounters counters {};
        QTRY_VERIFY_WITH_TIMEOUT(world_.CountedFor(PythonName(), counters, 0) && counters.udpConnects == 1, 4000);
        // The socket closes while the process lives on.
        script.write("\n");
        QTRY_VERIFY_WITH_TIMEOUT(world_.CountedFor(PythonName(), counters, 0) && counters.udpConnects == 0, 5000);
        script.kill();
        script.waitForFinished(5000);
    }

    // A DNS query a selected program sends itself to port 53 goes through the
    // proxy's relay while DNS redirection is on, even with UDP redirection
    // off: dig makes its own system calls to send and receive, on a socket
    // the module connected to the service.
    void dnsQueriesGoThroughTheProxy()
    {
        UdpEcho dns("127.0.0.153", 53);
        if (!dns.IsBound())
            QSKIP("port 53 cannot be had here (it needs root)");
        const QString dig = QStandardPaths::findExecutable(QStringLiteral("dig"));
        if (dig.isEmpty())
            QSKIP("dig is not installed");
        world_.Block().SetPrograms({ "dig" }, false);
        world_.Block().SetSwitches(true, false, true);
        const QStringList query { dig, QStringLiteral("@127.0.0.153"), QStringLiteral("+tries=1"),
            QStringLiteral("+time=2"), QStringLiteral("+notcp"), QStringLiteral("site.tarnwick-test") };
        const Run run = world_.RunUnderModule(query);
        // The query reached the server, through the proxy: danted relayed it.
        QVERIFY2(dns.Datagrams() >= 1, qPrintable(run.Describe() + world_.Service().Output()));
        QVERIFY2(world_.Proxy().LogContains(QStringLiteral("127.0.0.153.53")), qPrintable(world_.Proxy().Log()));
        // And its echo came back to dig (no answer dig likes, but one).
        QVERIFY2(!run.out.contains("timed out"), qPrintable(run.Describe()));

        // DNS redirection off too: the query goes as it is, not through the proxy.
        world_.Block().SetSwitches(true, false, false);
        const int relayedBefore = world_.Proxy().Log().count(QStringLiteral("127.0.0.153.53"));
        world_.RunUnderModule(query);
        QVERIFY(dns.Datagrams() >= 2);
        QCOMPARE(world_.Proxy().Log().count(QStringLiteral("127.0.0.153.53")), relayedBefore);
    }

    // Last: it ends the service.
    void serviceGoneMeansRefused()
    {
        UdpEcho echo;
        QVERIFY(::kill(static_cast<pid_t>(world_.Service().Pid()), SIGKILL) == 0);
        QVERIFY(world_.Service().WaitForExit(5000));
        for (const QString mode : { "sendto", "connected" }) {
            const Run run = world_.RunUnderModule(
                { helper_, QStringLiteral("udp"), mode, QStringLiteral("127.0.0.1"), QString::number(echo.Port()) });
            const auto seen = moduletest::KeyValues(run.out);
            QCOMPARE(seen.value("sent"), QStringLiteral("-1"));
            if (mode == QLatin1String("connected")) {
                QCOMPARE(seen.value("connect"), QStringLiteral("-1"));
                QCOMPARE(seen.value("errno"), QStringLiteral("ECONNREFUSED"));
            } else {
                QCOMPARE(seen.value("send_errno"), QStringLiteral("ECONNREFUSED"));
            }
        }
        QCOMPARE(echo.Datagrams(), 0);
    }

private:
    ModuleWorld world_;
    const QString helper_ = moduletest::BinFile(QStringLiteral("tw_helper_sockets"));
};

QTEST_GUILESS_MAIN(UdpTest)
#include "test_udp.moc"
