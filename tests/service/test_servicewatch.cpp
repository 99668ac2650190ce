// ServiceWatch on its own, with a block of the test's own rather than the
// process's: the service stand-in started through it, the crash report
// built from its block, and the redirect module it keeps registered while
// a proxy is selected (the real scripts against this test's catalog).
#include "servicewatch.h"

#include "filebytes.h"
#include "globalconfig.h"
#include "httptestserver.h"
#include "localservice.h"
#include "modalboxanswerer.h"
#include "moduleregistration.h"
#include "runtimelogwatcher.h"
#include "servicesupervisor.h"
#include "sharedobjects.h"
#include "standinfixture.h"
#include "tickclock.h"

#include "contract/serviceerrors.h"

#include <QtTest>

#include <memory>

namespace {

constexpr std::uint32_t kMinute = 60 * 1000;

} // namespace

// Each slot gets a fresh ServiceWatch over block_, the test's own zeroed block, and a
// ModalBoxAnswerer whose requests() list holds every message box asked for, so no box is really
// shown. ServiceWatch works through ServiceSupervisor::Instance(), so that singleton is reset for
// each slot.
class TestServiceWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        // ConfigureClient gives the client a data folder inside the temporary home. On failure the
        // message prints the program path.
        QVERIFY2(
            standIn_.ConfigureClient(home_.path() + QStringLiteral("/data")), qPrintable(StandInFixture::Program()));
        // The process's own block, where a dying stand-in leaves its report.
        QVERIFY(GetShareData(true));

        // The rules server answers /user/rules.php with a fixed body. TARNWICK_RULES_HOSTS lists
        // its base URL twice, separated by a blank, so any entry taken from that list reaches this
        // server.
        QVERIFY(rules_.start());
        rules_.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body("<rules>served</rules>"));
        qputenv("TARNWICK_RULES_HOSTS", (rules_.url(QString()) + ' ' + rules_.url(QString())).toUtf8());
    }

    void cleanupTestCase() { SetServiceExecutablePath(QString()); }

    // Resetting the singleton clears the rules-download flag and the throttle history left by
    // earlier slots, so each slot's first launch downloads again.
    void init()
    {
        ServiceSupervisor::Instance().Reset();
        block_ = contract::ShareData {};
        boxes_ = std::make_unique<ModalBoxAnswerer>();
        watch_ = std::make_unique<ServiceWatch>(&block_, nullptr);
    }

    // Each slot ends with the watch and answerer gone, the default clock back, no program running
    // and no recorded launches.
    void cleanup()
    {
        watch_.reset();
        boxes_.reset();
        tickclock::SetSource({});
        standIn_.StopCrashing();
        QVERIFY(standIn_.StopAll());
        standIn_.ClearRecords();
    }

    // The first call downloads the served rules to RulesListPath and launches with the fifth
    // argument naming that file. While the service runs, later calls neither launch nor add a
    // throttle entry, and the 200 ms wait gives any stray launch time to show. Once the service
    // ends, the next call launches again, and no box is shown throughout.
    void startsTheServiceAndLeavesARunningOneAlone()
    {
        watch_->EnsureRunning();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInFixture::ServiceRunning(), 10000);
        QCOMPARE(ReadAll(RulesListPath()), QByteArray("<rules>served</rules>"));
        QCOMPARE(standIn_.Launches().first().value(4), "rulefile=" + RulesListPath());

        // Running: further calls start nothing.
        watch_->EnsureRunning();
        watch_->EnsureRunning();
        QTest::qWait(200);
        QCOMPARE(standIn_.LaunchCount(), 1);
        QCOMPARE(ServiceSupervisor::Instance().Throttle().History().size(), 1);

        // Gone: the next call brings it back.
        standIn_.EndRunning();
        QVERIFY(StandInFixture::WaitForNoService(5000));
        watch_->EnsureRunning();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 2, 10000);
        QVERIFY(boxes_->requests().isEmpty());
    }

    // A service that dies on every start is reported on the eleventh start
    // within twenty minutes, with what this watch's block says.
    void aServiceThatKeepsDyingIsReportedFromTheWatchedBlock()
    {
        // The clock starts at 5000 and moves one minute per start, so the eleven starts span ten
        // minutes, inside the twenty-minute window.
        std::uint32_t now = 5000;
        tickclock::SetSource([&now] { return now; });
        standIn_.CrashWith(1, 4444, 0); // into the process's block, not the watched one
        // The report must quote this block: code 11 with UDP port 9111. The closing checks confirm
        // that 4444 reached the process block but not the text.
        block_.errorCode = contract::ToCode(contract::ServiceError::UdpBind);
        block_.udpBindPort = 9111;
        for (int start = 1; start <= 11; ++start) {
            watch_->EnsureRunning();
            // Each start is waited on until its launch is recorded and the program has gone, so
            // the next call finds no service and launches again.
            QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), start, 10000);
            QVERIFY(StandInFixture::WaitForNoService(5000));
            // No box appears for starts one to ten, and exactly one appears on the eleventh.
            QCOMPARE(boxes_->requests().size(), start == 11 ? 1 : 0);
            now += kMinute;
        }
        const QString text = boxes_->requests().at(0).text;
        QVERIFY2(text.startsWith(QLatin1String("Sorry, Tarnwick Local Server crashed with error code:11. ")),
            qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("udp failed bind to 127.0.0.1 port:9111")), qPrintable(text));
        QCOMPARE(GetShareData(false)->tcpBindPort, quint16(4444));
        QVERIFY(!text.contains(QLatin1String("4444")));
    }

    // Without a block the code reads as 0 and no port sentence appears.
    void crashReport_data()
    {
        QTest::addColumn<bool>("hasBlock");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::newRow("tcp bind") << true << 1 << " tcp failed bind to 127.0.0.1 port:8080 inernal error: TCP BIND";
        QTest::newRow("udp bind") << true << 11 << " udp failed bind to 127.0.0.1 port:9111 inernal error: UDP BIND";
        QTest::newRow("no block") << false << 0 << "Unkown Error. inernal error: Unkown Error";
    }

    // A local ServiceWatch is used so a null block can be tried, and its box still lands in
    // boxes_. The text is the code prefix, the row's detail and the fixed tail carrying the
    // contact string.
    void crashReport()
    {
        QFETCH(bool, hasBlock);
        QFETCH(int, code);
        QFETCH(QString, detail);
        block_.errorCode = static_cast<std::uint16_t>(code);
        block_.tcpBindPort = 8080;
        block_.udpBindPort = 9111;
        ServiceWatch watch(hasBlock ? &block_ : nullptr, nullptr);

        watch.ReportCrash();

        QCOMPARE(boxes_->requests().size(), 1);
        const modalboxes::Request box = boxes_->requests().at(0);
        QCOMPARE(box.title, QStringLiteral("Tarnwick Message"));
        QCOMPARE(box.text,
            QStringLiteral("Sorry, Tarnwick Local Server crashed with error code:%1. ").arg(code) + detail
                + QStringLiteral(" \r\n Please restart your Tarnwick. if this issue still exists, please contact us "
                                 "at help@example.org . thank you very much."));
    }

    // The last column is the module's state before the call; a missing block counts as not
    // connected.
    void keepsTheModuleRegisteredWhileConnected_data()
    {
        QTest::addColumn<bool>("hasBlock");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("registered"); // before the call
        QTest::newRow("connected, module gone") << true << true << false;
        QTest::newRow("connected, registered") << true << true << true;
        QTest::newRow("disconnected, module gone") << true << false << false;
        QTest::newRow("disconnected, registered") << true << false << true;
        QTest::newRow("no block, module gone") << false << false << false;
    }

    void keepsTheModuleRegisteredWhileConnected()
    {
        QFETCH(bool, hasBlock);
        QFETCH(bool, connected);
        QFETCH(bool, registered);
        // Puts the module in the row's starting state; whichever call is used must succeed.
        QVERIFY(registered ? RegisterRedirectModule() : RemoveRedirectModule());
        const QByteArray catalogBefore = ReadAll(ProviderCatalogPath());
        // Writes the connected flag into block_, which the watch reads through its pointer.
        contract::StoreConnected(block_, connected);
        ServiceWatch watch(hasBlock ? &block_ : nullptr, nullptr);

        watch.KeepModuleInstalled();

        // Afterwards the module is present when it already was or when the block says connected.
        QCOMPARE(RedirectModuleInstalled(), registered || connected);
        // A module already there is left as it is: the scripts did not run.
        if (registered || !connected)
            QCOMPARE(ReadAll(ProviderCatalogPath()), catalogBefore);
        QVERIFY(boxes_->requests().isEmpty());
    }

    // A module that cannot be registered now is tried again on the next call.
    void aFailedReinstallIsTriedAgain()
    {
        // While registration is blocked, the call leaves the module missing, logs exactly one
        // failure line and shows no box.
        QVERIFY(BlockRedirectModule());
        contract::StoreConnected(block_, true);
        RuntimeLogWatcher log;

        watch_->KeepModuleInstalled();
        QVERIFY(!RedirectModuleInstalled());
        QVERIFY(boxes_->requests().isEmpty());
        const QStringList failed = log.newMessages();
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().contains(QLatin1String("Reinstalling the redirect module failed")),
            qPrintable(failed.first()));

        // After RemoveRedirectModule the same call registers the module without logging anything,
        // so an earlier failure does not stop later attempts.
        QVERIFY(RemoveRedirectModule());
        log.restart();
        watch_->KeepModuleInstalled();
        QVERIFY(RedirectModuleInstalled());
        QVERIFY(boxes_->requests().isEmpty());
        QVERIFY(log.newMessages().isEmpty());
    }

private:
    StandInFixture standIn_;
    QTemporaryDir home_;
    HttpTestServer rules_;
    // Value-initialized to zeros, and init assigns a fresh zeroed block before every slot.
    contract::ShareData block_ {};
    std::unique_ptr<ModalBoxAnswerer> boxes_;
    // Holds a pointer to block_ and is declared after it, so it is destroyed first.
    std::unique_ptr<ServiceWatch> watch_;
};

// QTEST_MAIN builds a full application object, unlike the GUI-less main used by the other service
// tests.
QTEST_MAIN(TestServiceWatch)
#include "test_servicewatch.moc"
