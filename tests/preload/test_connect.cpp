// connect() as a program sees it under the module, from a small C program:
// a non-blocking connect returns EINPROGRESS at once even while the proxy
// does not answer, the socket's flags stay the program's, the process keeps
// one thread and no extra descriptor; a destination the proxy cannot reach
// resets the connection; with the service gone, a selected program's
// connect is refused, never sent direct.
#include "modulefixture.h"

#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using moduletest::ModuleWorld;
using moduletest::Run;
using svctest::LoopbackServer;

namespace {

// A proxy that takes connections (the kernel does) and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = svctest::BindToLoopback(fd_);
        listen(fd_, 16);
    }
    ~SilentServer() { close(fd_); }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::uint16_t ClosedPort()
{
    // Bound and closed again: nothing listens there now.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t port = svctest::BindToLoopback(fd);
    close(fd);
    return port;
}

} // namespace

class ConnectTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(world_.Start(), qPrintable(world_.Failure()));
        world_.Block().SetPrograms({ "tw_helper_sockets" }, false);
    }

    void nonBlockingConnectNeverWaitsForTheProxy()
    {
        SilentServer slowProxy;
        world_.Block().SetProxy("socks5", "127.0.0.1", slowProxy.Port());
        LoopbackServer web(LoopbackServer::Mode::Http);
        const Run run = world_.RunUnderModule({ helper_, QStringLiteral("connect-nonblocking"),
            QStringLiteral("127.0.0.1"), QString::number(web.Port()) });
        world_.Block().SetProxy("socks5", "127.0.0.1", world_.Proxy().Port());
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        const auto seen = moduletest::KeyValues(run.out);
        QCOMPARE(seen.value("connect"), QStringLiteral("-1"));
        QCOMPARE(seen.value("errno"), QStringLiteral("EINPROGRESS"));
        QVERIFY2(seen.value("ms").toInt() < 50, qPrintable(run.Describe()));
        QCOMPARE(seen.value("nonblocking"), QStringLiteral("1"));
        QCOMPARE(seen.value("writable"), QStringLiteral("1"));
        QCOMPARE(seen.value("so_error"), QStringLiteral("0"));
        QCOMPARE(seen.value("threads"), QStringLiteral("1"));
        QCOMPARE(seen.value("fds_after"), seen.value("fds_before"));
        // It was diverted: the web server never saw it.
        QCOMPARE(web.Requests(), 0);
    }

    void blockingConnectStaysBlocking()
    {
        LoopbackServer web(LoopbackServer::Mode::Http);
        const Run run = world_.RunUnderModule(
            { helper_, QStringLiteral("connect-blocking"), QStringLiteral("127.0.0.1"), QString::number(web.Port()) });
        const auto seen = moduletest::KeyValues(run.out);
        QVERIFY2(seen.value("connect") == QLatin1String("0"), qPrintable(run.Describe()));
        QCOMPARE(seen.value("nonblocking"), QStringLiteral("0"));
        QCOMPARE(seen.value("fds_after"), seen.value("fds_before"));

        // And the connection carries the program's bytes both ways.
        const Run fetch = world_.RunUnderModule(
            { helper_, QStringLiteral("fetch"), QStringLiteral("127.0.0.1"), QString::number(web.Port()) });
        const auto fetched = moduletest::KeyValues(fetch.out);
        QVERIFY2(fetched.value("received").toInt() > 10, qPrintable(fetch.Describe()));
        QCOMPARE(fetched.value("read_errno"), QStringLiteral("0"));
        QVERIFY(world_.Proxy().SawConnectionTo(web.Port()));
    }

    // An IPv6-only socket reaches the service too, and the proxy gets its
    // IPv6 destination.
    void ipv6OnlySocketIsDiverted()
    {
        LoopbackServer web(LoopbackServer::Mode::Http, true);
        QVERIFY(web.IsListening());
        const Run run
            = world_.RunUnderModule({ helper_, QStringLiteral("fetch6-v6only"), QString::number(web.Port()) });
        const auto seen = moduletest::KeyValues(run.out);
        QVERIFY2(seen.value("received").toInt() > 10, qPrintable(run.Describe()));
        QCOMPARE(web.Requests(), 1);
        QVERIFY2(world_.Proxy().SawConnectionTo(web.Port(), QStringLiteral("::1")), qPrintable(world_.Proxy().Log()));
    }

    void unreachableDestinationIsAReset()
    {
        const std::uint16_t closed = ClosedPort();
        const Run run = world_.RunUnderModule(
            { helper_, QStringLiteral("fetch"), QStringLiteral("127.0.0.1"), QString::number(closed) });
        const auto seen = moduletest::KeyValues(run.out);
        QVERIFY2(seen.value("connect") == QLatin1String("0"), qPrintable(run.Describe()));
        QCOMPARE(seen.value("received"), QStringLiteral("0"));
        QCOMPARE(seen.value("read_errno"), QStringLiteral("ECONNRESET"));
    }

    // Last: it ends the service.
    void serviceGoneMeansRefused()
    {
        LoopbackServer web(LoopbackServer::Mode::Http);
        QVERIFY(::kill(static_cast<pid_t>(world_.Service().Pid()), SIGKILL) == 0);
        QVERIFY(world_.Service().WaitForExit(5000));
        const Run run = world_.RunUnderModule(
            { helper_, QStringLiteral("connect-blocking"), QStringLiteral("127.0.0.1"), QString::number(web.Port()) });
        const auto seen = moduletest::KeyValues(run.out);
        QCOMPARE(seen.value("connect"), QStringLiteral("-1"));
        QCOMPARE(seen.value("errno"), QStringLiteral("ECONNREFUSED"));
        QCOMPARE(web.Requests(), 0);

        // A program that is not selected is none of the module's business.
        world_.Block().SetPrograms({ "curl" }, false);
        const Run other = world_.RunUnderModule(
            { helper_, QStringLiteral("fetch"), QStringLiteral("127.0.0.1"), QString::number(web.Port()) });
        QVERIFY2(moduletest::KeyValues(other.out).value("connect") == QLatin1String("0"), qPrintable(other.Describe()));
        QCOMPARE(web.Requests(), 1);
    }

private:
    ModuleWorld world_;
    const QString helper_ = moduletest::BinFile(QStringLiteral("tw_helper_sockets"));
};

QTEST_GUILESS_MAIN(ConnectTest)
#include "test_connect.moc"
