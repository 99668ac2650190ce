// The rules list download against local test servers: the primary host,
// the fallback, the failure box, and a previous file that survives.
#include "download.h"
#include "filebytes.h"
#include "globalconfig.h"
#include "httptestserver.h"
#include "localservice.h"
#include "modalboxes.h"
#include "rulesdownload.h"
#include "runtimelogwatcher.h"

#include "buildconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <memory>

// Each test gets its own temporary folder and its own box recorder, so files and boxes never carry
// over from one test to the next.
class RulesDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        boxes_.clear();
        // Installed again before each test and removed in cleanup; every box is recorded and
        // answered with Ok.
        modalboxes::SetAnswerer([this](const modalboxes::Request& request) {
            boxes_ << request;
            return QMessageBox::Ok;
        });
        // A fresh folder each time; the data folder inside it does not exist yet.
        folder_.reset(new QTemporaryDir);
        QVERIFY(folder_->isValid());
        // No test except the ones that call mkpath creates data/, so the download itself must
        // create the folder before it can write the file.
        rulesFile_ = folder_->filePath(QStringLiteral("data/rules.xml"));
    }
    void cleanup()
    {
        modalboxes::SetAnswerer({});
        // Leaves later tests, and hostsDefaultToTheBuildSetting above all, with the variable
        // unset.
        qunsetenv("TARNWICK_RULES_HOSTS");
    }

    void hosts_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("two") << QByteArray("http://127.0.0.1:81 http://127.0.0.1:82")
                             << QStringList { "http://127.0.0.1:81/user/rules.php",
                                    "http://127.0.0.1:82/user/rules.php" };
        QTest::newRow("blanks around, trailing slash")
            << QByteArray("  http://a.test/ \t http://b.test//  ")
            << QStringList { "http://a.test/user/rules.php", "http://b.test/user/rules.php" };
        QTest::newRow("one: no fallback")
            << QByteArray("http://a.test") << QStringList { "http://a.test/user/rules.php" };
        QTest::newRow("three: third ignored")
            << QByteArray("http://a.test http://b.test http://c.test")
            << QStringList { "http://a.test/user/rules.php", "http://b.test/user/rules.php" };
    }

    void hosts()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QStringList, urls);
        qputenv("TARNWICK_RULES_HOSTS", variable);
        QCOMPARE(RulesListUrls(), urls);
    }

    void hostsDefaultToTheBuildSetting_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("unset") << false << QByteArray();
        QTest::newRow("empty") << true << QByteArray();
        QTest::newRow("blank") << true << QByteArray("   ");
    }

    // Unset, empty and blank values all fall back to the host list set at build time, which must
    // hold exactly two hosts.
    void hostsDefaultToTheBuildSetting()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, variable);
        if (set)
            qputenv("TARNWICK_RULES_HOSTS", variable);
        const QStringList expected
            = QString::fromUtf8(buildconfig::kRulesHosts).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(expected.size(), 2);
        QCOMPARE(RulesHosts(), expected);
    }

    void fromThePrimary()
    {
        HttpTestServer primary;
        HttpTestServer fallback;
        QVERIFY(primary.start() && fallback.start());
        // Non-ASCII text must arrive as the same UTF-8 bytes.
        const QByteArray rules = "<rules>\n<rule app=\"f\xc3\xbc.exe\"/>\n</rules>\n";
        primary.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body(rules));
        fallback.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body("fallback"));

        // A null parent: the download still works, and any box would still go to the recorder.
        QVERIFY(DownloadRulesList(
            { primary.url(QStringLiteral("/user/rules.php")), fallback.url(QStringLiteral("/user/rules.php")) },
            rulesFile_, nullptr));
        QCOMPARE(ReadAll(rulesFile_), rules);
        QCOMPARE(primary.requests().size(), 1);
        QCOMPARE(primary.requests().first().method, QByteArray("GET"));
        QCOMPARE(fallback.requests().size(), 0);
        QVERIFY(boxes_.isEmpty());
        // Written in one go: no temporary file is left beside it.
        QCOMPARE(QDir(folder_->filePath(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden),
            QStringList { "rules.xml" });
    }

    // Six ways for the primary to fail, and in each one the fallback must supply the list.
    void fromTheFallback_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused") << "refused";
        QTest::newRow("empty body") << "empty";
        QTest::newRow("hang-up") << "hang-up";
        QTest::newRow("404 page") << "404";
        QTest::newRow("500 page") << "500";
        QTest::newRow("stalled") << "stalled";
    }

    void fromTheFallback()
    {
        QFETCH(QString, failure);
        HttpTestServer primary;
        HttpTestServer fallback;
        QVERIFY(primary.start() && fallback.start());
        // Hanging up is the default, and it also covers the "refused" row, whose URL never reaches
        // this server.
        HttpTestServer::Reply failed = HttpTestServer::Reply::hangUp();
        if (failure == "empty")
            failed = HttpTestServer::Reply::body("");
        else if (failure == "404" || failure == "500")
            failed = HttpTestServer::Reply::body("<html><body>Error</body></html>", failure.toInt());
        else if (failure == "stalled")
            failed = HttpTestServer::Reply::noAnswer();
        primary.route(QStringLiteral("/user/rules.php"), failed);
        // The "stalled" row gets no answer at all; a 300 ms stall limit makes the download give up
        // on it quickly and move to the fallback.
        SetDownloadStallMs(300);
        fallback.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body("<rules/>"));
        // refusingUrl points at a port that refuses connections, so only in this row does the
        // primary server see no request.
        const QString primaryUrl = failure == "refused" ? HttpTestServer::refusingUrl(QStringLiteral("/user/rules.php"))
                                                        : primary.url(QStringLiteral("/user/rules.php"));

        QVERIFY(
            DownloadRulesList({ primaryUrl, fallback.url(QStringLiteral("/user/rules.php")) }, rulesFile_, nullptr));
        // The stall limit is set back to 0 after the download.
        SetDownloadStallMs(0);
        QCOMPARE(ReadAll(rulesFile_), QByteArray("<rules/>"));
        // (Qt's network layer retries a GET once when the server hangs up.)
        QCOMPARE(primary.requests().isEmpty(), failure == "refused");
        QCOMPARE(fallback.requests().size(), 1);
        QVERIFY(boxes_.isEmpty());
    }

    // The primary refuses and the fallback sends an empty body, which also counts as a failure;
    // the old file must survive untouched.
    void bothFailKeepsThePreviousFile()
    {
        HttpTestServer fallback;
        QVERIFY(fallback.start());
        fallback.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body(""));
        QVERIFY(QDir().mkpath(folder_->filePath(QStringLiteral("data"))));
        QVERIFY(WriteAll(rulesFile_, "<rules>from an earlier run</rules>"));
        QWidget parent;

        // A widget is passed as parent this time, and the failure still goes through the box
        // answerer.
        QVERIFY(!DownloadRulesList({ HttpTestServer::refusingUrl(QStringLiteral("/user/rules.php")),
                                       fallback.url(QStringLiteral("/user/rules.php")) },
            rulesFile_, &parent));
        QCOMPARE(fallback.requests().size(), 1);
        QCOMPARE(ReadAll(rulesFile_), QByteArray("<rules>from an earlier run</rules>"));
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_.first().kind, modalboxes::Request::Information);
        QCOMPARE(boxes_.first().title, QStringLiteral("Update Rules List failed"));
        QCOMPARE(boxes_.first().text,
            QStringLiteral(
                "Update Rules List failed, Please check your network connection and restart Tarnwick again."));
        // The box is an Information box with only an Ok button.
        QCOMPARE(boxes_.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // Error pages from both hosts leave a good list as it was.
    void errorPagesKeepThePreviousFile()
    {
        HttpTestServer primary;
        HttpTestServer fallback;
        QVERIFY(primary.start() && fallback.start());
        primary.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body("<html>Not Found</html>", 404));
        fallback.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body("<html>Oops</html>", 500));
        QVERIFY(QDir().mkpath(folder_->filePath(QStringLiteral("data"))));
        QVERIFY(WriteAll(rulesFile_, "<rules>good</rules>"));

        QVERIFY(!DownloadRulesList(
            { primary.url(QStringLiteral("/user/rules.php")), fallback.url(QStringLiteral("/user/rules.php")) },
            rulesFile_, nullptr));
        QCOMPARE(primary.requests().size(), 1);
        QCOMPARE(fallback.requests().size(), 1);
        QCOMPARE(ReadAll(rulesFile_), QByteArray("<rules>good</rules>"));
        QCOMPARE(boxes_.size(), 1);
    }

    void bothFailWithoutPreviousFileCreatesNone()
    {
        // Only one URL is given, so there is no fallback to try.
        QVERIFY(!DownloadRulesList(
            { HttpTestServer::refusingUrl(QStringLiteral("/user/rules.php")) }, rulesFile_, nullptr));
        // A failed download leaves no file behind, not even an empty one, yet it still shows the
        // box.
        QVERIFY(!QFile::exists(rulesFile_));
        QCOMPARE(boxes_.size(), 1);
    }

    // The update at the service's start: a failure leaves one line in the
    // runtime log, whether the list could not be fetched or not be saved.
    void startUpdateLogsAFailureOnce_data()
    {
        QTest::addColumn<bool>("served");
        QTest::newRow("no host answers") << false;
        QTest::newRow("the list cannot be saved") << true;
    }

    // In the "served" row the download succeeds but the save fails; in the other row no host
    // answers at all, so the host sees no request.
    void startUpdateLogsAFailureOnce()
    {
        QFETCH(bool, served);
        HttpTestServer host;
        QVERIFY(host.start());
        host.route(QStringLiteral("/user/rules.php"), HttpTestServer::Reply::body("<rules/>"));
        qputenv("TARNWICK_RULES_HOSTS",
            (served ? host.url(QStringLiteral("/")) : HttpTestServer::refusingUrl(QStringLiteral("/"))).toUtf8());
        // RulesListPath is built from the global data folder, so it is moved into the test folder
        // here and put back after the update.
        const QString dataDir = g_config.dataDir;
        g_config.dataDir = folder_->path();
        // A folder with something in it stands where the list belongs.
        QVERIFY(QDir().mkpath(RulesListPath() + QStringLiteral("/taken")));
        RuntimeLogWatcher log;

        // Runs only the rules update of the start-up actions, with no parent and no other
        // settings.
        LocalServiceActions(nullptr, {}).updateRules();

        g_config.dataDir = dataDir;
        const QStringList logged = log.newMessages();
        QCOMPARE(logged.size(), 1);
        // A failed save names the path of the list in its log line, while a failed fetch starts
        // with the name of the download routine.
        QVERIFY2(served ? logged.first().contains(folder_->filePath(QStringLiteral("rules.xml")))
                        : logged.first().startsWith(QLatin1String("DownloadHttpFile")),
            qPrintable(logged.first()));
        QCOMPARE(host.requests().size(), served ? 1 : 0);
        // Either failure shows exactly one box.
        QCOMPARE(boxes_.size(), 1);
    }

private:
    // Replaced in each init, so each test gets a new empty folder.
    std::unique_ptr<QTemporaryDir> folder_;
    QString rulesFile_;
    QList<modalboxes::Request> boxes_;
};

QTEST_MAIN(RulesDownloadTest)
#include "test_rulesdownload.moc"
