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
    return qEnvironmentVariable("TARNWICK_BIN_DIR") + QStringLiteral("/tarnwick-lab");
}

// Ends the process however the test went.
struct ProcessGuard {
    QProcess& process;
    ~ProcessGuard()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
};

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
        lab.start(LabProgram(),
            { QStringLiteral("--base-port"), QStringLiteral("0"), QStringLiteral("--servers"), QStringLiteral("3"),
                QStringLiteral("--env-file"), envFile });
        QVERIFY2(lab.waitForStarted(kWaitMs), qPrintable(lab.errorString()));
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

    void refusesBadOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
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
