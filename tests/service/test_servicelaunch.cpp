// Starting the service program: where it is looked for, where its rules
// list goes, the argument line, and what a started program really receives
// (the stand-in records its arguments).
#include "globalconfig.h"
#include "localservice.h"
#include "standinfixture.h"

#include "contract/serviceargs.h"

#include <QtTest>

// Each slot starts the StandInFixture program, which records the arguments of every start. cleanup
// stops them all, so each slot begins with no service running.
class ServiceLaunchTest : public QObject {
    Q_OBJECT

private slots:
    // The failure message prints the program path, so a failed setup shows which file was looked
    // for.
    void initTestCase() { QVERIFY2(standIn_.IsValid(), qPrintable(StandInFixture::Program())); }

    void cleanup()
    {
        QVERIFY(standIn_.StopAll());
        standIn_.ClearRecords();
        // An empty path clears the in-process choice, so the next slot falls back to the
        // environment and the client's folder.
        SetServiceExecutablePath(QString());
    }

    // The lookup order shown is: the path given to SetServiceExecutablePath, then
    // TARNWICK_SERVICE_PROGRAM, then tarnwicksvr in the client's own folder. The saved variable is
    // put back at the end so later slots still launch their program.
    void executableBesideTheClient()
    {
        // The test environment names a harmless program; take it away first.
        const QByteArray fromEnvironment = qgetenv("TARNWICK_SERVICE_PROGRAM");
        qunsetenv("TARNWICK_SERVICE_PROGRAM");
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwicksvr");
        QCOMPARE(ServiceExecutablePath(), beside);

        qputenv("TARNWICK_SERVICE_PROGRAM", "/opt/from-environment");
        QCOMPARE(ServiceExecutablePath(), QStringLiteral("/opt/from-environment"));
        SetServiceExecutablePath(QStringLiteral("/opt/stand-in")); // the in-process choice wins
        QCOMPARE(ServiceExecutablePath(), QStringLiteral("/opt/stand-in"));
        SetServiceExecutablePath(QString());
        qunsetenv("TARNWICK_SERVICE_PROGRAM");
        QCOMPARE(ServiceExecutablePath(), beside);
        qputenv("TARNWICK_SERVICE_PROGRAM", fromEnvironment);
    }

    void rulesListInTheDataFolder()
    {
        // RulesListPath appends "/rules.xml" to g_config.dataDir; the changed setting is not
        // restored afterwards.
        g_config.dataDir = QStringLiteral("/home/u/.local/share/Tarnwick/data");
        QCOMPARE(RulesListPath(), QStringLiteral("/home/u/.local/share/Tarnwick/data/rules.xml"));
    }

    void argumentLine()
    {
        // Only the rules token is quoted, and the quotes wrap the whole "rulefile=..." token, so a
        // path with a blank stays one argument. port=9111 comes last.
        QCOMPARE(QString::fromStdString(contract::BuildServiceArgumentLine("C:\\Users\\A B\\data\\rules.xml")),
            QStringLiteral("hide=1 proxydataname=GlobalBRELLON_DATA svrruningname=tarnwicksvrrun "
                           "svrsatusname=brellon_stat \"rulefile=C:\\Users\\A B\\data\\rules.xml\" port=9111"));
    }

    // Each row must reach the program as exactly six arguments, the fifth being "rulefile="
    // followed by the path unchanged.
    void startedProgramGetsSixArguments_data()
    {
        QTest::addColumn<QString>("rulesFile");
        QTest::newRow("plain") << "/home/u/data/rules.xml";
        QTest::newRow("blanks") << "/home/u/my data  folder/rules.xml";
        QTest::newRow("non-ASCII") << QString::fromUtf8("/home/j\xc3\xbcrgen/Daten/rules.xml");
        // Only a POSIX path can hold these; they must not split the line.
        QTest::newRow("quote") << "/home/u/say \"hi\" port=1/rules.xml";
        QTest::newRow("backslash before quote") << "/home/u/a\\\"b\\/rules.xml";
        QTest::newRow("trailing backslash") << "/home/u/odd\\";
    }

    void startedProgramGetsSixArguments()
    {
        QFETCH(QString, rulesFile);
        QVERIFY(!StandInFixture::ServiceRunning());
        QVERIFY(LaunchService(StandInFixture::Program(), rulesFile, false));
        // The started program records its arguments on its own, so the count is polled for up to
        // ten seconds instead of read once.
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);
        QCOMPARE(standIn_.Launches().first(),
            (QStringList { "hide=1", "proxydataname=GlobalBRELLON_DATA", "svrruningname=tarnwicksvrrun",
                "svrsatusname=brellon_stat", "rulefile=" + rulesFile, "port=9111" }));
        // The program holds the running mutex named on its line.
        QVERIFY(IsServiceRunning());
    }

    // IsServiceRunning follows the program's mutex: false before the start, true while it runs,
    // and false again once StopAll ends it.
    void runningMarkerFollowsTheProgram()
    {
        QVERIFY(!IsServiceRunning());
        QVERIFY(LaunchService(StandInFixture::Program(), QStringLiteral("/tmp/rules.xml"), false));
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);
        QVERIFY(IsServiceRunning());
        QVERIFY(standIn_.StopAll());
        QVERIFY(!IsServiceRunning());
    }

    void missingProgramFailsQuietly()
    {
        // A path with no program behind it makes LaunchService return false and leaves no running
        // mutex behind.
        QVERIFY(!LaunchService(QStringLiteral("/nonexistent/tarnwicksvr"), QStringLiteral("/tmp/rules.xml"), false));
        QVERIFY(!IsServiceRunning());
    }

private:
    StandInFixture standIn_;
};

QTEST_GUILESS_MAIN(ServiceLaunchTest)
#include "test_servicelaunch.moc"
