// The update check: version numbers, the reply, and the query against a
// local HTTP server, alone and from the settings dialog's button.
#include "buildconfig.h"
#include "httptestserver.h"
#include "platformhelpers.h"
#include "programdlg.h"
#include "redirectfixture.h"
#include "updatecheck.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Tests the update check from its parts up: VersionNumber folds dotted text into one number,
// IsNewerVersion compares a published version with the running one, PublishedVersionOfReply takes
// the reply's first line, and UpdateCheck::Query fetches that reply over HTTP. Queries go to an
// HttpTestServer whose address an UpdateAddress puts in the environment for the length of one
// test; UpdateQueryUrl falls back to the built-in address once it is gone. The last test drives
// all of it from the settings dialog's button, with message boxes recorded and the page opener
// replaced by a script that logs each address it gets. kRunning is the running version the direct
// queries compare with.
const char kRunning[] = "1.0.0.0";

// Points the query at `url` for the life of the object.
class UpdateAddress {
public:
    // The constructor sets the update-address variable and the destructor unsets it, so after each
    // test the address is the built-in one again rather than any earlier value.
    explicit UpdateAddress(const QString& url) { qputenv("TARNWICK_UPDATE_URL", url.toUtf8()); }
    ~UpdateAddress() { qunsetenv("TARNWICK_UPDATE_URL"); }
};

} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { redirecttest::SetUpConfig(); }

    void versionNumber_data();
    void versionNumber();
    void newer_data();
    void newer();
    void publishedVersionIsTheFirstLine_data();
    void publishedVersionIsTheFirstLine();
    void addressComesFromTheEnvironment();
    void query_data();
    void query();
    void latestVersionOutlivesLaterQueries();
    void settingsButtonAsksAndOpensTheDownloadPage();
};

void TestUpdateCheck::versionNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("number");
    // Empty or blank text gives 0, which the newer-version test reads as nothing published.
    QTest::newRow("empty") << QString() << qint64(0);
    QTest::newRow("blanks") << QStringLiteral("  ") << qint64(0);
    QTest::newRow("four parts") << QStringLiteral("1.2.3.4") << qint64(1234);
    QTest::newRow("padded") << QStringLiteral(" 1.2.3.4\r") << qint64(1234);
    QTest::newRow("one part") << QStringLiteral("3") << qint64(3000);
    QTest::newRow("two parts") << QStringLiteral("1.2") << qint64(1200);
    QTest::newRow("parts carry over") << QStringLiteral("1.12.0.0") << qint64(2200);
    QTest::newRow("a word counts 0") << QStringLiteral("1.x.3") << qint64(1030);
    // A part that does not parse counts 0, as with "x" and "v2", and so does one too big to parse
    // like 99999999999; 2000000000 times 1000 still fits the 64-bit result.
    QTest::newRow("a prefix spoils its part") << QStringLiteral("v2.1") << qint64(100);
    // Only four parts are read: 2.0.0.0.9 gives 2000.
    QTest::newRow("a fifth part is ignored") << QStringLiteral("2.0.0.0.9") << qint64(2000);
    QTest::newRow("too big for a number") << QStringLiteral("99999999999.1") << qint64(100);
    QTest::newRow("big parts do not overflow") << QStringLiteral("2000000000.0") << qint64(2000000000000LL);
}

void TestUpdateCheck::versionNumber()
{
    QFETCH(QString, text);
    QFETCH(qint64, number);
    QCOMPARE(VersionNumber(text), number);
}

void TestUpdateCheck::newer_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("newer");
    QTest::newRow("third part higher") << QStringLiteral("1.0.1.0") << QStringLiteral("1.0.0.0") << true;
    QTest::newRow("first part higher") << QStringLiteral("2.0") << QStringLiteral("1.9.9.9") << true;
    QTest::newRow("same") << QStringLiteral("1.0.0.0") << QStringLiteral("1.0.0.0") << false;
    QTest::newRow("older") << QStringLiteral("1.1.9.9") << QStringLiteral("1.2.0.0") << false;
    QTest::newRow("fourth part never decides") << QStringLiteral("1.0.0.9") << QStringLiteral("1.0.0.0") << false;
    QTest::newRow("fourth part lower") << QStringLiteral("1.0.1.0") << QStringLiteral("1.0.0.9") << true;
    QTest::newRow("one character is ignored") << QStringLiteral("9") << QStringLiteral("1.0.0.0") << false;
    QTest::newRow("two characters count") << QStringLiteral("9.") << QStringLiteral("1.0.0.0") << true;
    QTest::newRow("nothing published") << QString() << QStringLiteral("1.0.0.0") << false;
    // With no running version, 0.1 already counts as newer.
    QTest::newRow("running without version") << QStringLiteral("0.1") << QString() << true;
}

void TestUpdateCheck::newer()
{
    QFETCH(QString, published);
    QFETCH(QString, running);
    QFETCH(bool, newer);
    QCOMPARE(IsNewerVersion(published, running), newer);
}

void TestUpdateCheck::publishedVersionIsTheFirstLine_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("version");
    QTest::newRow("just the version") << QStringLiteral("1.2.3.4") << QStringLiteral("1.2.3.4");
    QTest::newRow("with notes") << QStringLiteral("1.2.3.4\nFixes.\n") << QStringLiteral("1.2.3.4");
    QTest::newRow("CR LF and blanks") << QStringLiteral("  1.2.3.4 \r\nx") << QStringLiteral("1.2.3.4");
    // Only the first line is taken, trimmed; an empty first line gives no version even when the
    // next line holds one.
    QTest::newRow("empty first line") << QStringLiteral("\n1.2.3.4") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestUpdateCheck::publishedVersionIsTheFirstLine()
{
    QFETCH(QString, body);
    QFETCH(QString, version);
    QCOMPARE(PublishedVersionOfReply(body), version);
}

void TestUpdateCheck::addressComesFromTheEnvironment()
{
    // Without the variable the address is the one built into the program.
    QCOMPARE(UpdateQueryUrl(), QString::fromUtf8(buildconfig::kUpdateUrl));
    UpdateAddress address(QStringLiteral("http://127.0.0.1:9/v"));
    QCOMPARE(UpdateQueryUrl(), QStringLiteral("http://127.0.0.1:9/v"));
}

void TestUpdateCheck::query_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("latest");
    // latest is what Query should return: the published version only if the reply is a success and
    // newer than kRunning, so a 404 or 500 gives nothing even with a version in its body.
    QTest::newRow("newer") << QByteArray("1.0.1.0\n") << 200 << false << QStringLiteral("1.0.1.0");
    QTest::newRow("newer with notes") << QByteArray(" 1.1\r\nnew look\r\n") << 200 << false << QStringLiteral("1.1");
    QTest::newRow("same") << QByteArray("1.0.0.0") << 200 << false << QString();
    QTest::newRow("older") << QByteArray("0.9.9.9") << 200 << false << QString();
    QTest::newRow("newer in the fourth part only") << QByteArray("1.0.0.7") << 200 << false << QString();
    QTest::newRow("short") << QByteArray("2") << 200 << false << QString();
    QTest::newRow("empty body") << QByteArray() << 200 << false << QString();
    QTest::newRow("error page") << QByteArray("Not Found") << 404 << false << QString();
    QTest::newRow("a version in an error page") << QByteArray("9.9.9.9\n") << 500 << false << QString();
    QTest::newRow("refused") << QByteArray() << 0 << true << QString();
}

void TestUpdateCheck::query()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, refused);
    QFETCH(QString, latest);
    HttpTestServer server;
    QVERIFY(server.start());
    server.route(QStringLiteral("/version"), HttpTestServer::Reply::body(body, status));
    // For the refused row the address comes from refusingUrl instead of this server, which is why
    // its request count is not checked below.
    UpdateAddress address(
        refused ? HttpTestServer::refusingUrl(QStringLiteral("/version")) : server.url(QStringLiteral("/version")));

    QProgressDialog progress;
    progress.show();
    UpdateCheck check;
    // Query returns the newer version or an empty string and LatestVersion holds the same
    // afterwards; the progress dialog passed in must be hidden by the end whatever the outcome.
    QCOMPARE(check.Query(&progress, QString::fromLatin1(kRunning)), latest);
    QCOMPARE(check.LatestVersion(), latest);
    QVERIFY(!progress.isVisible());
    // Exactly one request per query, so nothing is retried.
    if (!refused)
        QCOMPARE(server.requests().size(), 1);
}

void TestUpdateCheck::latestVersionOutlivesLaterQueries()
{
    HttpTestServer server;
    QVERIFY(server.start());
    QByteArray reply;
    // The handler reads reply by reference on each request, so changing it between queries changes
    // the answer.
    server.route(QStringLiteral("/version"),
        [&reply](const HttpTestServer::Request&) { return HttpTestServer::Reply::body(reply); });
    UpdateAddress address(server.url(QStringLiteral("/version")));
    const QString running = QString::fromLatin1(kRunning);

    // One UpdateCheck across four replies: the kept version changes only when a reply is newer
    // than the running program, not when it is newer than the one kept.
    UpdateCheck check;
    reply = "1.2.0.0";
    // A null progress dialog is accepted.
    QCOMPARE(check.Query(nullptr, running), QStringLiteral("1.2.0.0"));
    reply = "1.0.0.0"; // nothing newer: kept
    QCOMPARE(check.Query(nullptr, running), QStringLiteral("1.2.0.0"));
    reply = ""; // failed: kept
    QCOMPARE(check.Query(nullptr, running), QStringLiteral("1.2.0.0"));
    reply = "1.1.0.0"; // newer than the program, though older than the last
    QCOMPARE(check.Query(nullptr, running), QStringLiteral("1.1.0.0"));
}

void TestUpdateCheck::settingsButtonAsksAndOpensTheDownloadPage()
{
    redirecttest::ResetSettings();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString opened = folder.filePath(QStringLiteral("opened.txt"));
    const QString opener = folder.filePath(QStringLiteral("opener.sh"));
    // The script appends its first argument as a line to opened.txt, so each address it is asked
    // to open can be counted afterwards.
    QVERIFY(
        redirecttest::WriteBytes(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(opened) + "'\n"));
    // Owner read, write and execute, so the script can be run as the opener.
    QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The earlier value is kept so the variable can be put back at the end.
    const QByteArray oldOpener = qgetenv("TARNWICK_URL_OPENER");
    qputenv("TARNWICK_URL_OPENER", QFile::encodeName(opener));

    const QString running = GetAppVersion();
    QVERIFY(!running.isEmpty());
    HttpTestServer server;
    QVERIFY(server.start());
    // The first reply equals the running version, so the first click must report the latest
    // version.
    QByteArray reply = running.toUtf8();
    ProgramDlg* current = nullptr;
    QString progressSeen;
    // current is set before each click; this handler runs during the query and records the label
    // only when the settings dialog has exactly one visible progress dialog parented to it, with
    // minimum 0 and maximum at least 500.
    server.route(QStringLiteral("/version"), [&](const HttpTestServer::Request&) {
        // The progress dialog is up while the query runs.
        const auto dialogs = current->findChildren<QProgressDialog*>();
        if (dialogs.size() == 1 && dialogs.at(0)->parent() == current && dialogs.at(0)->isVisible()
            && dialogs.at(0)->minimum() == 0 && dialogs.at(0)->maximum() >= 500)
            progressSeen = dialogs.at(0)->labelText();
        return HttpTestServer::Reply::body(reply);
    });
    UpdateAddress address(server.url(QStringLiteral("/version")));
    // Boxes are answered No at first, so the newer-version question then opens nothing.
    redirecttest::BoxRecorder boxes(QMessageBox::No);

    {
        ProgramDlg dialog(nullptr);
        current = &dialog;
        dialog.findChild<QPushButton*>(QStringLiteral("checkupdateBtn"))->click();
        QCOMPARE(progressSeen, QStringLiteral("Checking new version..."));
        QCOMPARE(boxes.Texts(), QStringList { QStringLiteral("You have the latest version.") });
        // The progress dialog is gone once the query has returned.
        QVERIFY(dialog.findChildren<QProgressDialog*>().isEmpty());

        boxes.requests.clear();
        reply = "999.1.2.3";
        dialog.findChild<QPushButton*>(QStringLiteral("checkupdateBtn"))->click();
        // A single question box with No as its default button, naming the published version.
        QCOMPARE(boxes.requests.size(), 1);
        QCOMPARE(boxes.requests.at(0).kind, modalboxes::Request::Question);
        QCOMPARE(boxes.requests.at(0).defaultButton, QMessageBox::No);
        QCOMPARE(boxes.requests.at(0).text,
            QStringLiteral("A new version of Tarnwick (v999.1.2.3) was found. "
                           "Do you want to download the new version now?"));
    }
    {
        // A later dialog whose query fails still knows the newer version.
        boxes.requests.clear();
        // Yes this time, so this question should open the download page.
        boxes.SetAnswer(QMessageBox::Yes);
        ProgramDlg dialog(nullptr);
        current = &dialog;
        reply.clear();
        dialog.findChild<QPushButton*>(QStringLiteral("checkupdateBtn"))->click();
        QCOMPARE(boxes.requests.size(), 1);
        QVERIFY(boxes.requests.at(0).text.contains(QLatin1String("(v999.1.2.3)")));
    }
    // Opened once: for the Yes, not for the No before it.
    QTRY_COMPARE(redirecttest::ReadBytes(opened), QByteArray(buildconfig::kDownloadUrl) + '\n');
    // Restores the opener variable; the address variable is unset when address goes out of scope.
    qputenv("TARNWICK_URL_OPENER", oldOpener);
}

QTEST_MAIN(TestUpdateCheck)
#include "test_updatecheck.moc"
