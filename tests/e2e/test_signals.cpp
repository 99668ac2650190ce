// Ending the client from outside: SIGTERM (log-out), SIGINT (Ctrl-C) and
// SIGHUP (the terminal went) run the same shutdown as Quit, without its
// question: the service is told nothing is connected and no window is
// published, and the settings are saved; the program then ends normally.
// TW_TEST_NEEDS_X11
#include "e2etest.h"

#include <QFile>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kEndMs = 10000;

} // namespace

class TestSignals : public E2eTest {
    Q_OBJECT

private slots:
    void endsLikeQuit_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void endsLikeQuit()
    {
        QFETCH(int, signalNumber);
        StartWithList();
        if (QTest::currentTestFailed())
            return;
        ConnectRow(0);
        if (QTest::currentTestFailed())
            return;
        contract::ShareData* block = session->Data();
        QVERIFY(block);
        QVERIFY(__atomic_load_n(&block->hwndMain, __ATOMIC_ACQUIRE) != 0);
        const QString server = session->ProxyHost();
        // Gone, so that only a save at the end can bring it back.
        QVERIFY(QFile::remove(session->DataFile(QStringLiteral("appconfig.xml"))));

        ::kill(pid_t(session->client().processId()), signalNumber);

        QVERIFY2(session->client().waitForFinished(kEndMs), "the client did not end");
        QCOMPARE(session->client().exitStatus(), QProcess::NormalExit);
        QCOMPARE(session->client().exitCode(), 0);
        QVERIFY(!session->Connected());
        QCOMPARE(__atomic_load_n(&block->hwndMain, __ATOMIC_ACQUIRE), 0u);
        QCOMPARE(session->Setting(QStringLiteral("ipconnected")), server);
    }
};

QTEST_GUILESS_MAIN(TestSignals)
#include "test_signals.moc"
