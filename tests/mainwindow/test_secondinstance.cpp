// Two real processes: a second start hands over to the running instance,
// and a killed instance leaves nothing behind that blocks the next start.
#include "globalconfig.h"
#include "mainwindow.h"
#include "modalboxanswerer.h"
#include "sharedobjects.h"

#include "contract/names.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {

QString ClientProgram()
{
    return QString::fromLocal8Bit(qgetenv("TARNWICK_BIN_DIR")) + QStringLiteral("/tarnwick");
}

// A client process that touches nothing outside the test: no list hosts,
// and the test holds the service's running marker so no service starts.
std::unique_ptr<QProcess> StartClient()
{
    std::unique_ptr<QProcess> client(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNWICK_LIST_HOSTS"), QStringLiteral("http://127.0.0.1:9 http://127.0.0.1:9"));
    env.insert(QStringLiteral("TARNWICK_RULES_HOSTS"), QStringLiteral("http://127.0.0.1:9 http://127.0.0.1:9"));
    client->setProcessEnvironment(env);
    client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client->start(ClientProgram(), QStringList());
    client->waitForStarted(5000);
    return client;
}

void Stop(QProcess* process)
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

// Waits until a client process has published its window in the block.
bool WaitForPublishedWindow(QProcess* client)
{
    for (int i = 0; i < 200 && client->state() == QProcess::Running; ++i) {
        CFileMapping block(QString::fromLatin1(contract::kDataBlockName), contract::kShareDataSize, false);
        if (block.view() && static_cast<contract::ShareData*>(block.view())->hwndMain != 0)
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

class TestSecondInstance : public QObject {
    Q_OBJECT

private:
    CNamedMutex serviceMarker_ { QString::fromLatin1(contract::kServiceMutexName) };

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(ClientProgram()), "the client must be built beside the tests");
        QVERIFY(serviceMarker_.Create());
    }

    void killedInstanceDoesNotBlockTheNextStart()
    {
        std::unique_ptr<QProcess> first = StartClient();
        QVERIFY(WaitForPublishedWindow(first.get()));
        first->kill(); // SIGKILL: no clean-up at all
        QVERIFY(first->waitForFinished(5000));

        QVERIFY(!CNamedMutex(QString::fromLatin1(contract::kInstanceMutexName)).Exists());
        CFileMapping leftover(QString::fromLatin1(contract::kDataBlockName), contract::kShareDataSize, false);
        QVERIFY(!leftover.view());

        std::unique_ptr<QProcess> next = StartClient();
        const bool published = WaitForPublishedWindow(next.get());
        const bool stillRunning = next->state() == QProcess::Running;
        Stop(next.get());
        QVERIFY(published);
        QVERIFY(stillRunning);
    }

    void startWhileTheFirstHasNoWindowYetJoinsItsBlock()
    {
        // A first instance between creating its guard and its window: the
        // guard and the block exist, no handle is published. The second start
        // goes on and its window uses the first one's block.
        CNamedMutex guard(QString::fromLatin1(contract::kInstanceMutexName));
        QVERIFY(guard.Create());
        CFileMapping block(QString::fromLatin1(contract::kDataBlockName), contract::kShareDataSize, true);
        QVERIFY(block.view());
        std::unique_ptr<QProcess> client = StartClient();
        const bool published = WaitForPublishedWindow(client.get());
        const quint32 handle = static_cast<contract::ShareData*>(block.view())->hwndMain;
        const qint64 pid = client->processId();
        Stop(client.get());
        QVERIFY(published);
        QCOMPARE(handle, quint32(pid)); // its handle landed in our block
    }

    // Last: from here on this process holds the shared data block itself.
    void secondStartActivatesTheRunningWindow()
    {
        // This process is the first instance: its guard and its window.
        SetConfigDefaults();
        CNamedMutex guard(QString::fromLatin1(contract::kInstanceMutexName));
        QVERIFY(guard.Create());
        ModalBoxAnswerer boxes;
        MainWindow window;
        QVERIFY(window.HasShareData());
        window.showMinimized();
        window.hide(); // as in the tray
        QVERIFY(!window.isVisible());

        std::unique_ptr<QProcess> second = StartClient();
        QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 10000);
        QCOMPARE(second->exitCode(), 255); // -1
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());

        window.close();
        QCOMPARE(GetShareData(true)->hwndMain, 0u);
    }
};

QTEST_MAIN(TestSecondInstance)
#include "test_secondinstance.moc"
