// A user's session with the real programs: the client starting against the
// lab, connecting through a row of the list, traffic through the service,
// disconnecting, the service coming back after a crash and quitting.
// TW_TEST_NEEDS_X11
#include "e2etest.h"

#include <QtTest>

#include <csignal>

namespace {

constexpr int kListMs = 20000; // the list arrives over loopback
constexpr int kChangeMs = 10000; // a click or a published change
constexpr int kStatsMs = 10000; // the service publishes every second
constexpr int kRestartMs = 15000; // the client looks at the service every 1.2 s

// The Connections tab's first program row, below the header.
const QRect kFirstProgramRow(6, 162, 150, 14);

} // namespace

class TestSession : public E2eTest {
    Q_OBJECT

private:
    QString Server(int row, const char* field)
    {
        return session->LabVariable(QStringLiteral("LAB_SERVER_%1_%2").arg(row + 1).arg(QLatin1String(field)));
    }

private slots:
    // The client's windows are raster windows: showing them loads no OpenGL
    // driver (on X that is the GLX integration, a DRI driver and LLVM,
    // tens of MB and a large share of the start-up).
    void windowsLoadNoOpenGlDriver()
    {
        StartWithList();
        if (QTest::currentTestFailed())
            return;
        QFile maps(QStringLiteral("/proc/%1/maps").arg(session->client().processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt5Widgets"));
        for (const char* driver : { "xcbglintegrations", "_dri.so", "libLLVM", "libGLX_mesa" })
            QVERIFY2(!mapped.contains(driver), driver);
    }

    // The first list source answers an HTML page; the rows come from the
    // second. A row's button connects through that very server, the
    // service carries a program's traffic through it and counts it, and the
    // same button lets it go.
    void connectThroughRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("bytes");
        QTest::newRow("SOCKS5") << 0 << 100000;
        QTest::newRow("HTTP CONNECT with login") << 1 << 250000;
        QTest::newRow("SOCKS5 with login") << 2 << 3000;
    }

    void connectThroughRow()
    {
        QFETCH(int, row);
        QFETCH(int, bytes);
        StartWithList();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!session->Connected());

        ConnectRow(row);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(session->ProxyHost(), Server(row, "ADDRESS"));
        QCOMPARE(QString::number(session->ProxyPort()), Server(row, "PORT"));
        QCOMPARE(QString::fromLatin1(session->Data()->proxyProtocol), Server(row, "PROTOCOL"));
        QCOMPARE(QString::fromLatin1(session->Data()->proxyUser), Server(row, "USER"));
        QVERIFY(E2eSession::WaitFor(
            [&] { return session->Setting(QStringLiteral("ipconnected")) == Server(row, "ADDRESS"); }, kChangeMs));

        const CurlResult fetched = session->Fetch(
            session->LabVariable(QStringLiteral("LAB_WEB_URL")) + QStringLiteral("/bytes/%1").arg(bytes));
        QVERIFY2(fetched.ok, qPrintable(fetched.error));
        QCOMPARE(fetched.downloaded, qint64(bytes));
        // Received: the whole response; sent: the request, nothing of the
        // SOCKS5 opening on either side.
        QVERIFY2(E2eSession::WaitFor(
                     [&] {
                         const contract::ProgramStat* curl = session->ProgramStats(QStringLiteral("curl"));
                         return curl && curl->counters.tcpBytesA == fetched.headerBytes + fetched.downloaded;
                     },
                     kStatsMs),
            "curl's traffic was not counted");
        QCOMPARE(qint64(session->ProgramStats(QStringLiteral("curl"))->counters.tcpBytesB), fetched.requestBytes);

        // The program appears in the Connections tab.
        QVERIFY(XDisplay::Click(form::kConnectionsTab.x(), form::kConnectionsTab.y()));
        QVERIFY2(E2eSession::WaitFor([&] { return session->InkIn(kFirstProgramRow); }, kStatsMs),
            "no program row in the Connections tab");
        QVERIFY(XDisplay::Click(form::kServersTab.x(), form::kServersTab.y()));
        QVERIFY(E2eSession::WaitFor([&] { return session->RowShown(0); }, kChangeMs));

        // Disconnecting through the same button: the service lets the
        // program go direct and counts no more of it.
        QVERIFY(session->ClickRowButton(row));
        QVERIFY2(E2eSession::WaitFor([&] { return !session->Connected(); }, kChangeMs), "still connected");
        QVERIFY(
            E2eSession::WaitFor([&] { return session->Setting(QStringLiteral("ipconnected")).isEmpty(); }, kChangeMs));
        const quint32 countedBefore = session->ProgramStats(QStringLiteral("curl"))->counters.tcpBytesA;
        const CurlResult direct
            = session->Fetch(session->LabVariable(QStringLiteral("LAB_WEB_URL")) + QStringLiteral("/bytes/5000"));
        QVERIFY2(direct.ok, qPrintable(direct.error));
        QTest::qWait(2500); // two publications of the statistics
        const contract::ProgramStat* curl = session->ProgramStats(QStringLiteral("curl"));
        QVERIFY(!curl || curl->counters.tcpBytesA == countedBefore);

        // The Connections tab is emptied.
        QVERIFY(XDisplay::Click(form::kConnectionsTab.x(), form::kConnectionsTab.y()));
        QVERIFY(E2eSession::WaitFor([&] { return !session->InkIn(kFirstProgramRow); }, kChangeMs));
    }

    // The first probe pass moves every bar from the strength the list
    // gave to what the reply's round trip says: full when it is short,
    // three quarters after 700 ms.
    void probePassMovesBars_data()
    {
        QTest::addColumn<int>("latencyMs");
        QTest::addColumn<double>("least");
        QTest::addColumn<double>("most");
        QTest::newRow("20 ms") << 20 << 0.97 << 1.0;
        QTest::newRow("700 ms") << 700 << 0.72 << 0.81; // 2300 of 3000
    }

    void probePassMovesBars()
    {
        QFETCH(int, latencyMs);
        QFETCH(double, least);
        QFETCH(double, most);
        StartWithList({},
            { QStringLiteral("--latency"), QString::number(latencyMs), QStringLiteral("--jitter"),
                QStringLiteral("0") });
        if (QTest::currentTestFailed())
            return;
        QString fills;
        const bool moved = E2eSession::WaitFor(
            [&] {
                fills.clear();
                bool all = true;
                for (int row = 0; row < form::kVisibleRows; ++row) {
                    const double fill = session->BarFill(row);
                    fills += QString::number(fill, 'f', 2) + QLatin1Char(' ');
                    all = all && fill >= least && fill <= most;
                }
                return all;
            },
            kListMs);
        QVERIFY2(moved, qPrintable(QStringLiteral("bars drawn at ") + fills));
    }

    // Killed while connected, the service is started again and carries the
    // traffic as before.
    void serviceKilledComesBack()
    {
        StartWithList();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(E2eSession::WaitFor([&] { return session->ServicePids().size() == 1; }, kRestartMs));
        ConnectRow(0);
        if (QTest::currentTestFailed())
            return;
        const QList<qint64> before = session->ServicePids();
        QVERIFY(session->ServiceRunning());

        QCOMPARE(::kill(pid_t(before.first()), SIGKILL), 0);
        QVERIFY2(E2eSession::WaitFor(
                     [&] {
                         const QList<qint64> now = session->ServicePids();
                         return now.size() == 1 && now != before && session->ServiceRunning()
                             && session->ServicePortAnswers();
                     },
                     kRestartMs),
            "no service came back");
        QVERIFY(session->Connected());
        QCOMPARE(session->ProxyHost(), Server(0, "ADDRESS"));

        const CurlResult fetched
            = session->Fetch(session->LabVariable(QStringLiteral("LAB_WEB_URL")) + QStringLiteral("/bytes/20000"));
        QVERIFY2(fetched.ok, qPrintable(fetched.error));
        QVERIFY2(
            E2eSession::WaitFor([&] { return session->ProgramStats(QStringLiteral("curl")) != nullptr; }, kStatsMs),
            "the new service counted nothing");
    }

    // Closing the window while connected asks first; yes lets the proxy go
    // and ends the client, no keeps both. Not connected, it just ends.
    void quitAsksWhileConnected_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("quits");
        QTest::newRow("connected, answered OK") << true << QStringLiteral("Return") << true;
        QTest::newRow("connected, cancelled") << true << QStringLiteral("Escape") << false;
        QTest::newRow("not connected") << false << QString() << true;
    }

    void quitAsksWhileConnected()
    {
        QFETCH(bool, connect);
        QFETCH(QString, answer);
        QFETCH(bool, quits);
        StartWithList();
        if (QTest::currentTestFailed())
            return;
        if (connect)
            ConnectRow(0);
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = session->client().processId();
        QVERIFY(session->display().RequestClose(session->MainWindow().id));

        if (connect) {
            TopLevelWindow question;
            QVERIFY2(E2eSession::WaitFor(
                         [&] {
                             question = session->display().FindWindow(pid, QStringLiteral("Are you sure"));
                             return question.id != 0;
                         },
                         kChangeMs),
                "no question asked");
            QVERIFY(session->Connected()); // nothing changes before the answer
            QVERIFY(XDisplay::MoveMouse(question.geometry.center().x(), question.geometry.center().y()));
            QVERIFY(XDisplay::Key(answer));
        }

        if (quits) {
            QVERIFY2(session->client().waitForFinished(kChangeMs), "the client did not end");
            QCOMPARE(session->client().exitStatus(), QProcess::NormalExit);
            QCOMPARE(session->client().exitCode(), 0);
            QVERIFY(!session->Connected());
            QCOMPARE(session->Data()->hwndMain, 0u);
        } else {
            QVERIFY(E2eSession::WaitFor(
                [&] { return session->display().FindWindow(pid, QStringLiteral("Are you sure")).id == 0; }, kChangeMs));
            QVERIFY(!session->client().waitForFinished(1000));
            QVERIFY(session->Connected());
            QCOMPARE(session->ProxyHost(), Server(0, "ADDRESS"));
        }
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
