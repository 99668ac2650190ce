// The service's pure parts: SOCKS5 and HTTP CONNECT messages, the /proc
// socket tables and program look-up, the rules list, the reading of the
// data block and the route decision.
#include "blockview.h"
#include "destrules.h"
#include "httpconnect.h"
#include "procowner.h"
#include "routing.h"
#include "socks5.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace svc;

Q_DECLARE_METATYPE(socks5::Parse)
Q_DECLARE_METATYPE(httpconnect::Parse)

namespace {

const std::uint8_t* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

Target NameTarget(const std::string& name, std::uint16_t port)
{
    Target t;
    t.kind = Target::Kind::Name;
    t.name = name;
    t.port = port;
    return t;
}

Target AddressTarget(const std::string& text, std::uint16_t port)
{
    Target t;
    SockAddr::ParseNumeric(text, port, t.address);
    t.port = port;
    return t;
}

void PutName(contract::RuleSlot& slot, const std::u16string& name, bool terminate = true)
{
    std::memset(slot.name, 'x', sizeof slot.name);
    std::memcpy(slot.name, name.data(), name.size() * 2);
    if (terminate)
        slot.name[name.size()] = 0;
}

} // namespace

class ProtocolsTest : public QObject {
    Q_OBJECT

private slots:
    void socksRequest_data();
    void socksRequest();
    void socksGreeting_data();
    void socksGreeting();
    void socksMessagesRoundTrip();
    void socksUdpHeader();
    void httpConnectRequest();
    void httpResponse_data();
    void httpResponse();
    void procSocketLine_data();
    void procSocketLine();
    void baseName_data();
    void baseName();
    void rulesList_data();
    void rulesList();
    void blockRecordIsBounded();
    void blockProgramList();
    void protocolNames_data();
    void protocolNames();
    void routeDecision_data();
    void routeDecision();
};

void ProtocolsTest::socksRequest_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<socks5::Parse>("result");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("reply");

    QTest::newRow("IPv4") << QByteArray("\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x50", 10) << socks5::Parse::Done
                          << "10.0.0.1:80" << 0;
    QTest::newRow("IPv6") << QByteArray::fromHex("05010004"
                                                 "00000000000000000000000000000001"
                                                 "01bb")
                          << socks5::Parse::Done << "[::1]:443" << 0;
    QTest::newRow("name") << QByteArray("\x05\x01\x00\x03\x0b"
                                        "example.com\x00\x50",
        18) << socks5::Parse::Done
                          << "example.com:80" << 0;
    QTest::newRow("numeric name is an address") << QByteArray("\x05\x01\x00\x03\x07"
                                                              "1.2.3.4\x1f\x90",
        14) << socks5::Parse::Done << "1.2.3.4:8080"
                                                << 0;
    QTest::newRow("cut in the address") << QByteArray("\x05\x01\x00\x01\x0a\x00", 6) << socks5::Parse::Incomplete << ""
                                        << 0;
    QTest::newRow("cut in the name") << QByteArray("\x05\x01\x00\x03\x0b"
                                                   "exam",
        9) << socks5::Parse::Incomplete
                                     << "" << 0;
    QTest::newRow("version 4") << QByteArray("\x04\x01\x00\x01\x0a\x00\x00\x01\x00\x50", 10) << socks5::Parse::Bad << ""
                               << 1;
    QTest::newRow("unknown address type")
        << QByteArray("\x05\x01\x00\x02\x0a\x00\x00\x01\x00\x50", 10) << socks5::Parse::Bad << "" << 8;
    QTest::newRow("empty name") << QByteArray("\x05\x01\x00\x03\x00\x00\x50", 7) << socks5::Parse::Bad << "" << 1;
    QTest::newRow("control byte in name") << QByteArray("\x05\x01\x00\x03\x03"
                                                        "a\nb\x00\x50",
        10) << socks5::Parse::Bad << "" << 1;
}

void ProtocolsTest::socksRequest()
{
    QFETCH(QByteArray, bytes);
    QFETCH(socks5::Parse, result);
    QFETCH(QString, target);
    QFETCH(int, reply);
    std::size_t used = 0;
    socks5::Request request;
    std::uint8_t code = 0xFF;
    QCOMPARE(socks5::ParseRequest(Bytes(bytes), std::size_t(bytes.size()), used, request, code), result);
    if (result == socks5::Parse::Done) {
        QCOMPARE(QString::fromStdString(request.target.ToString()), target);
        QCOMPARE(used, std::size_t(bytes.size()));
        QCOMPARE(int(request.command), 1);
    }
    if (result == socks5::Parse::Bad)
        QCOMPARE(int(code), reply);
    // Every shorter prefix of a complete request only asks for more.
    if (result == socks5::Parse::Done) {
        for (int n = 0; n < bytes.size(); ++n)
            QCOMPARE(
                socks5::ParseRequest(Bytes(bytes), std::size_t(n), used, request, code), socks5::Parse::Incomplete);
    }
}

void ProtocolsTest::socksGreeting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<socks5::Parse>("result");
    QTest::addColumn<bool>("noAuth");
    QTest::newRow("no authentication") << QByteArray("\x05\x01\x00", 3) << socks5::Parse::Done << true;
    QTest::newRow("password only") << QByteArray("\x05\x01\x02", 3) << socks5::Parse::Done << false;
    QTest::newRow("both") << QByteArray("\x05\x02\x02\x00", 4) << socks5::Parse::Done << true;
    QTest::newRow("no methods") << QByteArray("\x05\x00", 2) << socks5::Parse::Bad << false;
    QTest::newRow("methods missing") << QByteArray("\x05\x03\x00", 3) << socks5::Parse::Incomplete << false;
    QTest::newRow("HTTP") << QByteArray("GET / HTTP/1.1\r\n") << socks5::Parse::Bad << false;
}

void ProtocolsTest::socksGreeting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(socks5::Parse, result);
    QFETCH(bool, noAuth);
    std::size_t used = 0;
    bool offered = false;
    QCOMPARE(socks5::ParseGreeting(Bytes(bytes), std::size_t(bytes.size()), used, offered), result);
    if (result == socks5::Parse::Done) {
        QCOMPARE(offered, noAuth);
        QCOMPARE(used, std::size_t(bytes.size()));
    }
}

// What the service sends upstream is what it reads back as a server.
void ProtocolsTest::socksMessagesRoundTrip()
{
    for (const Target& target :
        { NameTarget("host.example", 8443), AddressTarget("192.0.2.7", 25), AddressTarget("2001:db8::5", 53) }) {
        const std::string wire = socks5::BuildRequest(socks5::kCmdConnect, target);
        std::size_t used = 0;
        socks5::Request request;
        std::uint8_t code = 0;
        QCOMPARE(
            socks5::ParseRequest(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size(), used, request, code),
            socks5::Parse::Done);
        QCOMPARE(request.target.ToString(), target.ToString());
    }
    const SockAddr bound = AddressTarget("127.0.0.1", 40000).address;
    const std::string reply = socks5::BuildReply(socks5::kSucceeded, bound);
    QCOMPARE(reply.size(), std::size_t(10));
    std::size_t used = 0;
    std::uint8_t code = 0xFF;
    SockAddr parsed;
    QCOMPARE(socks5::ParseReply(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(), used, code, parsed),
        socks5::Parse::Done);
    QCOMPARE(int(code), 0);
    QVERIFY(parsed == bound);

    // RFC 1929: version 1, lengths before each field.
    QCOMPARE(socks5::BuildPasswordAuth("al", "pwd"),
        std::string("\x01\x02"
                    "al\x03"
                    "pwd",
            8));
    QCOMPARE(socks5::BuildGreeting(true), std::string("\x05\x02\x00\x02", 4));
    QCOMPARE(socks5::BuildGreeting(false), std::string("\x05\x01\x00", 3));
}

void ProtocolsTest::socksUdpHeader()
{
    const Target target = NameTarget("dns.example", 53);
    const std::string datagram = socks5::BuildUdpHeader(target) + "payload";
    std::size_t header = 0;
    Target parsed;
    std::uint8_t fragment = 9;
    QCOMPARE(socks5::ParseUdpHeader(
                 reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size(), header, parsed, fragment),
        socks5::Parse::Done);
    QCOMPARE(parsed.ToString(), std::string("dns.example:53"));
    QCOMPARE(int(fragment), 0);
    QCOMPARE(datagram.substr(header), std::string("payload"));
    // A datagram cut inside its header is refused, not waited for.
    QCOMPARE(
        socks5::ParseUdpHeader(reinterpret_cast<const std::uint8_t*>(datagram.data()), 6, header, parsed, fragment),
        socks5::Parse::Bad);
}

void ProtocolsTest::httpConnectRequest()
{
    QCOMPARE(httpconnect::BuildRequest(AddressTarget("::1", 80), "", ""),
        std::string("CONNECT [::1]:80 HTTP/1.1\r\nHost: [::1]:80\r\n\r\n"));
    QCOMPARE(httpconnect::BuildRequest(NameTarget("a.example", 443), "Aladdin", "open sesame"),
        std::string("CONNECT a.example:443 HTTP/1.1\r\nHost: a.example:443\r\n"
                    "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"));
    QCOMPARE(httpconnect::Base64("a"), std::string("YQ=="));
    QCOMPARE(httpconnect::Base64("ab"), std::string("YWI="));
    QCOMPARE(httpconnect::Base64(""), std::string());
}

void ProtocolsTest::httpResponse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<httpconnect::Parse>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("headerLength");
    QTest::newRow("established") << QByteArray("HTTP/1.1 200 Connection established\r\n\r\n")
                                 << httpconnect::Parse::Done << 200 << 39;
    QTest::newRow("tunnel bytes follow") << QByteArray("HTTP/1.0 200 OK\r\nVia: x\r\n\r\nSSH-2.0")
                                         << httpconnect::Parse::Done << 200 << 27;
    QTest::newRow("auth required") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")
                                   << httpconnect::Parse::Done << 407 << 46;
    QTest::newRow("not yet ended") << QByteArray("HTTP/1.1 200 OK\r\n") << httpconnect::Parse::Incomplete << 0 << 0;
    QTest::newRow("not HTTP") << QByteArray("\x05\x00", 2) << httpconnect::Parse::Bad << 0 << 0;
    QTest::newRow("no status") << QByteArray("HTTP/1.1 abc\r\n\r\n") << httpconnect::Parse::Bad << 0 << 0;
    QTest::newRow("endless header") << QByteArray("HTTP/1.1 200 OK\r\n" + QByteArray(20000, 'h'))
                                    << httpconnect::Parse::Bad << 0 << 0;
}

void ProtocolsTest::httpResponse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(httpconnect::Parse, result);
    QFETCH(int, status);
    QFETCH(int, headerLength);
    std::size_t length = 0;
    int code = 0;
    QCOMPARE(httpconnect::ParseResponse(bytes.constData(), std::size_t(bytes.size()), length, code), result);
    if (result == httpconnect::Parse::Done) {
        QCOMPARE(code, status);
        QCOMPARE(int(length), headerLength);
    }
}

void ProtocolsTest::procSocketLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<qulonglong>("inode");
    QTest::addColumn<uint>("uid");
    QTest::newRow("tcp")
        << "   3: 0100007F:9C40 0100007F:2397 01 00000000:00000000 00:00000000 00000000  1000        0 "
           "4242 1 0000000000000000 20 4 30 10 -1"
        << true << "127.0.0.1:40000"
        << "127.0.0.1:9111" << 4242ull << 1000u;
    QTest::newRow("tcp6") << "   0: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:C350 01 "
                             "00000000:00000000 00:00000000 00000000     0        0 77 1 0 20 4 30 10 -1"
                          << true << "[::1]:8080"
                          << "[::1]:50000" << 77ull << 0u;
    QTest::newRow("tcp6, IPv4-mapped") << "  1: 0000000000000000FFFF00000100007F:1F90 "
                                          "0000000000000000FFFF00000100007F:2397 01 00000000:00000000 00:00000000 "
                                          "00000000 0 0 5 1"
                                       << true << "127.0.0.1:8080"
                                       << "127.0.0.1:9111" << 5ull << 0u;
    QTest::newRow("header") << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                               "timeout inode"
                            << false << ""
                            << "" << 0ull << 0u;
    QTest::newRow("bad hex") << "   3: 0100007G:9C40 0100007F:2397 01 0:0 0:0 0 0 0 1 1" << false << ""
                             << "" << 0ull << 0u;
    QTest::newRow("uid not a number") << "   3: 0100007F:9C40 0100007F:2397 01 0:0 0:0 0 x1 0 4242 1" << false << ""
                                      << "" << 0ull << 0u;
    QTest::newRow("short") << "   3: 0100007F:9C40" << false << ""
                           << "" << 0ull << 0u;
}

void ProtocolsTest::procSocketLine()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(qulonglong, inode);
    QFETCH(uint, uid);
    procfs::SocketEntry entry;
    QCOMPARE(procfs::ParseSocketLine(line.toStdString(), entry), ok);
    if (ok) {
        QCOMPARE(QString::fromStdString(entry.local.ToString()), local);
        QCOMPARE(QString::fromStdString(entry.remote.ToString()), remote);
        QCOMPARE(qulonglong(entry.inode), inode);
        QCOMPARE(uint(entry.uid), uid);
    }
}

void ProtocolsTest::baseName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "/usr/bin/curl"
                           << "curl";
    QTest::newRow("replaced binary") << "/opt/app/bin/firefox-esr (deleted)"
                                     << "firefox-esr";
    QTest::newRow("no folder") << "wget"
                               << "wget";
}

void ProtocolsTest::baseName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(procfs::BaseName(path.toStdString())), name);
}

void ProtocolsTest::rulesList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<int>("ignored");

    const QString rules = QStringLiteral("# bypass list\n\n  direct Example.COM \ndirect 10.0.0.0/8\r\n"
                                         "DIRECT 2001:db8::/32 # documentation\nproxy all\ndirect\n"
                                         "direct 192.168.1.20\ndirect bad_host!\n");
    QTest::newRow("the name") << rules << "example.com" << true << 3;
    QTest::newRow("a name under it") << rules << "www.EXAMPLE.com." << true << 3;
    QTest::newRow("a name that only ends alike") << rules << "badexample.com" << false << 3;
    QTest::newRow("inside the network") << rules << "10.200.3.4" << true << 3;
    QTest::newRow("outside the network") << rules << "11.0.0.1" << false << 3;
    QTest::newRow("IPv6 network") << rules << "2001:db8:1::9" << true << 3;
    QTest::newRow("single address") << rules << "192.168.1.20" << true << 3;
    QTest::newRow("next address") << rules << "192.168.1.21" << false << 3;
    QTest::newRow("XML is ignored") << "<?xml version=\"1.0\"?>\n<rules><rule>direct</rule></rules>\n"
                                    << "example.com" << false << 2;
    QTest::newRow("empty file") << ""
                                << "10.0.0.1" << false << 0;
    QTest::newRow("odd prefix") << "direct 10.1.2.3/33\ndirect 10.0.0.0/abc\n"
                                << "10.1.2.3" << false << 2;
}

void ProtocolsTest::rulesList()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(bool, direct);
    QFETCH(int, ignored);
    DestinationRules rules;
    QCOMPARE(rules.Parse(text.toStdString()), ignored);
    Target t;
    if (!SockAddr::ParseNumeric(target.toStdString(), 80, t.address))
        t = NameTarget(target.toStdString(), 80);
    QCOMPARE(rules.IsDirect(t), direct);
}

// Texts end at their 56th byte even when the client left no terminator, and
// a torn record cannot make the service read outside its fields.
void ProtocolsTest::blockRecordIsBounded()
{
    auto block = std::make_unique<contract::ShareData>();
    std::memset(block.get(), 'A', sizeof *block);
    block->proxyPort = 1080;
    std::memcpy(block->proxyProtocol, "socks5\0", 7);
    BlockView view(block.get());
    const ProxySettings p = view.ReadProxy();
    QCOMPARE(p.host.size(), contract::kProxyFieldMaxText);
    QCOMPARE(p.user, std::string(55, 'A'));
    QCOMPARE(p.protocol, ProxySettings::Protocol::Socks5);
    QCOMPARE(int(p.port), 1080);
    QVERIFY(p.IsUsable());
}

void ProtocolsTest::blockProgramList()
{
    auto block = std::make_unique<contract::ShareData>();
    std::memset(block.get(), 0, sizeof *block);
    BlockView view(block.get());
    PutName(block->rules[0], u"Chrome.EXE");
    PutName(block->rules[1], std::u16string(128, u'z'), false); // no terminator: skipped
    PutName(block->rules[2], u"\u00e9diteur");
    PutName(block->rules[3], u"\U0001F600x");
    PutName(block->rules[4], std::u16string(127, u'y')); // longest name that fits
    PutName(block->rules[5], u"beyond-the-count");
    block->ruleCount = 5;
    const std::vector<std::string> names = view.ReadPrograms();
    QCOMPARE(names.size(), std::size_t(4));
    QCOMPARE(names[0], std::string("Chrome.EXE"));
    QCOMPARE(names[1],
        std::string("\xc3\xa9"
                    "diteur"));
    QCOMPARE(names[2], std::string("\xf0\x9f\x98\x80x"));
    QCOMPARE(names[3], std::string(127, 'y'));

    Switches off;
    QVERIFY(view.IsSelected("chrome.exe", off));
    QVERIFY(view.IsSelected("CHROME.exe", off));
    QVERIFY(!view.IsSelected("chrome", off));
    QVERIFY(!view.IsSelected("\xc3\x89"
                             "diteur",
        off)); // only ASCII folds
    QVERIFY(!view.IsSelected("beyond-the-count", off));
    QVERIFY(!view.IsSelected("", off));
    Switches all;
    all.redirectAll = true;
    QVERIFY(view.IsSelected("anything", all));

    block->ruleCount = -3;
    QVERIFY(view.ReadPrograms().empty());
    block->ruleCount = 100000; // clamped to 128 slots, never past the block
    QCOMPARE(view.ReadPrograms().size(), std::size_t(5));
}

void ProtocolsTest::protocolNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("namesToProxy");
    QTest::addColumn<bool>("tls");
    QTest::newRow("socks5") << "socks5" << int(ProxySettings::Protocol::Socks5) << false << false;
    QTest::newRow("Socks5 with blanks") << " Socks5 " << int(ProxySettings::Protocol::Socks5) << false << false;
    QTest::newRow("socks") << "SOCKS" << int(ProxySettings::Protocol::Socks5) << false << false;
    QTest::newRow("socks5h") << "socks5h" << int(ProxySettings::Protocol::Socks5) << true << false;
    QTest::newRow("http") << "HTTP" << int(ProxySettings::Protocol::Http) << false << false;
    QTest::newRow("https") << "https" << int(ProxySettings::Protocol::Http) << false << true;
    QTest::newRow("HTTPS with blanks") << " HTTPS\t" << int(ProxySettings::Protocol::Http) << false << true;
    QTest::newRow("httpss") << "httpss" << int(ProxySettings::Protocol::Unknown) << false << false;
    QTest::newRow("socks4") << "socks4" << int(ProxySettings::Protocol::Unknown) << false << false;
    QTest::newRow("empty") << "" << int(ProxySettings::Protocol::Unknown) << false << false;
}

void ProtocolsTest::protocolNames()
{
    QFETCH(QString, name);
    QFETCH(int, protocol);
    QFETCH(bool, namesToProxy);
    QFETCH(bool, tls);
    bool names = !namesToProxy;
    bool encrypted = !tls;
    QCOMPARE(int(ParseProtocol(name.toStdString(), names, encrypted)), protocol);
    QCOMPARE(names, namesToProxy);
    QCOMPARE(encrypted, tls);
}

void ProtocolsTest::routeDecision_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<bool>("tcpSwitch");
    QTest::addColumn<bool>("udpSwitch");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("byRules");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");

    const int direct = int(RouteDecision::Kind::Direct);
    const int proxy = int(RouteDecision::Kind::Proxy);
    const int refuse = int(RouteDecision::Kind::Refuse);
    QTest::newRow("TCP through socks5") << true << false << true << false << true << false << "socks5" << proxy << 0;
    QTest::newRow("TCP through http") << true << false << true << false << true << false << "http" << proxy << 0;
    QTest::newRow("not connected") << false << false << true << true << true << false << "socks5" << direct << 0;
    QTest::newRow("TCP switch off") << true << false << false << true << true << false << "socks5" << direct << 0;
    QTest::newRow("not selected") << true << false << true << true << false << false << "socks5" << direct << 0;
    QTest::newRow("rules list") << true << false << true << true << true << true << "socks5" << direct << 0;
    QTest::newRow("unknown protocol") << true << false << true << true << true << false << "ftp" << refuse << 2;
    QTest::newRow("UDP through socks5") << true << true << false << true << true << false << "socks5" << proxy << 0;
    QTest::newRow("UDP through http") << true << true << true << true << true << false << "http" << refuse << 7;
    QTest::newRow("UDP through https") << true << true << true << true << true << false << "https" << refuse << 7;
    QTest::newRow("UDP switch off") << true << true << true << false << true << false << "socks5" << direct << 0;
}

void ProtocolsTest::routeDecision()
{
    QFETCH(bool, connected);
    QFETCH(bool, udp);
    QFETCH(bool, tcpSwitch);
    QFETCH(bool, udpSwitch);
    QFETCH(bool, selected);
    QFETCH(bool, byRules);
    QFETCH(QString, protocol);
    QFETCH(int, kind);
    QFETCH(int, code);
    Switches s;
    s.connected = connected;
    s.redirectTcp = tcpSwitch;
    s.redirectUdp = udpSwitch;
    ProxySettings p;
    p.protocolName = protocol.toStdString();
    p.protocol = ParseProtocol(p.protocolName, p.namesToProxy, p.tls);
    p.host = "192.0.2.1";
    p.port = 1080;
    const RouteDecision d = DecideRoute(s, udp, selected, byRules, p);
    QCOMPARE(int(d.kind), kind);
    if (d.kind == RouteDecision::Kind::Refuse)
        QCOMPARE(int(d.refuseCode), code);
}

QTEST_GUILESS_MAIN(ProtocolsTest)
#include "test_protocols.moc"
