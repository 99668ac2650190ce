// The main window's service glue with the service stand-in and local rules
// servers: StartServer (the speed timer, the running mutex, the launch, the
// once-per-run rules list, the crash report, nested calls), and the
// redirect-module buttons.
//
// The statistics readings call StartServer while a proxy is selected;
// these tests look at the supervision they drive.
#include "filebytes.h"
#include "globalconfig.h"
#include "httptestserver.h"
#include "localservice.h"
#include "mainwindow.h"
#include "modalboxes.h"
#include "platform/platform.h"
#include "servicesupervisor.h"
#include "servicewatch.h"
#include "sharedobjects.h"
#include "standinfixture.h"
#include "tickclock.h"
#include "trafficstatistics.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Sixty thousand milliseconds, the step by which the tests move the fake tick clock between
// starts; that clock is a 32-bit millisecond count.
constexpr std::uint32_t kMinute = 60 * 1000;

} // namespace

class MainWindowServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A data folder with blanks: the rules file argument must stay whole.
        QVERIFY(home_.isValid());
        QVERIFY2(standIn_.ConfigureClient(home_.path() + QStringLiteral("/my data/Tarnwick/data")),
            qPrintable(StandInFixture::Program()));

        // Both servers must be listening before their URLs go into the environment variable and
        // before the window exists.
        QVERIFY(primary_.start() && fallback_.start());
        // The duringDownload_ hook runs while StartServer is still waiting for this reply, which
        // lets a test call back into StartServer in the middle of the download.
        primary_.route(QStringLiteral("/user/rules.php"), [this](const HttpTestServer::Request&) {
            if (duringDownload_)
                duringDownload_();
            return HttpTestServer::Reply::body(rulesBody_);
        });
        // The fallback serves a different body, so a test can tell from the saved file which host
        // answered.
        fallback_.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body("<rules>fallback</rules>"));
        // Base URLs with no path, primary first, separated by one blank; the download appends the
        // rules path to each.
        qputenv("TARNWICK_RULES_HOSTS", (primary_.url(QString()) + ' ' + fallback_.url(QString())).toUtf8());

        // Every box is recorded and answered with Ok at once, so no dialog ever blocks; duringBox_
        // runs while the box counts as open.
        modalboxes::SetAnswerer([this](const modalboxes::Request& request) {
            boxes_ << request;
            if (duringBox_)
                duringBox_();
            return QMessageBox::Ok;
        });

        // Built after the answerer is installed, so any box the window raises goes to the
        // recorder.
        window_ = new MainWindow;
        QVERIFY(window_->HasShareData());
        traffic_ = window_->findChild<TrafficStatistics*>();
        QVERIFY(traffic_);
        // The speed timer must still be stopped here, because the first test checks that
        // StartServer is what starts it.
        QVERIFY(!traffic_->IsTicking());
    }

    void cleanupTestCase()
    {
        // The window is deleted while the answerer is still installed.
        delete window_;
        modalboxes::SetAnswerer({});
        SetServiceExecutablePath(QString());
    }

    void init()
    {
        // Clears the recorded start times and the rules-fetched-this-run flag, so each test begins
        // with no starts and with the rules not yet fetched.
        ServiceSupervisor::Instance().Reset();
        boxes_.clear();
        duringBox_ = nullptr;
        duringDownload_ = nullptr;
        rulesBody_ = "<rules>primary</rules>";
        // Kept at zero so the speed timer does not relaunch a service that a test has stopped on
        // purpose.
        GetShareData(true)->connected = 0;
        GetShareData(true)->errorCode = 0;
        // Without an old list, the file's content shows what this test's download wrote.
        QFile::remove(RulesListPath());
    }

    void cleanup()
    {
        GetShareData(true)->connected = 0;
        // Puts back the real clock after the tests that drive a fake one.
        tickclock::SetSource({});
        standIn_.StopCrashing();
        QVERIFY(standIn_.StopAll());
        // Clearing the records makes LaunchCount start from zero in the next test.
        standIn_.ClearRecords();
    }

    // Runs first: the window's first StartServer.
    void firstCallStartsTheTimerAndLeavesARunningServiceAlone()
    {
        // Holding the service's named mutex makes the service look alive, so StartServer must
        // neither fetch rules nor launch.
        platform::NamedMutex running(contract::kServiceMutexName);
        QVERIFY(running.Create());
        window_->StartServer();
        QVERIFY(traffic_->IsTicking());
        QCOMPARE(traffic_->IntervalMs(), 1200);
        QVERIFY(ServiceSupervisor::Instance().Throttle().History().isEmpty());
        QVERIFY(!ServiceSupervisor::Instance().RulesUpdated());
        QCOMPARE(primary_.requests().size(), 0);

        // The service has gone: the next call fetches the rules and launches.
        running.Close();
        window_->StartServer();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);
        QCOMPARE(primary_.requests().size(), 1);
        QCOMPARE(ReadAll(RulesListPath()), QByteArray("<rules>primary</rules>"));
        // The rules file path lies under a data folder with a blank in its name, yet it arrives as
        // one whole argument; a later test reads it by its index, 4.
        QCOMPARE(standIn_.Launches().first(),
            (QStringList { "hide=1", "proxydataname=GlobalBRELLON_DATA", "svrruningname=tarnwicksvrrun",
                "svrsatusname=brellon_stat", "rulefile=" + g_config.dataDir + "/rules.xml", "port=9111" }));
        QVERIFY(boxes_.isEmpty());
        QCOMPARE(traffic_->IntervalMs(), 1200);
    }

    void rulesAreFetchedOncePerRun()
    {
        window_->StartServer();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);
        const int requests = primary_.requests().size();
        QVERIFY(standIn_.StopAll());
        window_->StartServer();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 2, 10000);
        QCOMPARE(primary_.requests().size(), requests);
    }

    void relaunchedWhileConnectedOnly()
    {
        window_->StartServer();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);

        // Connected: the speed timer brings a dead service back.
        GetShareData(true)->connected = 1;
        // Only the speed timer's StartServer can bring this service back, since the test itself
        // makes no call here.
        standIn_.EndRunning();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 2, 10000);
        QTRY_VERIFY(StandInFixture::ServiceRunning());

        // Not connected: it stays dead, tick after tick.
        GetShareData(true)->connected = 0;
        standIn_.EndRunning();
        QVERIFY(StandInFixture::WaitForNoService(5000));
        QSignalSpy ticks(traffic_, &TrafficStatistics::ticked);
        // Three ticks at 1200 ms each take about 3.6 s, well inside the 10 s limit, and still no
        // launch follows.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 10000);
        QCOMPARE(standIn_.LaunchCount(), 2);
        QVERIFY(!StandInFixture::ServiceRunning());
    }

    // Starts one minute apart, with only the last ten kept: starts 1 to 10 raise nothing, start 11
    // comes ten minutes after start 1 and raises the first report, and start 12 raises the second.
    void eleventhStartWithinTwentyMinutesIsReported()
    {
        std::uint32_t now = 5000;
        tickclock::SetSource([&now] { return now; });
        // Error code 11 and port 9111 are the values the expected report text contains.
        standIn_.CrashWith(11, 0, 9111);
        // A timer tick while the report is open must not stack anything.
        int nestedCalls = 0;
        // Each report runs one nested StartServer while its box is open; the exact launch count
        // checked in the loop shows that these calls launch nothing extra.
        duringBox_ = [&] {
            ++nestedCalls;
            window_->StartServer();
        };

        // Compared character for character, including the CR LF in the middle.
        const QString report = QStringLiteral(
            "Sorry, Tarnwick Local Server crashed with error code:11.  udp failed bind to 127.0.0.1 port:9111 "
            "inernal error: UDP BIND \r\n Please restart your Tarnwick. if this issue still exists, please contact "
            "us at help@example.org . thank you very much.");
        for (int start = 1; start <= 12; ++start) {
            window_->StartServer();
            QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), start, 10000);
            QVERIFY(StandInFixture::WaitForNoService(5000));
            // For example, start 11 expects max(0, 1) = 1 box and start 12 expects 2.
            QCOMPARE(boxes_.size(), qMax(0, start - 10));
            now += kMinute;
        }
        QCOMPARE(nestedCalls, 2);
        QCOMPARE(ServiceSupervisor::Instance().Throttle().History().size(), 10);
        for (const modalboxes::Request& box : qAsConst(boxes_)) {
            QCOMPARE(box.title, QStringLiteral("Tarnwick Message"));
            QCOMPARE(box.text, report);
        }
    }

    // Fourteen starts, each one 20 minutes and 1 ms after the last, so no earlier start ever falls
    // inside the twenty-minute window.
    void startsTwentyMinutesApartAreNeverReported()
    {
        // The clock starts 3,600,000 ms below 2^32 and moves 1,200,001 ms per start, so the fourth
        // start reads 2 after the wrap; the elapsed time must still come out as 1,200,001.
        std::uint32_t now = 0xFFFFFFFFu - 60 * kMinute; // and across the wrap
        tickclock::SetSource([&now] { return now; });
        standIn_.CrashWith(1, 0, 0);
        for (int start = 1; start <= 14; ++start) {
            window_->StartServer();
            QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), start, 10000);
            QVERIFY(StandInFixture::WaitForNoService(5000));
            now += 20 * kMinute + 1;
        }
        QVERIFY(boxes_.isEmpty());
        // Starts that fall outside the window are dropped, so only the latest start stays in the
        // history.
        QCOMPARE(ServiceSupervisor::Instance().Throttle().History().size(), 1);
    }

    // The nested call comes from inside the server's reply handler, so it happens while the outer
    // StartServer is still downloading; nestedCalls is already 1 when the outer call returns.
    void callDuringTheDownloadIsIgnored()
    {
        const int requestsBefore = primary_.requests().size();
        int nestedCalls = 0;
        duringDownload_ = [&] {
            ++nestedCalls;
            window_->StartServer();
        };
        window_->StartServer();
        QCOMPARE(nestedCalls, 1);
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);
        // One start recorded, one download made: the nested call did neither.
        QCOMPARE(ServiceSupervisor::Instance().Throttle().History().size(), 1);
        QCOMPARE(primary_.requests().size(), requestsBefore + 1);
    }

    void failedDownloadKeepsTheOldListAndStillLaunches()
    {
        QVERIFY(WriteAll(RulesListPath(), "<rules>earlier run</rules>"));
        // Both hosts refuse the connection, so the download fails at once.
        qputenv("TARNWICK_RULES_HOSTS",
            (HttpTestServer::refusingUrl(QString()) + ' ' + HttpTestServer::refusingUrl(QString())).toUtf8());
        window_->StartServer();
        // The working hosts are put back right away, so the later tests fetch from the servers
        // again.
        qputenv("TARNWICK_RULES_HOSTS", (primary_.url(QString()) + ' ' + fallback_.url(QString())).toUtf8());

        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_.first().title, QStringLiteral("Update Rules List failed"));
        QCOMPARE(boxes_.first().text,
            QStringLiteral(
                "Update Rules List failed, Please check your network connection and restart Tarnwick again."));
        QCOMPARE(ReadAll(RulesListPath()), QByteArray("<rules>earlier run</rules>"));
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 1, 10000);
        // Even after the failure, the launch still points the service at the old list that was
        // left in place.
        QCOMPARE(standIn_.Launches().first().value(4), "rulefile=" + RulesListPath());

        // No second attempt in this run.
        QVERIFY(standIn_.StopAll());
        window_->StartServer();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_.LaunchCount(), 2, 10000);
        // After a failed attempt this run, the rules are not fetched again and no second box
        // appears.
        QCOMPARE(boxes_.size(), 1);
    }

    void crashReportOfTheStoredCode()
    {
        GetShareData(true)->errorCode = 1;
        GetShareData(true)->tcpBindPort = 0;
        // The report is asked for directly; no service runs, so it can only read what is stored in
        // the shared data.
        window_->findChild<ServiceWatch*>()->ReportCrash();
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_.first().text,
            QStringLiteral("Sorry, Tarnwick Local Server crashed with error code:1.  tcp failed bind to 127.0.0.1 "
                           "port:0 inernal error: TCP BIND \r\n Please restart your Tarnwick. if this issue still "
                           "exists, please contact us at help@example.org . thank you very much."));
    }

    void moduleButtons()
    {
        // Without a catalog the first install really registers the module, so the messages come in
        // a fixed order.
        QFile::remove(QString::fromStdString(platform::ProviderCatalogLocation()));
        // Returns the texts of the recorded boxes and empties the list; a box with another title
        // turns the result into one line naming that title, which fails the comparison.
        const auto shown = [this] {
            QStringList texts;
            for (const modalboxes::Request& box : qAsConst(boxes_)) {
                if (box.title != QStringLiteral("Tarnwick Message"))
                    return QStringList { "wrong title: " + box.title };
                texts << box.text;
            }
            boxes_.clear();
            return texts;
        };

        // The buttons are there in debug mode only; a click works either way.
        auto* install = window_->findChild<QAbstractButton*>(QStringLiteral("installBtn"));
        auto* uninstall = window_->findChild<QAbstractButton*>(QStringLiteral("uninstallBtn"));
        QVERIFY(install && uninstall);
        install->click();
        QCOMPARE(shown(), QStringList { "Install successfully" });
        install->click();
        QCOMPARE(shown(), QStringList { "Already installed." });
        uninstall->click();
        QCOMPARE(shown(), QStringList { "Remove successfully" });
        uninstall->click();
        QCOMPARE(shown(), QStringList { "Service does not exist." });
        install->click();
        QCOMPARE(shown(), QStringList { "Install successfully" });
    }

private:
    StandInFixture standIn_;
    QTemporaryDir home_;
    HttpTestServer primary_;
    HttpTestServer fallback_;
    // Body the primary serves for the rules path; init sets it back to the primary text.
    QByteArray rulesBody_;
    // Owned by the test and deleted in cleanupTestCase.
    MainWindow* window_ = nullptr;
    // A child of the window, found by type; the test does not own it.
    TrafficStatistics* traffic_ = nullptr;
    QList<modalboxes::Request> boxes_;
    // Optional hooks, set to null in init; when set, one runs while a box is open and the other
    // while the primary is answering.
    std::function<void()> duringBox_;
    std::function<void()> duringDownload_;
};

QTEST_MAIN(MainWindowServiceTest)
#include "test_mainwindowservice.moc"
