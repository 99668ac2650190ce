// DownloadHttpFile against a local test server: what comes back, what is
// logged, how the progress dialog moves, and that waiting ends on cancel,
// on the time limit and on an oversized body.
#include "download.h"
#include "httptestserver.h"
#include "runtimelogwatcher.h"

#include <QProgressDialog>
#include <QTimer>
#include <QtTest>

using Reply = HttpTestServer::Reply;

namespace {

const QString kEmptyLine = QStringLiteral("DownloadHttpFile Read Empty file.");
const QString kTimeoutLine = QStringLiteral("DownloadHttpFile TimeOUT .");
const QString kTooLargeLine = QStringLiteral("DownloadHttpFile body too large.");

// Headers a Qt GET carries on its own; the program adds only User-Agent.
const QSet<QByteArray> kAllowedHeaders = { "host", "user-agent", "connection", "accept-encoding", "accept-language" };

// Runs the download in either waiting mode.
QString Download(const QString& url, bool withDialog, qint64 cap = kDownloadBodyCap)
{
    if (!withDialog)
        return DownloadHttpFile(url, nullptr, 10000, cap);
    QProgressDialog dialog;
    dialog.setRange(0, 10);
    dialog.setValue(0);
    return DownloadHttpFile(url, &dialog, 60000, cap);
}

} // namespace

class TestDownload : public QObject {
    Q_OBJECT
private slots:
    void returnsBody_data();
    void returnsBody();
    void failureGivesEmptyAndLogs_data();
    void failureGivesEmptyAndLogs();
    void timeLimitWithoutDialog_data();
    void timeLimitWithoutDialog();
    void cancelReturnsWithoutLog_data();
    void cancelReturnsWithoutLog();
    void bodyCap_data();
    void bodyCap();
    void dialogTicks_data();
    void dialogTicks();
};

void TestDownload::returnsBody_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<QString>("routePath");
    QTest::addColumn<QString>("requestPath");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("expected");

    for (const bool withDialog : { false, true }) {
        const QByteArray mode = withDialog ? "dialog: " : "timed: ";
        QTest::newRow(mode + "plain body") << withDialog << "/list.xml"
                                           << "/list.xml" << Reply::body("<Array></Array>") << "<Array></Array>";
        QTest::newRow(mode + "error page is content")
            << withDialog << "/missing"
            << "/missing" << Reply::body("<html>gone</html>", 404) << "<html>gone</html>";
        QTest::newRow(mode + "server error with body") << withDialog << "/broken"
                                                       << "/broken" << Reply::body("oops", 500) << "oops";
        QTest::newRow(mode + "redirect not followed") << withDialog << "/old"
                                                      << "/old" << Reply::redirect("/new", 302, "moved") << "moved";
        QTest::newRow(mode + "NUL ends the text") << withDialog << "/nul"
                                                  << "/nul" << Reply::body(QByteArray("before\0after", 12)) << "before";
        QTest::newRow(mode + "UTF-8") << withDialog << "/utf8"
                                      << "/utf8"
                                      << Reply::body("Stra\xc3\x9f"
                                                     "e \xe2\x82\xac")
                                      << QString::fromUtf8("Stra\xc3\x9f"
                                                           "e \xe2\x82\xac");
        QTest::newRow(mode + "lenient address") << withDialog << "/a%20b"
                                                << "/a b" << Reply::body("spaced") << "spaced";
        QTest::newRow(mode + "late answer") << withDialog << "/late"
                                            << "/late" << Reply::body("late").delayedBy(200) << "late";
    }
}

void TestDownload::returnsBody()
{
    QFETCH(bool, withDialog);
    QFETCH(QString, routePath);
    QFETCH(QString, requestPath);
    QFETCH(Reply, reply);
    QFETCH(QString, expected);

    HttpTestServer server;
    QVERIFY(server.start());
    server.route(routePath, reply);
    server.route("/new", Reply::body("redirect target"));
    RuntimeLogWatcher log;

    QCOMPARE(Download(server.url(requestPath), withDialog), expected);

    QCOMPARE(log.newMessages(), QStringList());
    // One GET and nothing else: a redirect target is never asked for.
    QCOMPARE(server.requests().size(), 1);
    const HttpTestServer::Request request = server.requests().at(0);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, routePath.toUtf8());
    QCOMPARE(request.headerCount("User-Agent"), 1);
    QCOMPARE(request.header("User-Agent"), QByteArray("ie"));
    for (const auto& header : request.headers)
        QVERIFY2(kAllowedHeaders.contains(header.first.toLower()), header.first.constData());
}

void TestDownload::failureGivesEmptyAndLogs_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<Reply>("reply");

    for (const bool withDialog : { false, true }) {
        const QByteArray mode = withDialog ? "dialog: " : "timed: ";
        QTest::newRow(mode + "connection refused") << withDialog << true << Reply::body("unused");
        QTest::newRow(mode + "empty body") << withDialog << false << Reply::body("");
        QTest::newRow(mode + "empty error page") << withDialog << false << Reply::body("", 404);
        QTest::newRow(mode + "empty redirect") << withDialog << false << Reply::redirect("/new");
        QTest::newRow(mode + "hang up") << withDialog << false << Reply::hangUp();
    }
}

void TestDownload::failureGivesEmptyAndLogs()
{
    QFETCH(bool, withDialog);
    QFETCH(bool, refused);
    QFETCH(Reply, reply);

    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/file", reply);
    server.route("/new", Reply::body("redirect target"));
    const QString url = refused ? HttpTestServer::refusingUrl("/file") : server.url("/file");
    QVERIFY(!url.isEmpty());
    RuntimeLogWatcher log;

    QCOMPARE(Download(url, withDialog), QString());

    QCOMPARE(log.newMessages(), QStringList { kEmptyLine });
    // (Qt sends a request again once when the server hangs up without a word.)
    QCOMPARE(server.requests().isEmpty(), refused);
}

void TestDownload::timeLimitWithoutDialog_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::newRow("no answer") << Reply::noAnswer();
    QTest::newRow("answer after the limit") << Reply::body("too late").delayedBy(3000);
    QTest::newRow("body still arriving") << Reply::body(QByteArray(10000, 'x')).trickled(10, 50);
}

void TestDownload::timeLimitWithoutDialog()
{
    QFETCH(Reply, reply);
    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/file", reply);
    RuntimeLogWatcher log;

    QCOMPARE(DownloadHttpFile(server.url("/file"), nullptr, 300), QString());

    QCOMPARE(log.newMessages(), QStringList { kTimeoutLine });
    // The reply was aborted, not left behind.
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestDownload::cancelReturnsWithoutLog_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::newRow("trickling body") << Reply::body(QByteArray(100000, 'x')).trickled(10, 20);
    QTest::newRow("no answer") << Reply::noAnswer();
}

void TestDownload::cancelReturnsWithoutLog()
{
    QFETCH(Reply, reply);
    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/file", reply);
    QProgressDialog dialog;
    dialog.setRange(0, 10);
    dialog.setValue(0);
    // Cancel once the request is in, while the body is still far from complete.
    connect(&server, &HttpTestServer::requestReceived, &dialog,
        [&dialog] { QTimer::singleShot(200, &dialog, &QProgressDialog::cancel); });
    RuntimeLogWatcher log;

    QCOMPARE(DownloadHttpFile(server.url("/file"), &dialog), QString());

    QVERIFY(dialog.wasCanceled());
    QCOMPARE(log.newMessages(), QStringList());
    // Cancelling dropped the connection instead of waiting for the rest.
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestDownload::bodyCap_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("logged");

    const QByteArray atCap(1000, 'a');
    for (const bool withDialog : { false, true }) {
        const QByteArray mode = withDialog ? "dialog: " : "timed: ";
        QTest::newRow(mode + "endless body")
            << withDialog << Reply::endless() << qint64(256 * 1024) << QString() << QStringList { kTooLargeLine };
        QTest::newRow(mode + "announced length above the cap")
            << withDialog << Reply::body(atCap + "b") << qint64(1000) << QString() << QStringList { kTooLargeLine };
        QTest::newRow(mode + "exactly the cap")
            << withDialog << Reply::body(atCap) << qint64(1000) << QString::fromLatin1(atCap) << QStringList();
    }
}

void TestDownload::bodyCap()
{
    QFETCH(bool, withDialog);
    QFETCH(Reply, reply);
    QFETCH(qint64, cap);
    QFETCH(QString, expected);
    QFETCH(QStringList, logged);
    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/file", reply);
    RuntimeLogWatcher log;

    QCOMPARE(Download(server.url("/file"), withDialog, cap), expected);

    QCOMPARE(log.newMessages(), logged);
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestDownload::dialogTicks_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("empty label gets the address") << QString();
    QTest::newRow("caller's label stays") << QStringLiteral("Updating the server list");
}

void TestDownload::dialogTicks()
{
    QFETCH(QString, label);
    HttpTestServer server;
    QVERIFY(server.start());
    // Long enough for a good number of 10 ms ticks.
    server.route("/file", Reply::body("done").delayedBy(300));
    const int initialMaximum = 40;
    QProgressDialog dialog;
    dialog.setLabelText(label);
    dialog.setRange(0, initialMaximum);
    dialog.setValue(0);
    const QString url = server.url("/file");

    QCOMPARE(DownloadHttpFile(url, &dialog), QStringLiteral("done"));

    // After k ticks the bar stands at k out of N + k.
    QVERIFY(dialog.value() > 0);
    QCOMPARE(dialog.value(), dialog.maximum() - initialMaximum);
    QCOMPARE(dialog.minimum(), 0);
    QCOMPARE(dialog.labelText(), label.isEmpty() ? QStringLiteral("Downloading: ") + url : label);
    QVERIFY(!dialog.wasCanceled());
}

QTEST_MAIN(TestDownload)
#include "test_download.moc"
