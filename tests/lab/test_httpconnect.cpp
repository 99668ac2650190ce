// HTTP CONNECT through the lab's servers: Basic authorization where a
// server has a login, and the refusals a client can meet.
#include "labfixture.h"

#include <QtTest>

namespace {

// The demo dozen: server 3 is HTTP without a login, server 1 with one.
constexpr int kOpenServer = 3;
constexpr int kLoginServer = 1;

// Builds the Proxy-Authorization value: "user:pass" encoded as UTF-8, then base64, after "Basic ".
// For example, user "a" and pass "b" give "Basic YTpi".
QByteArray Basic(const QString& user, const QString& pass)
{
    return "Basic " + (user + QLatin1Char(':') + pass).toUtf8().toBase64();
}

} // namespace

class TestHttpConnect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One lab with HTTP servers at both indices serves every test in this class; the web base
        // is copied out inside Run, as every read of lab() in these tests is.
        QVERIFY(lab_.StartWithServers(QStringLiteral("http"), kOpenServer, kLoginServer));
        lab_.Run([this] { web_ = lab_.lab()->webBase(); });
    }

    void tunnelToWebPage_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("scheme");
        // The rows reach the login server by address and by name, and spell the scheme in lower
        // case so the server must match it without regard to case; the open server row has an
        // empty scheme and so sends no authorization.
        QTest::newRow("login, by address") << kLoginServer << QByteArray("127.0.0.1") << QByteArray("Basic");
        QTest::newRow("login, scheme in lower case") << kLoginServer << QByteArray("localhost") << QByteArray("basic");
        QTest::newRow("no login") << kOpenServer << QByteArray("127.0.0.1") << QByteArray();
    }

    // The tunnel opens with 200; a request sent in the same packet as the
    // CONNECT reaches the page too.
    void tunnelToWebPage()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, scheme);
        const LabServer server = lab_.Server(index);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        // For example, target "localhost" with the web server on port 8123 gives "localhost:8123".
        const QByteArray authority = target + ':' + QByteArray::number(PortOf(web_));
        const QByteArray authorization
            = scheme.isEmpty() ? QByteArray() : scheme + ' ' + (server.user + ':' + server.pass).toUtf8().toBase64();
        socket.write(
            ConnectRequest(authority, authorization) + "GET /ip HTTP/1.1\r\nHost: lab\r\nConnection: close\r\n\r\n");
        const QByteArray all = ReadToEnd(socket);
        // The tunnel's 200 has no headers, and the page's own response must follow it directly.
        QVERIFY2(all.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK"), all.constData());
        // The first ResponseBody strips the CONNECT reply and leaves the page's response; the
        // second strips that response's header. The page must report the proxy server's own
        // address followed by a newline.
        QCOMPARE(ResponseBody(ResponseBody(all)), server.address.toString().toLatin1() + '\n');
    }

    void refusals_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        // Runs after initTestCase, so web_ and the login server are already known.
        const LabServer login = LoginServer();
        const QByteArray good = Basic(login.user, login.pass);
        const QByteArray web = "127.0.0.1:" + QByteArray::number(PortOf(web_));
        QTest::newRow("no authorization") << kLoginServer << ConnectRequest(web, "") << QByteArray("407");
        QTest::newRow("wrong password") << kLoginServer << ConnectRequest(web, Basic(login.user, "nope"))
                                        << QByteArray("407");
        // mid(6) drops "Basic " (six characters), so the credentials are right but the scheme is
        // not.
        QTest::newRow("other scheme") << kLoginServer << ConnectRequest(web, "Bearer " + good.mid(6))
                                      << QByteArray("407");
        QTest::newRow("not base64") << kLoginServer << ConnectRequest(web, "Basic !!!") << QByteArray("407");
        // The 403 rows refuse every destination other than an IPv4 loopback address, even with a
        // valid login and even for [::1].
        QTest::newRow("outside loopback") << kLoginServer << ConnectRequest("192.0.2.1:80", good) << QByteArray("403");
        QTest::newRow("public name") << kOpenServer << ConnectRequest("example.com:443", "") << QByteArray("403");
        QTest::newRow("IPv6 loopback") << kOpenServer << ConnectRequest("[::1]:80", "") << QByteArray("403");
        QTest::newRow("plain GET") << kOpenServer << QByteArray("GET http://" + web + "/ip HTTP/1.1\r\n\r\n")
                                   << QByteArray("405");
        // The 400 rows cover an authority with no port, port 0, a port one past the 16-bit range,
        // a line that is not HTTP, and a header line with no colon.
        QTest::newRow("no port") << kOpenServer << ConnectRequest("127.0.0.1", "") << QByteArray("400");
        QTest::newRow("port 0") << kOpenServer << ConnectRequest("127.0.0.1:0", "") << QByteArray("400");
        QTest::newRow("port too large") << kOpenServer << ConnectRequest("127.0.0.1:65536", "") << QByteArray("400");
        QTest::newRow("not HTTP") << kOpenServer << QByteArray("hello there\r\n\r\n") << QByteArray("400");
        QTest::newRow("header without colon")
            << kOpenServer << QByteArray("CONNECT " + web + " HTTP/1.1\r\nx\r\n\r\n") << QByteArray("400");
    }

    void refusals()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const LabServer server = lab_.Server(index);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        socket.write(request);
        const QByteArray answer = ReadToEnd(socket);
        // The space after the status keeps a code such as "40" from matching the start of "407".
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status + ' '), answer.constData());
        if (status == "407")
            QVERIFY(answer.contains("\r\nProxy-Authenticate: Basic"));
        // After every refusal the server closes the connection, so the socket ends up unconnected
        // once ReadToEnd returns.
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

    void destinationDown()
    {
        // The probe takes a free port from the system and closes it when its block ends. That
        // leaves a port with nothing listening, so the tunnel cannot reach its destination and the
        // reply must be 502.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
            port = probe.serverPort();
        }
        const LabServer server = lab_.Server(kOpenServer);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        socket.write("CONNECT 127.0.0.1:" + QByteArray::number(port) + " HTTP/1.1\r\n\r\n");
        QVERIFY(ReadToEnd(socket).startsWith("HTTP/1.1 502 "));
    }

    // A header block that never ends is cut off.
    void endlessHeaders()
    {
        const LabServer server = lab_.Server(kOpenServer);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        socket.write("CONNECT 127.0.0.1:80 HTTP/1.1\r\n");
        // Each line is 1012 bytes, and twenty of them send about 20 KB without ever ending the
        // header block; the loop stops early once the server drops the connection.
        const QByteArray filler = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
        for (int i = 0; i < 20 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
            socket.write(filler);
            // Pushes each line out before the next state check, so a close by the server is seen
            // between writes.
            socket.waitForBytesWritten(kWaitMs);
        }
        QVERIFY(ReadToEnd(socket).startsWith("HTTP/1.1 400 "));
    }

private:
    LabServer LoginServer() { return lab_.Server(kLoginServer); }

    // Started once in initTestCase and shared by every test; web_ holds the base URL of the lab's
    // web server, whose port PortOf extracts.
    LabOnThread lab_;
    QString web_;
};

QTEST_GUILESS_MAIN(TestHttpConnect)
#include "test_httpconnect.moc"
