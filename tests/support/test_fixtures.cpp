// The shared test fixtures themselves: later tests lean on them, so a fault
// here would hide faults there.
#include "httptestserver.h"
#include "modalboxanswerer.h"
#include "tempxdgenvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

namespace {

// Status 0 and an empty body also mean that the reply did not finish within the wait.
struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// A null postBody sends a GET; any non-null body, even an empty one, sends a POST. The X-Probe
// header lets tests check the headers the server recorded. QSignalSpy::wait turns the event loop,
// which also drives a server on this thread.
Fetched Fetch(const QString& url, const QByteArray& postBody = QByteArray())
{
    QNetworkAccessManager manager;
    QNetworkRequest request { QUrl(url) };
    request.setRawHeader("X-Probe", "1");
    QNetworkReply* reply = postBody.isNull() ? manager.get(request) : manager.post(request, postBody);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(10000))
        return Fetched();
    // Status reads 0 when the reply carried no HTTP status.
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error() };
}

modalboxes::Request Question(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    modalboxes::Request request;
    request.kind = modalboxes::Request::Question;
    request.text = QStringLiteral("Sure?");
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    return request;
}

} // namespace

class TestFixtures : public QObject {
    Q_OBJECT
private slots:
    void serverRoutesAndRecords();
    void serverTricklesWholeBody();
    void serverHandlerSeesQuery();
    void answererQueueThenFallback();
    void answererDefaultsToTheBoxDefault();
    void tempXdgEnvironmentRestores();
};

// A POST to a routed path and a GET to an unrouted one. It checks status and body, the order of
// recording, and case-insensitive header lookup.
void TestFixtures::serverRoutesAndRecords()
{
    HttpTestServer server;
    QVERIFY(server.start());
    QVERIFY(server.port() != 0);
    server.route("/a", HttpTestServer::Reply::body("alpha", 201).withHeader("X-Extra", "yes"));

    // Each fetch finishes before the next starts, so index 0 is the POST.
    const Fetched a = Fetch(server.url("/a"), "posted");
    const Fetched missing = Fetch(server.url("/nowhere"));

    QCOMPARE(a.status, 201);
    QCOMPARE(a.body, QByteArray("alpha"));
    QCOMPARE(missing.status, 404);
    QCOMPARE(server.requests().size(), 2);
    const HttpTestServer::Request first = server.requests().at(0);
    QCOMPARE(first.method, QByteArray("POST"));
    QCOMPARE(first.path, QByteArray("/a"));
    QCOMPARE(first.body, QByteArray("posted"));
    QCOMPARE(first.header("x-probe"), QByteArray("1"));
    QCOMPARE(first.headerCount("X-PROBE"), 1);
    // Absence shows as a null array, not merely an empty one.
    QVERIFY(first.header("X-Absent").isNull());
}

void TestFixtures::serverTricklesWholeBody()
{
    HttpTestServer server;
    QVERIFY(server.start());
    QByteArray body;
    // Builds "0,1,...,49,": 10 two-byte items plus 40 three-byte items, 140 bytes in all.
    for (int i = 0; i < 50; ++i)
        body += QByteArray::number(i) + ',';
    // At 7 bytes every 5 ms that is 20 pieces after a 20 ms delay, and the body has to arrive
    // complete.
    server.route("/slow", HttpTestServer::Reply::body(body).trickled(7, 5).delayedBy(20));

    QCOMPARE(Fetch(server.url("/slow")).body, body);
}

void TestFixtures::serverHandlerSeesQuery()
{
    HttpTestServer server;
    QVERIFY(server.start());
    server.route("/check",
        [](const HttpTestServer::Request& request) { return HttpTestServer::Reply::body("target=" + request.target); });

    // The handler sees the full target with its query, while the route matches on the path alone.
    QCOMPARE(Fetch(server.url("/check?v=1.2")).body, QByteArray("target=/check?v=1.2"));
    QCOMPARE(server.requests().at(0).path, QByteArray("/check"));
}

void TestFixtures::answererQueueThenFallback()
{
    ModalBoxAnswerer boxes(QMessageBox::Yes);
    boxes.enqueue(QMessageBox::No);
    const modalboxes::Request question = Question(QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);

    // The queued No answers first; once the queue is empty, the fallback Yes answers.
    QCOMPARE(modalboxes::Show(nullptr, question), QMessageBox::No);
    QCOMPARE(modalboxes::Show(nullptr, question), QMessageBox::Yes);
    QCOMPARE(boxes.requests().size(), 2);
    QCOMPARE(boxes.requests().at(0).text, QStringLiteral("Sure?"));
}

void TestFixtures::answererDefaultsToTheBoxDefault()
{
    ModalBoxAnswerer boxes;

    // Without a fallback, the box's default No wins over the lowest flag, Yes.
    QCOMPARE(modalboxes::Show(nullptr, Question(QMessageBox::Yes | QMessageBox::No, QMessageBox::No)), QMessageBox::No);
    // No default: the lowest button flag, here Ok before Cancel.
    QCOMPARE(modalboxes::Show(nullptr, Question(QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton)),
        QMessageBox::Ok);
    // Information goes through the answerer too, so it is recorded as the third request.
    modalboxes::Information(nullptr, QStringLiteral("Title"), QStringLiteral("Note"));
    QCOMPARE(boxes.requests().size(), 3);
    QCOMPARE(boxes.requests().at(2).text, QStringLiteral("Note"));
}

void TestFixtures::tempXdgEnvironmentRestores()
{
    const QByteArray homeBefore = qgetenv("HOME");
    // Unsetting first tests that a variable unset before is unset again, while HOME tests
    // restoring a value that was set.
    qunsetenv("XDG_CONFIG_HOME");
    {
        TempXdgEnvironment xdg;
        QVERIFY(xdg.isValid());
        QCOMPARE(QString::fromLocal8Bit(qgetenv("HOME")), xdg.home());
        QCOMPARE(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")), xdg.configHome());
        QVERIFY(QFileInfo(xdg.dataHome()).isDir());
        // The runtime folder must not be readable by group or others.
        QCOMPARE(
            QFileInfo(xdg.runtimeDir()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }
    QCOMPARE(qgetenv("HOME"), homeBefore);
    QVERIFY(!qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
}

QTEST_MAIN(TestFixtures)
#include "test_fixtures.moc"
