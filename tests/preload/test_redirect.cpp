// The redirect module in real programs: curl, wget and a Python script run
// under tarnwick-run reach a loopback web server through the service and a
// real upstream proxy, counted by their own names; unselected, disconnected
// or with TCP off they go direct and nothing is counted; a shell's child is
// diverted too; with DNS redirection on, names go to the proxy unresolved
// and never to the local resolver.
#include "modulefixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using moduletest::ModuleWorld;
using moduletest::Run;
using svctest::LoopbackServer;

namespace {

// curl prints only the HTTP status and discards the body; wget prints nothing. Each tool gets a 10
// second limit, wget a single try, so a failed diversion ends the run instead of hanging.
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

// Python is counted under the name ProgramName derives from the interpreter's path, not under
// "python".
std::string CountedName(const QString& program)
{
    if (program == QLatin1String("python"))
        return moduletest::ProgramName(QStringLiteral("/usr/bin/python3"));
    return program.toStdString();
}

// A missing file gives an empty array, so before the spy has logged anything, contains() is simply
// false.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class RedirectTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(world_.Start(), qPrintable(world_.Failure())); }

    // Runs before every test function and data row: the first switch on and the other two off, no
    // programs selected, and connected, so no row inherits another's settings.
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
        // Upper-casing the entry proves the list ignores ASCII case; the extra entry proves the
        // program is found anywhere in the list.
        const std::string name = CountedName(program);
        // The list is matched as the service matches it: ASCII case ignored.
        world_.Block().SetPrograms(
            { "some-other-program", QString::fromStdString(name).toUpper().toStdString() }, false);
        LoopbackServer web(LoopbackServer::Mode::Http);
        // /bytes/3000 asks for 3000 bytes, which is why tcpBytesA must reach at least 3000 and
        // tcpBytesB only needs to be non-zero.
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
        // curl is selected first, and then each row takes away exactly one condition: selection,
        // connection, or the first switch.
        world_.Block().SetPrograms({ "curl" }, false);
        if (why == QLatin1String("not selected"))
            world_.Block().SetPrograms({ "wget" }, false);
        else if (why == QLatin1String("not connected"))
            world_.Block().SetConnected(false);
        else
            world_.Block().SetSwitches(false, false, false);
        contract::TrafficCounters before {};
        // A baseline is taken because earlier tests may already have counted curl traffic.
        world_.CountedFor("curl", before, 0);
        LoopbackServer web(LoopbackServer::Mode::Http);
        const Run run = world_.RunUnderModule(
            FetchCommand("curl", QStringLiteral("http://127.0.0.1:%1/bytes/500").arg(web.Port())));
        // The server must see exactly one request and curl must get 200, proving the fetch worked
        // without the proxy.
        QVERIFY2(run.exitCode == 0 && run.out == "200", qPrintable(run.Describe()));
        QCOMPARE(web.Requests(), 1);
        QVERIFY2(
            !world_.Proxy().LogContains(QStringLiteral(":%1").arg(web.Port()), 300), qPrintable(world_.Proxy().Log()));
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
        // Only curl is listed, so sh runs unselected and the check shows its child is judged on
        // its own name.
        world_.Block().SetPrograms({ "curl" }, false);
        LoopbackServer web(LoopbackServer::Mode::Http);
        const Run run = world_.RunUnderModule({ QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:%1/bytes/100").arg(web.Port()) });
        QVERIFY2(run.exitCode == 0 && run.out == "200", qPrintable(run.Describe()));
        QVERIFY2(world_.Proxy().SawConnectionTo(web.Port()), qPrintable(world_.Proxy().Log()));
    }

    // With DNS redirection on, a shell's curl asks no local resolver: its
    // name reaches the proxy unresolved. Off, the local resolver answers and
    // the proxy gets the address.
    void namesGoToTheProxyUnresolved()
    {
        world_.Block().SetPrograms({ "curl" }, false);
        QTemporaryDir dir;
        const QString spyLog = dir.filePath(QStringLiteral("resolver.log"));
        // The spy is preloaded in place of the LD_PRELOAD value from the world's environment, and
        // its log goes in a temporary directory removed when the test ends.
        QProcessEnvironment environment = world_.Environment();
        environment.insert(QStringLiteral("LD_PRELOAD"), moduletest::SpyLibrary());
        environment.insert(QStringLiteral("TW_RESOLVER_LOG"), spyLog);
        LoopbackServer web(LoopbackServer::Mode::Http);
        const QString name = QStringLiteral("site.tarnwick-test");
        const QStringList command { QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("curl -s -o /dev/null -w '%{http_code}' http://%1:%2/bytes/100").arg(name).arg(web.Port()) };

        world_.Block().SetSwitches(true, false, true);
        Run run = world_.RunUnderModule(command, environment);
        QVERIFY2(run.exitCode == 0 && run.out == "200", qPrintable(run.Describe()));
        QVERIFY2(world_.Proxy().SawConnectionTo(web.Port(), name), qPrintable(world_.Proxy().Log()));
        // An empty or missing spy log proves curl never asked the C library for the name.
        QVERIFY2(!ReadAll(spyLog).contains(name.toUtf8()), ReadAll(spyLog).constData());

        LoopbackServer second(LoopbackServer::Mode::Http);
        world_.Block().SetSwitches(true, false, false);
        run = world_.RunUnderModule(
            { command[0], command[1],
                QString(command[2]).replace(QString::number(web.Port()), QString::number(second.Port())) },
            environment);
        QVERIFY2(run.exitCode == 0 && run.out == "200", qPrintable(run.Describe()));
        QVERIFY(ReadAll(spyLog).contains(name.toUtf8()));
        QVERIFY2(world_.Proxy().SawConnectionTo(second.Port()), qPrintable(world_.Proxy().Log()));
    }

    // The service keeps the name map: two processes get one address for a
    // name, and the address gives the name back.
    void everyProcessGetsTheSameAddress()
    {
        const std::string python = CountedName(QStringLiteral("python"));
        world_.Block().SetPrograms({ python }, false);
        world_.Block().SetSwitches(true, false, true);
        // The mixed-case and lower-case spellings must give one address, and getnameinfo must
        // return the lower-case name, so the map ignores case.
        const QStringList lookUp { QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
            QStringLiteral(
                "import socket\n"
                "a = socket.gethostbyname('Mapped.Tarnwick-Test')\n"
                "b = socket.getaddrinfo('mapped.tarnwick-test', 443, socket.AF_INET, socket.SOCK_STREAM)[0][4][0]\n"
                "print(a, b, socket.getnameinfo((a, 443), 0)[0])\n") };
        const Run first = world_.RunUnderModule(lookUp);
        const Run again = world_.RunUnderModule(lookUp);
        QVERIFY2(first.exitCode == 0, qPrintable(first.Describe()));
        const QStringList words = QString::fromLatin1(first.out).trimmed().split(QLatin1Char(' '));
        QCOMPARE(words.size(), 3);
        QVERIFY2(words[0].startsWith(QLatin1String("198.18.")) || words[0].startsWith(QLatin1String("198.19.")),
            qPrintable(words[0]));
        QCOMPARE(words[1], words[0]);
        QCOMPARE(words[2], QStringLiteral("mapped.tarnwick-test"));
        // Two separate processes print identical output, so the map is held by the service and not
        // by each process.
        QCOMPARE(again.out, first.out);

        // Not selected: the program's own look-up (the stand-in answers loopback).
        world_.Block().SetPrograms({ "curl" }, false);
        QProcessEnvironment environment = world_.Environment();
        environment.insert(QStringLiteral("LD_PRELOAD"), moduletest::SpyLibrary());
        const Run unselected = world_.RunUnderModule(
            { lookUp[0], lookUp[1],
                QStringLiteral("import socket; print(socket.gethostbyname('mapped.tarnwick-test'))") },
            environment);
        // The lower-case spelling matters here because the spy's suffix test is case-sensitive.
        QCOMPARE(unselected.out.trimmed(), QByteArray("127.0.0.1"));
    }

    // Loaded and selecting none of them, the module changes nothing.
    void everydayProgramsBehaveAsWithout_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("git") << QStringList { "git", "--version" };
        QTest::newRow("python") << QStringList { "/usr/bin/python3", "-c",
            "import socket, os; print(socket.gethostname() == os.uname().nodename, len(os.listdir('/')) > 0)" };
        QTest::newRow("ssh") << QStringList { "ssh", "-V" };
        QTest::newRow("ls") << QStringList { "ls", "-d", "/", "/no/such/file" };
        QTest::newRow("sh") << QStringList { "sh", "-c", "echo $((6 * 7)); exit 3" };
    }

    void everydayProgramsBehaveAsWithout()
    {
        QFETCH(QStringList, command);
        // Only curl is selected, so none of the programs below is.
        world_.Block().SetPrograms({ "curl" }, false);
        QProcessEnvironment plain = world_.Environment();
        QProcessEnvironment loaded = plain;
        loaded.insert(QStringLiteral("LD_PRELOAD"), moduletest::BinFile(QStringLiteral("libtarnwick-redirect.so")));
        // Each command runs once plainly and once with only the module preloaded, and exit code,
        // stdout and stderr must be equal. ls with a missing path and sh exiting 3 cover error
        // output and non-zero codes.
        const Run without = moduletest::RunProgram(command, plain);
        const Run with = moduletest::RunProgram(command, loaded);
        QVERIFY(without.finished && with.finished);
        QCOMPARE(with.exitCode, without.exitCode);
        QCOMPARE(with.out, without.out);
        QCOMPARE(with.err, without.err);
    }

    void moduleIsLoadedWhereExpected()
    {
        QProcessEnvironment loaded = world_.Environment();
        loaded.insert(QStringLiteral("LD_PRELOAD"), moduletest::BinFile(QStringLiteral("libtarnwick-redirect.so")));
        // /proc/self/maps lists the objects mapped into cat itself.
        const Run run = moduletest::RunProgram({ QStringLiteral("cat"), QStringLiteral("/proc/self/maps") }, loaded);
        QVERIFY(run.out.contains("libtarnwick-redirect.so"));
        // Empty stderr shows the loader printed no complaint about the preload.
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    }

private:
    // One world is started in initTestCase and shared by every test function; init resets its
    // block between them.
    ModuleWorld world_;
};

QTEST_GUILESS_MAIN(RedirectTest)
#include "test_redirect.moc"
