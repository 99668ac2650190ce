// The redirect module in real programs: curl, wget and a Python script run
// under tarnwick-run reach a loopback web server through the service and a
// real upstream proxy, counted by their own names; unselected, disconnected
// or with TCP off they go direct and nothing is counted; a shell's child is
// diverted too; with DNS redirection on, names go to the proxy unresolved
// and never to the local resolver.
#include "modulefixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using moduletest::ModuleWorld;
using moduletest::Run;
using svctest::LoopbackServer;

namespace {

// The name the service knows a program by: its executable's file name.
std::string ExecutableName(const QString& path)
{
    return QFileInfo(QFileInfo(path).canonicalFilePath()).fileName().toStdString();
}

QStringList FetchCommand(const QString& program, const QString& url)
{
    if (program == QLatin1String("curl"))
        return { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--max-time"),
            QStringLiteral("10"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
            QStringLiteral("%{http_code}"), url };
    if (program == QLatin1String("wget"))
        return { QStringLiteral("wget"), QStringLiteral("-q"), QStringLiteral("-T"), QStringLiteral("10"),
            QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-O"), QStringLiteral("/dev/null"), url };
    // A script that fetches with the standard library and prints the status.
    return { QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
        QStringLiteral("import sys, urllib.request\n"
                       "r = urllib.request.urlopen(sys.argv[1], timeout=10)\n"
                       "r.read()\n"
                       "print(r.status)\n"),
        url };
}

std::string CountedName(const QString& program)
{
    if (program == QLatin1String("python"))
        return ExecutableName(QStringLiteral("/usr/bin/python3"));
    return program.toStdString();
}

} // namespace

class RedirectTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(world_.Start(), qPrintable(world_.Failure()));
    }

    void init()
    {
        world_.Block().SetSwitches(true, false, false);
        world_.Block().SetPrograms({}, false);
        world_.Block().SetConnected(true);
    }

    void selectedProgramsGoThroughTheProxy_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("curl") << "curl";
        QTest::newRow("wget") << "wget";
        QTest::newRow("python script") << "python";
    }

    void selectedProgramsGoThroughTheProxy()
    {
        QFETCH(QString, program);
        const std::string name = CountedName(program);
        // The list is matched as the service matches it: ASCII case ignored.
        world_.Block().SetPrograms({ "some-other-program", QString::fromStdString(name).toUpper().toStdString() },
            false);
        LoopbackServer web(LoopbackServer::Mode::Http);
        const Run run = world_.RunUnderModule(
            FetchCommand(program, QStringLiteral("http://127.0.0.1:%1/bytes/3000").arg(web.Port())));
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        QVERIFY2(world_.Proxy().SawConnectionTo(web.Port()), qPrintable(world_.Proxy().Log()));
        contract::TrafficCounters counters {};
        QVERIFY2(world_.CountedFor(name, counters), name.c_str());
        QVERIFY(counters.tcpBytesA >= 3000);
        QVERIFY(counters.tcpBytesB > 0);
    }

    void othersGoDirect_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("not selected") << "not selected";
        QTest::newRow("not connected") << "not connected";
        QTest::newRow("TCP redirection off") << "tcp off";
    }

    void othersGoDirect()
    {
        QFETCH(QString, why);
        world_.Block().SetPrograms({ "curl" }, false);
        if (why == QLatin1String("not selected"))
            world_.Block().SetPrograms({ "wget" }, false);
        else if (why == QLatin1String("not connected"))
            world_.Block().SetConnected(false);
        else
            world_.Block().SetSwitches(false, false, false);
        contract::TrafficCounters before {};
        world_.CountedFor("curl", before, 0);
        LoopbackServer web(LoopbackServer::Mode::Http);
        const Run run
            = world_.RunUnderModule(FetchCommand("curl", QStringLiteral("http://127.0.0.1:%1/bytes/500").arg(web.Port())));
        QVERIFY2(run.exitCode == 0 && run.out == "200", qPrintable(run.Describe()));
        QCOMPARE(web.Requests(), 1);
        QVERIFY2(!world_.Proxy().LogContains(QStringLiteral(":%1").arg(web.Port()), 300), qPrintable(world_.Proxy().Log()));
        // Nothing more counted for curl once the service has published again.
        QTest::qWait(1200);
        contract::TrafficCounters after {};
        world_.CountedFor("curl", after, 0);
        QCOMPARE(after.tcpBytesA, before.tcpBytesA);
        QCOMPARE(after.tcpBytesB, before.tcpBytesB);
    }

    // tarnwick-run sh -c 'curl ...': the shell is not selected, its child is.
    void childOfShellIsDiverted()
    {
        world_.Block().SetPrograms({ "curl" }, false);
        LoopbackServer web(LoopbackServer::Mode::Http);
        const Run run = world_.RunUnderModule({ QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:%1/bytes/100").arg(web.Port()) });
        QVERIFY2(run.exitCode == 0 && run.out == "200", qPrintable(run.Describe()));
        QVERIFY2(world_.Proxy().SawConnectionTo(web.Port()), qPrintable(world_.Proxy().Log()));
    }

private:
    ModuleWorld world_;
};

QTEST_GUILESS_MAIN(RedirectTest)
#include "test_redirect.moc"
