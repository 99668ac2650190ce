// Ending the client from outside: SIGTERM (log-out), SIGINT (Ctrl-C) and
// SIGHUP (the terminal went) run the same shutdown as Quit, without its
// question: the service is told nothing is connected and no window is
// published, and the settings are saved; the program then ends normally.
// TW_TEST_NEEDS_X11
#include "e2esession.h"

#include <QFile>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kListMs = 20000;
constexpr int kChangeMs = 10000;
constexpr int kEndMs = 10000;

} // namespace

class TestSignals : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<E2eSession> session;

private slots:
    void init()
    {
        session = std::make_unique<E2eSession>();
        QVERIFY2(session->Problem().isEmpty(), qPrintable(session->Problem()));
    }

    void cleanup() { EndSession(session); }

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
        QVERIFY(session->WriteSettings());
        QVERIFY2(session->StartLab(), "the lab did not start");
        QVERIFY2(session->StartClient(), "the client's window did not show");
        QVERIFY2(E2eSession::WaitFor([&] { return session->RowShown(0); }, kListMs), "no server list shown");
        QVERIFY(session->ClickRowButton(0));
        QVERIFY2(E2eSession::WaitFor([&] { return session->Connected(); }, kChangeMs), "connected stayed 0");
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
