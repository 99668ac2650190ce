// DownloadHttpFile against a local test server: what comes back, what is
// logged, how the progress dialog moves, and that waiting ends on cancel,
// on the time limit, on a stall, on an oversized or compressed body and on
// a reply that is not a success.
#include "download.h"
#include "httptestserver.h"
#include "runtimelogwatcher.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <sys/resource.h>
#include <zlib.h>

using Reply = HttpTestServer::Reply;

namespace {

const QString kEmptyLine = QStringLiteral("DownloadHttpFile Read Empty file.");
const QString kTimeoutLine = QStringLiteral("DownloadHttpFile TimeOUT .");
const QString kTooLargeLine = QStringLiteral("DownloadHttpFile body too large.");
const QString kStallLine = QStringLiteral("DownloadHttpFile stalled: no progress for 500 ms.");
constexpr int kTestStallMs = 500;

QString StatusLine(int status)
{
    return QStringLiteral("DownloadHttpFile HTTP status %1.").arg(status);
}

QString CompressedLine(const char* encoding)
{
    return QStringLiteral("DownloadHttpFile refused a compressed reply (%1).").arg(QLatin1String(encoding));
}

// A gzip stream of `mebibytes` MiB of zero bytes, about a thousand times
// smaller than what it inflates to. Each MiB is one block that starts
// afresh (a full flush), so one block is made and repeated.
QByteArray GzipBomb(int mebibytes)
{
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    auto deflateSome = [&stream](const QByteArray& input, int flush) {
        QByteArray output(int(deflateBound(&stream, uLong(input.size()))) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
        deflate(&stream, flush);
        output.truncate(output.size() - int(stream.avail_out));
        return output;
    };
    QByteArray bomb = deflateSome(zeros, Z_FULL_FLUSH); // the header and the first MiB
    const QByteArray block = deflateSome(zeros, Z_FULL_FLUSH);
    for (int i = 2; i < mebibytes; ++i)
        bomb += block;
    QByteArray end = deflateSome(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    // The trailer: CRC-32 and length of everything, not only of what went
    // through the stream.
    const uLong oneCrc
        = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    uLong crc = oneCrc;
    for (int i = 1; i < mebibytes; ++i)
        crc = crc32_combine(crc, oneCrc, zeros.size());
    end.chop(8);
    const quint32 size = quint32(quint64(mebibytes) << 20);
    for (int i = 0; i < 4; ++i)
        end += char((crc >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i)
        end += char((size >> (8 * i)) & 0xff);
    return bomb + end;
}

// The most memory this process has held so far, in KiB.
long PeakMemoryKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Headers a Qt GET carries on its own; the program adds only User-Agent.
const QSet<QByteArray> kAllowedHeaders = { "host", "user-agent", "connection", "accept-encoding", "accept-language" };

// The rows `addRows` adds, once in each waiting mode: row("name") starts a
// row named after the mode, its "withDialog" column filled.
using RowStart = std::function<QTestData&(const char* name)>;
void InBothModes(const std::function<void(const RowStart& row)>& addRows)
{
    for (const bool withDialog : { false, true }) {
        const QByteArray mode = withDialog ? "dialog: " : "timed: ";
        addRows([&](const char* name) -> QTestData& { return QTest::newRow(mode + name) << withDialog; });
    }
}

// `server` started, answering `path` with `reply` and "/new", where the
// redirects of the tables point, with a body of its own: a redirect that
// was followed would show.
bool ServeWithRedirectTarget(HttpTestServer& server, const QString& path, const Reply& reply)
{
    if (!server.start())
        return false;
    server.route(path, reply);
    server.route("/new", Reply::body("redirect target"));
    return true;
}

// Runs the download in either waiting mode.
QString Download(const QString& url, bool withDialog, qint64 cap = kDownloadBodyCap)
{
    if (!withDialog)
        return DownloadHttpFile(url, nullptr, 10000, cap).text;
    QProgressDialog dialog;
    dialog.setRange(0, 10);
    dialog.setValue(0);
    return DownloadHttpFile(url, &dialog, 60000, cap).text;
}

} // namespace

class TestDownload : public QObject {
    Q_OBJECT
private slots:
    void init() { SetDownloadStallMs(kTestStallMs); }
    void cleanup() { SetDownloadStallMs(0); }
    void returnsBody_data();
    void returnsBody();
    void failureGivesEmptyAndLogs_data();
    void failureGivesEmptyAndLogs();
    void onlySuccessCounts_data();
    void onlySuccessCounts();
    void gzipBombIsRefused_data();
    void gzipBombIsRefused();
    void stallFails_data();
    void stallFails();
    void steadyProgressIsNoStall_data();
    void steadyProgressIsNoStall();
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

    InBothModes([&](const RowStart& row) {
        row("plain body") << "/list.xml"
                          << "/list.xml" << Reply::body("<Array></Array>") << "<Array></Array>";
        row("any 2xx") << "/partial"
                       << "/partial" << Reply::body("some", 203) << "some";
        row("identity encoding named") << "/id"
                                       << "/id" << Reply::body("plain").withHeader("Content-Encoding", "identity")
                                       << "plain";
        row("NUL ends the text") << "/nul"
                                 << "/nul" << Reply::body(QByteArray("before\0after", 12)) << "before";
        row("UTF-8") << "/utf8"
                     << "/utf8"
                     << Reply::body("Stra\xc3\x9f"
                                    "e \xe2\x82\xac")
                     << QString::fromUtf8("Stra\xc3\x9f"
                                          "e \xe2\x82\xac");
        row("lenient address") << "/a%20b"
                               << "/a b" << Reply::body("spaced") << "spaced";
        row("late answer") << "/late"
                           << "/late" << Reply::body("late").delayedBy(100) << "late";
    });
}

void TestDownload::returnsBody()
{
    QFETCH(bool, withDialog);
    QFETCH(QString, routePath);
    QFETCH(QString, requestPath);
    QFETCH(Reply, reply);
    QFETCH(QString, expected);

    HttpTestServer server;
    QVERIFY(ServeWithRedirectTarget(server, routePath, reply));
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
    // Nothing compressed is asked for.
    QCOMPARE(request.headerCount("Accept-Encoding"), 1);
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    for (const auto& header : request.headers)
        QVERIFY2(kAllowedHeaders.contains(header.first.toLower()), header.first.constData());
}

void TestDownload::failureGivesEmptyAndLogs_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<Reply>("reply");

    InBothModes([&](const RowStart& row) {
        row("connection refused") << true << Reply::body("unused");
        row("empty body") << false << Reply::body("");
        row("hang up") << false << Reply::hangUp();
    });
}

void TestDownload::failureGivesEmptyAndLogs()
{
    QFETCH(bool, withDialog);
    QFETCH(bool, refused);
    QFETCH(Reply, reply);

    HttpTestServer server;
    QVERIFY(ServeWithRedirectTarget(server, "/file", reply));
    const QString url = refused ? HttpTestServer::refusingUrl("/file") : server.url("/file");
    QVERIFY(!url.isEmpty());
    RuntimeLogWatcher log;

    QCOMPARE(Download(url, withDialog), QString());

    QCOMPARE(log.newMessages(), QStringList { kEmptyLine });
    // (Qt sends a request again once when the server hangs up without a word.)
    QCOMPARE(server.requests().isEmpty(), refused);
}

// Error pages, redirects and other non-2xx replies are never content,
// whatever their body; a redirect is not followed either.
void TestDownload::onlySuccessCounts_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("status");

    InBothModes([&](const RowStart& row) {
        row("404 HTML page") << Reply::body("<html>gone</html>", 404) << 404;
        row("500 HTML page") << Reply::body("<html>oops</html>", 500) << 500;
        row("503 with a list in it") << Reply::body("<Array><Element><country>A</country></Element></Array>", 503)
                                     << 503;
        row("redirect with body") << Reply::redirect("/new", 302, "moved") << 302;
        row("large error page") << Reply::body(QByteArray(200000, 'e'), 404) << 404;
        row("empty error page") << Reply::body("", 404) << 404;
        row("empty redirect") << Reply::redirect("/new") << 302;
    });
}

void TestDownload::onlySuccessCounts()
{
    QFETCH(bool, withDialog);
    QFETCH(Reply, reply);
    QFETCH(int, status);
    HttpTestServer server;
    QVERIFY(ServeWithRedirectTarget(server, "/file", reply));
    RuntimeLogWatcher log;

    QCOMPARE(Download(server.url("/file"), withDialog), QString());

    QCOMPARE(log.newMessages(), QStringList { StatusLine(status) });
    QCOMPARE(server.requests().size(), 1);
    QTRY_COMPARE(server.openConnections(), 0);
}

// A server that compresses although identity was asked for: a reply that
// inflates to 2 GiB is refused from its headers, quickly and without the
// memory inflating it would take.
void TestDownload::gzipBombIsRefused_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<QByteArray>("encoding");
    InBothModes([&](const RowStart& row) {
        row("gzip") << QByteArray("gzip");
        row("deflate, odd case") << QByteArray("Deflate");
    });
}

void TestDownload::gzipBombIsRefused()
{
    QFETCH(bool, withDialog);
    QFETCH(QByteArray, encoding);
    const QByteArray bomb = GzipBomb(2048);
    QVERIFY(bomb.size() > 1000 && bomb.size() < 4 * 1024 * 1024);
    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/list.xml", Reply::body(bomb).withHeader("Content-Encoding", encoding));
    RuntimeLogWatcher log;
    const long peakBefore = PeakMemoryKib();
    QElapsedTimer clock;
    clock.start();

    QCOMPARE(Download(server.url("/list.xml"), withDialog), QString());

    // Bounds far above what refusing takes, far below what inflating would.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    const long grewKib = PeakMemoryKib() - peakBefore;
    QVERIFY2(grewKib < 100 * 1024, qPrintable(QString::number(grewKib)));
    QCOMPARE(log.newMessages(), QStringList { CompressedLine(encoding.constData()) });
    QTRY_COMPARE(server.openConnections(), 0);
}

// A host that accepts and then says nothing, or trickles its answer, ends
// the download after the stall limit (shortened here), with or without
// the dialog and whatever the overall time limit.
void TestDownload::stallFails_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<Reply>("reply");
    InBothModes([&](const RowStart& row) {
        row("no answer") << Reply::noAnswer();
        row("headers, then nothing") << Reply::body(QByteArray(5000, 'x')).trickled(1, 100000);
        row("a byte now and then") << Reply::body(QByteArray(5000, 'x')).trickled(1, 20);
    });
}

void TestDownload::stallFails()
{
    QFETCH(bool, withDialog);
    QFETCH(Reply, reply);
    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/file", reply);
    RuntimeLogWatcher log;
    QElapsedTimer clock;
    clock.start();

    QCOMPARE(Download(server.url("/file"), withDialog), QString());

    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(log.newMessages(), QStringList { kStallLine });
    QTRY_COMPARE(server.openConnections(), 0);
}

// A slow but steady body is progress: it arrives whole although it takes
// many times the stall limit.
void TestDownload::steadyProgressIsNoStall_data()
{
    QTest::addColumn<bool>("withDialog");
    QTest::newRow("timed") << false;
    QTest::newRow("dialog") << true;
}

void TestDownload::steadyProgressIsNoStall()
{
    QFETCH(bool, withDialog);
    HttpTestServer server;
    QVERIFY(server.start());
    const QByteArray body(40 * 2048, 'y');
    server.route("/file", Reply::body(body).trickled(2048, 50)); // 2 s in all
    RuntimeLogWatcher log;

    QCOMPARE(Download(server.url("/file"), withDialog), QString::fromLatin1(body));
    QCOMPARE(log.newMessages(), QStringList());
}

void TestDownload::timeLimitWithoutDialog_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::newRow("no answer") << Reply::noAnswer();
    QTest::newRow("answer after the limit") << Reply::body("too late").delayedBy(3000);
    QTest::newRow("body still arriving") << Reply::body(QByteArray(100000, 'x')).trickled(2048, 50);
}

void TestDownload::timeLimitWithoutDialog()
{
    QFETCH(Reply, reply);
    SetDownloadStallMs(0); // the time limit ends it, not a stall
    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/file", reply);
    RuntimeLogWatcher log;

    const DownloadResult got = DownloadHttpFile(server.url("/file"), nullptr, 300);
    QCOMPARE(got.text, QString());
    QCOMPARE(got.error, kTimeoutLine);
    QVERIFY(!got.cancelled);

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
    SetDownloadStallMs(0); // only the user ends it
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
    QElapsedTimer clock;
    clock.start();

    const DownloadResult got = DownloadHttpFile(server.url("/file"), &dialog);
    QCOMPARE(got.text, QString());
    QVERIFY(got.cancelled && got.error.isEmpty());
    // The cancel ended the wait, not the whole body (200 s of trickling) or
    // the download's own time limit.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));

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
    InBothModes([&](const RowStart& row) {
        row("endless body") << Reply::endless() << qint64(256 * 1024) << QString() << QStringList { kTooLargeLine };
        row("announced length above the cap")
            << Reply::body(atCap + "b") << qint64(1000) << QString() << QStringList { kTooLargeLine };
        row("exactly the cap") << Reply::body(atCap) << qint64(1000) << QString::fromLatin1(atCap) << QStringList();
    });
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
    SetDownloadStallMs(0);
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

    QCOMPARE(DownloadHttpFile(url, &dialog).text, QStringLiteral("done"));

    // After k ticks the bar stands at k out of N + k.
    QVERIFY(dialog.value() > 0);
    QCOMPARE(dialog.value(), dialog.maximum() - initialMaximum);
    QCOMPARE(dialog.minimum(), 0);
    QCOMPARE(dialog.labelText(), label.isEmpty() ? QStringLiteral("Downloading: ") + url : label);
    QVERIFY(!dialog.wasCanceled());
}

QTEST_MAIN(TestDownload)
#include "test_download.moc"
