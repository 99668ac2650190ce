// The tarnwick-lab program itself: it writes its variables once it
// listens, and SIGTERM or Ctrl-C stop everything it started.
#include "labfixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString LabProgram()
{
    // The program's directory comes from an environment variable; if it is unset, the path becomes
    // "/tarnwick-lab" at the root.
    return qEnvironmentVariable("TARNWICK_BIN_DIR") + QStringLiteral("/tarnwick-lab");
}

// Ends the process however the test went.
struct ProcessGuard {
    // The guard is declared after the QProcess it refers to, so it is destroyed first and a
    // QVERIFY that returns early still kills the lab.
    QProcess& process;
    ~ProcessGuard()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
};

// Starts the lab on free ports with `servers` servers and `more` arguments.
void StartLab(QProcess& lab, int servers, const QStringList& more)
{
    // `more` is appended after the port and count options, so StartLabRunning can put "--" and a
    // command last.
    lab.start(LabProgram(),
        QStringList {
            QStringLiteral("--base-port"), QStringLiteral("0"), QStringLiteral("--servers"), QString::number(servers) }
            + more);
}

// The lab, quiet, with a command after "--": `script` run by /bin/sh, `file`
// its $0.
void StartLabRunning(QProcess& lab, int servers, const QString& script, const QString& file)
{
    StartLab(lab, servers,
        { QStringLiteral("--quiet"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
            file });
}

// A missing or unreadable file gives an empty map; if a name appears twice, the later value wins.
QMap<QString, QString> ReadEnvFile(const QString& path)
{
    QFile file(path);
    QMap<QString, QString> values;
    if (file.open(QIODevice::ReadOnly)) {
        for (const auto& variable : ParseEnvFileText(QString::fromUtf8(file.readAll())))
            values[variable.first] = variable.second;
    }
    return values;
}

} // namespace

class TestLabProcess : public QObject {
    Q_OBJECT

private slots:
    void stopsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("Ctrl-C") << int(SIGINT);
    }

    void stopsOnSignal()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString envFile = dir.filePath(QStringLiteral("lab.env"));
        QProcess lab;
        ProcessGuard guard { lab };
        StartLab(lab, 3, { QStringLiteral("--env-file"), envFile });
        QVERIFY2(lab.waitForStarted(kWaitMs), qPrintable(lab.errorString()));
        // The lab writes the file only once it listens, so the test polls for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(envFile), 10000);

        const QMap<QString, QString> values = ReadEnvFile(envFile);
        QCOMPARE(values.value(QStringLiteral("LAB_PID")).toLongLong(), lab.processId());
        QCOMPARE(values.value(QStringLiteral("LAB_SERVER_COUNT")), QStringLiteral("3"));
        QVERIFY(values.contains(QStringLiteral("TARNWICK_LIST_HOSTS")));
        QVERIFY(values.contains(QStringLiteral("TARNWICK_RULES_HOSTS")));
        QVERIFY(values.contains(QStringLiteral("TARNWICK_UPDATE_URL")));

        // A server of the running lab carries a fetch of its page.
        const QHostAddress address(values.value(QStringLiteral("LAB_SERVER_1_ADDRESS")));
        const quint16 port = quint16(values.value(QStringLiteral("LAB_SERVER_1_PORT")).toUInt());
        {
            QTcpSocket socket;
            QVERIFY(ConnectTo(socket, address, port));
            QCOMPARE(Socks5Greet(socket, QByteArray(1, '\0')), 0);
            QCOMPARE(Socks5Request(socket, 1, "127.0.0.1", PortOf(values.value(QStringLiteral("LAB_WEB_URL")))), 0);
            QVERIFY(GetOverTunnel(socket, "/hello.html").contains("Tarnwick lab"));
        }

        // The signal is sent straight to the lab's process. A clean stop is a normal exit with
        // code 0, the variables printed on standard output, the env file removed and the server's
        // port no longer accepting connections.
        QCOMPARE(::kill(pid_t(lab.processId()), signal), 0);
        QVERIFY(lab.waitForFinished(kWaitMs));
        QCOMPARE(lab.exitStatus(), QProcess::NormalExit);
        QCOMPARE(lab.exitCode(), 0);
        QVERIFY(lab.readAllStandardOutput().contains("TARNWICK_LIST_HOSTS"));
        QVERIFY(!QFile::exists(envFile));
        QTcpSocket after;
        after.connectToHost(address, port);
        QVERIFY(!after.waitForConnected(kWaitMs));
    }

    // A command after "--" runs with the lab's variables; its exit code is
    // the lab's.
    void runsCommandWithVariables()
    {
        QTemporaryDir dir;
        const QString seen = dir.filePath(QStringLiteral("seen"));
        QProcess lab;
        ProcessGuard guard { lab };
        // The script writes two variables into $0 with no final newline, so splitting on '\n'
        // gives exactly two lines; then it exits with 7, which the lab must pass on as its own
        // exit code.
        StartLabRunning(lab, 2,
            QStringLiteral("printf '%s\\n%s' \"$TARNWICK_UPDATE_URL\" \"$LAB_SERVER_2_ADDRESS\" > \"$0\"; exit 7"),
            seen);
        QVERIFY(lab.waitForFinished(10000));
        QCOMPARE(lab.exitCode(), 7);
        QFile file(seen);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).startsWith("http://127.0.0.1:"));
        QVERIFY(lines.at(0).endsWith("/user/version.php"));
        // The test expects the second server at 127.0.0.3.
        QCOMPARE(lines.at(1), QByteArray("127.0.0.3"));
    }

    // A signal to the lab ends its command before the lab itself.
    void signalEndsCommand()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        QProcess lab;
        ProcessGuard guard { lab };
        // The shell writes its pid ($$) to a .part file and then renames it, so the file appears
        // only when complete; exec turns the shell into sleep under the same pid.
        StartLabRunning(lab, 1, QStringLiteral("echo $$ > \"$0.part\"; mv \"$0.part\" \"$0\"; exec sleep 60"), pidFile);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 10000);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(file.readAll().trimmed().toLong());
        QVERIFY(child > 0);
        // Signal 0 only checks that the process exists.
        QCOMPARE(::kill(child, 0), 0);

        QCOMPARE(::kill(pid_t(lab.processId()), SIGTERM), 0);
        QVERIFY(lab.waitForFinished(10000));
        QCOMPARE(lab.exitStatus(), QProcess::NormalExit);
        QVERIFY(::kill(child, 0) != 0); // gone, and reaped by the lab
    }

    // With --control, lines on standard input stop and start a server and
    // are answered on standard output, one line each.
    void controlLinesStopAndStartAServer()
    {
        QTemporaryDir dir;
        const QString envFile = dir.filePath(QStringLiteral("lab.env"));
        QProcess lab;
        ProcessGuard guard { lab };
        StartLab(
            lab, 2, { QStringLiteral("--quiet"), QStringLiteral("--control"), QStringLiteral("--env-file"), envFile });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(envFile), 10000);
        const QMap<QString, QString> values = ReadEnvFile(envFile);
        const QHostAddress address(values.value(QStringLiteral("LAB_SERVER_2_ADDRESS")));
        const quint16 port = quint16(values.value(QStringLiteral("LAB_SERVER_2_PORT")).toUInt());
        // Writes one line and reads until a newline arrives; a timeout returns whatever was read,
        // trimmed, which may be empty.
        auto answerTo = [&](const QByteArray& line) {
            lab.write(line + '\n');
            QByteArray said;
            while (!said.endsWith('\n') && lab.waitForReadyRead(kWaitMs))
                said += lab.readLine();
            return said.trimmed();
        };
        // Drained so that answerTo reads only the replies to control lines.
        lab.readAllStandardOutput(); // the variables

        QCOMPARE(answerTo("stop 2"), QByteArray("ok stop 2"));
        QTcpSocket refused;
        refused.connectToHost(address, port);
        // After "stop 2" the server's port must refuse connections until "start 2" opens it again.
        QVERIFY(!refused.waitForConnected(kWaitMs));
        QCOMPARE(answerTo("bogus"), QByteArray("error: say \"stop N\" or \"start N\""));
        QCOMPARE(answerTo("start 2"), QByteArray("ok start 2"));
        QTcpSocket back;
        QVERIFY(ConnectTo(back, address, port));

        // The end of its input does not end the lab.
        lab.closeWriteChannel();
        // The lab must still be running 300 ms after its standard input closes.
        QVERIFY(!lab.waitForFinished(300));
    }

    void refusesBadOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Each row must make the program exit with code 2 and write something to standard error.
        QTest::newRow("servers not a number") << QStringList { QStringLiteral("--servers"), QStringLiteral("many") };
        QTest::newRow("loss above 100") << QStringList { QStringLiteral("--loss"), QStringLiteral("101") };
        QTest::newRow("port above 65535") << QStringList { QStringLiteral("--base-port"), QStringLiteral("70000") };
        QTest::newRow("missing rules file")
            << QStringList { QStringLiteral("--rules-file"), QStringLiteral("/nonexistent/rules.txt") };
    }

    void refusesBadOptions()
    {
        QFETCH(QStringList, arguments);
        QProcess lab;
        ProcessGuard guard { lab };
        lab.start(LabProgram(), arguments);
        QVERIFY(lab.waitForFinished(kWaitMs));
        QCOMPARE(lab.exitCode(), 2);
        QVERIFY(!lab.readAllStandardError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLabProcess)
#include "test_labprocess.moc"
