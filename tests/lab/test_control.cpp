// Killing a lab server while the lab runs: "stop N" closes server N's proxy
// (cutting its open tunnels) and silences its probe responder, leaving the
// others alone; "start N" brings both back on the same address and ports.
// Wrong commands are answered with an error and change nothing.
#include "labfixture.h"

#include <QtTest>

namespace {

// True when the server's responder answers a probe within `ms`.
bool ProbeAnswered(const LabServer& server, int ms = 1000)
{
    QUdpSocket client;
    if (!client.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    SendProbe(client, server);
    return client.waitForReadyRead(ms) && client.pendingDatagramSize() == 8;
}

// True when the server's proxy takes a connection and answers a SOCKS5
// greeting.
bool ProxyAnswers(const LabServer& server)
{
    QTcpSocket socket;
    return ConnectTo(socket, server.address, server.port) && Socks5Greet(socket, QByteArray(1, '\0')) == 0;
}

bool Refused(const LabServer& server)
{
    QTcpSocket socket;
    socket.connectToHost(server.address, server.port);
    return !socket.waitForConnected(kWaitMs) && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

} // namespace

class TestControl : public QObject {
    Q_OBJECT

private slots:
    void stopThenStartOneServer()
    {
        LabOnThread lab;
        QString error;
        LabOptions options = LabOnThread::TestOptions();
        options.servers = 3;
        options.latencyMs = 0;
        options.lossPercent = 0;
        QVERIFY2(lab.Start(options, &error), qPrintable(error));
        // Server 1 of the list is SOCKS5 without a login.
        const LabServer first = lab.Server(0);
        const LabServer third = lab.Server(2);
        QVERIFY(ProxyAnswers(first));
        QVERIFY(ProbeAnswered(first));

        // A tunnel open through it when it dies is cut.
        QTcpSocket open;
        QVERIFY(ConnectTo(open, first.address, first.port));
        QCOMPARE(Socks5Greet(open, QByteArray(1, '\0')), 0);

        QString answer;
        lab.Run([&] { answer = lab.lab()->Command(QStringLiteral("stop 1")); });
        QCOMPARE(answer, QStringLiteral("ok stop 1"));
        QVERIFY(open.state() == QAbstractSocket::UnconnectedState || open.waitForDisconnected(kWaitMs));
        QVERIFY(Refused(first));
        QVERIFY(!ProbeAnswered(first, 500));
        bool running = true;
        lab.Run([&] { running = lab.lab()->IsServerRunning(0); });
        QVERIFY(!running);
        // The others go on.
        QVERIFY(ProbeAnswered(third));

        // Stopping again is no error; starting brings it back where it was.
        lab.Run([&] { answer = lab.lab()->Command(QStringLiteral("  stop   1 ")); });
        QCOMPARE(answer, QStringLiteral("ok stop 1"));
        lab.Run([&] { answer = lab.lab()->Command(QStringLiteral("start 1")); });
        QCOMPARE(answer, QStringLiteral("ok start 1"));
        QCOMPARE(lab.Server(0).port, first.port);
        QVERIFY(ProxyAnswers(first));
        QVERIFY(ProbeAnswered(first));
        lab.Run([&] { answer = lab.lab()->Command(QStringLiteral("start 1")); });
        QCOMPARE(answer, QStringLiteral("ok start 1"));
    }

    void wrongCommandsChangeNothing_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("answer");
        const QString usage = QStringLiteral("error: say \"stop N\" or \"start N\"");
        QTest::newRow("server 0") << "stop 0"
                                  << "error: no server 0 (1 to 2)";
        QTest::newRow("past the list") << "stop 3"
                                       << "error: no server 3 (1 to 2)";
        QTest::newRow("negative") << "start -1"
                                  << "error: no server -1 (1 to 2)";
        QTest::newRow("unknown verb") << "halt 1" << usage;
        QTest::newRow("no number") << "stop" << usage;
        QTest::newRow("not a number") << "stop one" << usage;
        QTest::newRow("too many words") << "stop 1 2" << usage;
    }

    void wrongCommandsChangeNothing()
    {
        QFETCH(QString, line);
        QFETCH(QString, answer);
        LabOnThread lab;
        LabOptions options = LabOnThread::TestOptions();
        options.servers = 2;
        options.lossPercent = 0;
        QVERIFY(lab.Start(options));
        QString said;
        bool bothRunning = false;
        lab.Run([&] {
            said = lab.lab()->Command(line);
            bothRunning = lab.lab()->IsServerRunning(0) && lab.lab()->IsServerRunning(1);
        });
        QCOMPARE(said, answer);
        QVERIFY(bothRunning);
        QVERIFY(ProxyAnswers(lab.Server(0)));
    }

    void aListOnlyLabHasNoServersToStop()
    {
        LabOnThread lab;
        LabOptions options = LabOnThread::TestOptions();
        options.listOnly = true;
        QVERIFY(lab.Start(options));
        QString said;
        lab.Run([&] { said = lab.lab()->Command(QStringLiteral("stop 1")); });
        QCOMPARE(said, QStringLiteral("error: this lab runs no servers"));
    }
};

QTEST_MAIN(TestControl)
#include "test_control.moc"
