// SOCKS5 through the lab's servers to its web page: with and without a
// login, byte-exact bodies, and every refusal a client can meet.
#include "labdocuments.h"
#include "labfixture.h"

#include <QtTest>

namespace {

// The demo dozen: server 0 is SOCKS5 without a login, server 2 with one.
constexpr int kOpenServer = 0;
constexpr int kLoginServer = 2;

} // namespace

class TestSocks5 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One lab serves every test function of this class; it is started for SOCKS5 with the two
        // server indexes used below.
        QVERIFY(lab_.StartWithServers(QStringLiteral("socks5"), kOpenServer, kLoginServer));
        // The web page's base is read inside lab.Run and kept in web_; every CONNECT below takes
        // its port from it with PortOf.
        lab_.Run([this] { web_ = lab_.lab()->webBase(); });
    }

    // Opens a tunnel to the web page through `index`, logging in when the
    // server wants it; the page sees the server's own address.
    void fetchThroughServer_data()
    {
        // Every row fetches over a full tunnel; index picks a server with or without a login, and
        // byName sends the destination as the name localhost instead of the loopback address.
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("byName");
        QTest::newRow("no login, by address") << kOpenServer << false;
        QTest::newRow("no login, by name") << kOpenServer << true;
        QTest::newRow("login, by address") << kLoginServer << false;
        QTest::newRow("login, by name") << kLoginServer << true;
    }

    void fetchThroughServer()
    {
        QFETCH(int, index);
        QFETCH(bool, byName);
        const LabServer server = lab_.Server(index);
        QTcpSocket socket;
        QVERIFY(OpenTunnel(socket, server, byName));
        const QByteArray response = GetOverTunnel(socket, "/ip");
        QVERIFY2(response.startsWith("HTTP/1.1 200"), response.constData());
        // The /ip page answers with the address the connection came from plus a newline, so this
        // shows the relay connects out from the server's own address.
        QCOMPARE(ResponseBody(response), server.address.toString().toLatin1() + '\n');
    }

    void helloPageNamesTheServer()
    {
        const LabServer server = lab_.Server(kOpenServer);
        QTcpSocket socket;
        QVERIFY(OpenTunnel(socket, server, true));
        const QByteArray page = ResponseBody(GetOverTunnel(socket, "/hello.html"));
        QVERIFY2(page.contains("Hello from the Tarnwick lab"), page.constData());
        // The page also carries the server's tag, which tells the servers apart.
        QVERIFY(page.contains(server.tag.toUtf8()));
    }

    // Three megabytes through the relay arrive complete and in order.
    void largeBodyArrivesExactly()
    {
        const LabServer server = lab_.Server(kLoginServer);
        QTcpSocket socket;
        QVERIFY(OpenTunnel(socket, server, false));
        // 3 × 1024 × 1024 + 17 = 3145745 bytes, a size that does not end on a whole mebibyte.
        const qint64 size = 3 * 1024 * 1024 + 17;
        const QByteArray body = ResponseBody(GetOverTunnel(socket, "/bytes/" + QByteArray::number(size)));
        QCOMPARE(body.size(), size);
        // Each byte is compared with PatternByte of its offset, so a lost, repeated or reordered
        // chunk shows at the first byte it moves; QFAIL stops at that first difference rather than
        // reporting every later byte.
        for (qint64 i = 0; i < size; ++i) {
            if (body.at(i) != PatternByte(i))
                QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
        }
    }

    void loginRefusals_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("pass");
        // A null value stands for the server's real user or password and is filled in below;
        // QByteArray("") is empty but not null, so the last row really sends two empty strings.
        QTest::newRow("wrong password") << QByteArray() << QByteArray("wrong");
        QTest::newRow("wrong user") << QByteArray("nobody") << QByteArray();
        QTest::newRow("empty fields") << QByteArray("") << QByteArray("");
    }

    void loginRefusals()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, pass);
        const LabServer server = lab_.Server(kLoginServer);
        if (user.isNull())
            user = server.user.toUtf8();
        if (pass.isNull())
            pass = server.pass.toUtf8();
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        // No login and user/password are both offered; a login server must choose 2.
        QCOMPARE(Socks5Greet(socket, QByteArray("\x00\x02", 2)), 2);
        // A wrong login gets status 1, after which the server sends nothing more and closes.
        QCOMPARE(Socks5Login(socket, user, pass), 1);
        QVERIFY(ReadToEnd(socket).isEmpty());
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

    // A login server does not let a client past without one; a server
    // without a login does not ask for one.
    void methodChoice_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<int>("chosen");
        // 0xFF is SOCKS5's "no acceptable method": a login server never settles for no login, and
        // an open server picks 0 even when 2 is offered first, but refuses an offer holding only 2
        // or only 1.
        QTest::newRow("login server, none offered") << kLoginServer << QByteArray(1, '\0') << 0xFF;
        QTest::newRow("login server, both offered") << kLoginServer << QByteArray("\x00\x02", 2) << 2;
        QTest::newRow("open server, both offered") << kOpenServer << QByteArray("\x02\x00", 2) << 0;
        QTest::newRow("open server, login only") << kOpenServer << QByteArray(1, '\x02') << 0xFF;
        QTest::newRow("GSSAPI only") << kOpenServer << QByteArray(1, '\x01') << 0xFF;
    }

    void methodChoice()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, offered);
        QFETCH(int, chosen);
        const LabServer server = lab_.Server(index);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        QCOMPARE(Socks5Greet(socket, offered), chosen);
        // After 0xFF the server closes without another byte.
        if (chosen == 0xFF) {
            QVERIFY(ReadToEnd(socket).isEmpty());
            QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        }
    }

    // Nothing outside 127.0.0.0/8 is ever reached; the refusal says so.
    void refusedDestinations_data()
    {
        QTest::addColumn<QByteArray>("host"); // a name, or an address with "addr:" in front
        QTest::addColumn<int>("code");
        // Every row expects code 2, "not allowed by ruleset": only loopback destinations are let
        // through, whether given as an address or as a name.
        QTest::newRow("documentation address") << QByteArray("addr:192.0.2.1") << 2;
        QTest::newRow("private network") << QByteArray("addr:10.0.0.1") << 2;
        QTest::newRow("any address") << QByteArray("addr:0.0.0.0") << 2;
        QTest::newRow("IPv6 loopback") << QByteArray("addr:::1") << 2;
        QTest::newRow("public name") << QByteArray("example.com") << 2;
        QTest::newRow("name under localhost") << QByteArray("evil.localhost.example.com") << 2;
        QTest::newRow("short form of 127.0.0.1") << QByteArray("127.1") << 2;
        QTest::newRow("decimal form of 127.0.0.1") << QByteArray("2130706433") << 2;
        QTest::newRow("address as name, outside") << QByteArray("192.0.2.1") << 2;
    }

    void refusedDestinations()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, code);
        const LabServer server = lab_.Server(kOpenServer);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        QCOMPARE(Socks5Greet(socket, QByteArray(1, '\0')), 0);
        const quint16 port = PortOf(web_);
        // The "addr:" prefix sends the rest as an IPv4 or IPv6 address; anything else goes as a
        // name, with command 1, CONNECT.
        const int reply = host.startsWith("addr:")
            ? Socks5RequestAddress(socket, QHostAddress(QString::fromLatin1(host.mid(5))), port)
            : Socks5Request(socket, 1, host, port);
        QCOMPARE(reply, code);
        // A refused request is followed by the close, with no data.
        QVERIFY(ReadToEnd(socket).isEmpty());
    }

    void otherFailures_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("deadPort");
        QTest::addColumn<int>("code");
        // Code 7 is "command not supported": the server relays only CONNECT.
        QTest::newRow("UDP ASSOCIATE") << 3 << false << 7;
        QTest::newRow("BIND") << 2 << false << 7;
        // Code 5 is "connection refused", for a CONNECT that reaches a port where nothing listens.
        QTest::newRow("nothing listens") << 1 << true << 5;
    }

    void otherFailures()
    {
        QFETCH(int, command);
        QFETCH(bool, deadPort);
        QFETCH(int, code);
        quint16 port = PortOf(web_);
        // A free port is got from a listener that is closed again at the brace, so connecting
        // there afterwards finds nobody.
        if (deadPort) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
            port = probe.serverPort();
        } // closed again: nothing listens there now
        const LabServer server = lab_.Server(kOpenServer);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        QCOMPARE(Socks5Greet(socket, QByteArray(1, '\0')), 0);
        // A dotted loopback address sent as a name is accepted, unlike the outside one refused in
        // refusedDestinations.
        QCOMPARE(Socks5Request(socket, quint8(command), "127.0.0.1", port), code);
    }

    // Garbage instead of a greeting ends the session without an answer.
    void garbageIsDropped()
    {
        const LabServer server = lab_.Server(kOpenServer);
        QTcpSocket socket;
        QVERIFY(ConnectTo(socket, server.address, server.port));
        // An HTTP request where the greeting belongs: its first byte is not the SOCKS version 5.
        socket.write("GET / HTTP/1.1\r\n\r\n");
        QVERIFY(ReadToEnd(socket).isEmpty());
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

private:
    // Runs greeting, optional login and CONNECT in order, returning false at the first answer that
    // is not the expected one. A server with a user is offered method 2 only and sent its own user
    // and password; one without is offered 0 only. The CONNECT goes to the web page's port by the
    // name localhost or by the loopback address, and succeeds only with reply code 0.
    bool OpenTunnel(QTcpSocket& socket, const LabServer& server, bool byName)
    {
        if (!ConnectTo(socket, server.address, server.port))
            return false;
        const bool login = !server.user.isEmpty();
        if (Socks5Greet(socket, login ? QByteArray(1, '\x02') : QByteArray(1, '\0')) != (login ? 2 : 0))
            return false;
        if (login && Socks5Login(socket, server.user.toUtf8(), server.pass.toUtf8()) != 0)
            return false;
        const quint16 port = PortOf(web_);
        const int reply = byName ? Socks5Request(socket, 1, "localhost", port)
                                 : Socks5RequestAddress(socket, QHostAddress(QHostAddress::LocalHost), port);
        return reply == 0;
    }

    // Started in initTestCase and shared by every test function.
    LabOnThread lab_;
    // The web page's base, from which PortOf takes the port.
    QString web_;
};

QTEST_GUILESS_MAIN(TestSocks5)
#include "test_socks5.moc"
