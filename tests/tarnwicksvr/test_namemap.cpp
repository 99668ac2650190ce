// The name map and the redirect header as the service reads them: one
// address per name for every asker, names given back by address, the range
// recycled least recently used first; headers turned into requests, and
// anything else refused.
#include "namemap.h"
#include "proxyheader.h"

#include "contract/redirectwire.h"

#include <QtTest>

#include <set>
#include <vector>

using namespace svc;

namespace {

std::vector<std::uint8_t> Header(const contract::ProxyV2Fields& fields)
{
    std::vector<std::uint8_t> bytes(contract::kProxyV2MaxSize);
    bytes.resize(contract::WriteProxyV2(fields, bytes.data(), bytes.size()));
    return bytes;
}

contract::WireEndpoint IPv4(std::uint32_t address, std::uint16_t port)
{
    contract::WireEndpoint e;
    e.ipv4 = true;
    for (int i = 0; i < 4; ++i)
        e.address[i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    e.port = port;
    return e;
}

std::vector<std::uint8_t> Question(std::uint8_t type, const std::string& value)
{
    contract::ProxyV2Fields fields;
    fields.command = contract::kProxyV2CommandLocal;
    fields.tlvType = type;
    fields.tlvValue = reinterpret_cast<const std::uint8_t*>(value.data());
    fields.tlvLength = value.size();
    return Header(fields);
}

} // namespace

class NameMapTest : public QObject {
    Q_OBJECT

private slots:
    void oneAddressPerName()
    {
        NameMap map;
        const std::uint32_t a = map.AddressFor("www.Example.org");
        QVERIFY(contract::InNameRange(a));
        QVERIFY((a & 0xFF) != 0 && (a & 0xFF) != 255);
        // Letter case and a trailing dot do not make another name.
        QCOMPARE(map.AddressFor("WWW.EXAMPLE.ORG."), a);
        QCOMPARE(map.NameOf(a), std::string("www.example.org"));
        const std::uint32_t b = map.AddressFor("other.example.org");
        QVERIFY(b != a);
        QCOMPARE(map.NameOf(b), std::string("other.example.org"));
        QCOMPARE(map.NameOf(contract::kNameRangeBase + 77777), std::string());
        QCOMPARE(map.Size(), std::size_t(2));
    }

    void notHostNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("a dot alone") << ".";
        QTest::newRow("blank inside") << "a b.example";
        QTest::newRow("control character") << "a\x01.example";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("at sign") << "user@host";
        QTest::newRow("IPv4 address") << "192.0.2.1";
        QTest::newRow("IPv6 address") << "2001:db8::1";
        QTest::newRow("too long") << QString(256, 'a');
    }

    void notHostNames()
    {
        QFETCH(QString, name);
        NameMap map;
        QCOMPARE(map.AddressFor(name.toStdString()), 0u);
        QCOMPARE(map.Size(), std::size_t(0));
    }

    void leastRecentlyUsedGivesUpItsAddress()
    {
        NameMap map(3);
        const std::uint32_t a = map.AddressFor("a.test");
        const std::uint32_t b = map.AddressFor("b.test");
        const std::uint32_t c = map.AddressFor("c.test");
        // "a" is used again (a look-up by address counts too): "b" is now the oldest.
        QCOMPARE(map.NameOf(a), std::string("a.test"));
        const std::uint32_t d = map.AddressFor("d.test");
        QCOMPARE(d, b);
        QCOMPARE(map.NameOf(b), std::string("d.test"));
        QCOMPARE(map.AddressFor("a.test"), a);
        QCOMPARE(map.AddressFor("c.test"), c);
        QCOMPARE(map.Size(), std::size_t(3));
    }

    // The whole range in use: every usable address is handed out once, and
    // never one ending in .0 or .255.
    void rangeIsUsedUp()
    {
        NameMap map;
        std::set<std::uint32_t> seen;
        const std::size_t usable = contract::kNameRangeSize / 256 * 254;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        for (std::size_t i = 0; i < usable; ++i) {
            const std::uint32_t a = map.AddressFor("n" + std::to_string(i) + ".test");
            QVERIFY(contract::InNameRange(a));
            QVERIFY((a & 0xFF) != 0 && (a & 0xFF) != 255);
            seen.insert(a);
            if (i == 0)
                first = a;
            if (i == 1)
                second = a;
        }
        QCOMPARE(seen.size(), usable);
        // One more name takes over the oldest one's address; the oldest, asked
        // for again, takes the next oldest's.
        QCOMPARE(map.AddressFor("one-more.test"), first);
        QCOMPARE(map.NameOf(first), std::string("one-more.test"));
        QCOMPARE(map.AddressFor("n0.test"), second);
        QCOMPARE(map.Size(), usable);
    }

    // A target naming an address of the range goes on as the name; an
    // address of the range without a name is refused and left as it was.
    void namePutBackInPlaceOfItsAddress()
    {
        NameMap map;
        const std::uint32_t a = map.AddressFor("www.example.org");
        const std::uint8_t bytes[4]
            = { std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a) };
        SockAddr mapped6;
        QVERIFY(SockAddr::ParseNumeric("::ffff:" + SockAddr::IPv4(bytes, 443).HostText(), 443, mapped6));
        for (const SockAddr& address : { SockAddr::IPv4(bytes, 443), mapped6 }) {
            Target target;
            target.address = address;
            target.port = 443;
            QVERIFY(map.PutNameBack(target));
            QCOMPARE(int(target.kind), int(Target::Kind::Name));
            QCOMPARE(target.name, std::string("www.example.org"));
            QVERIFY(!target.address.IsSet());
            QCOMPARE(target.port, std::uint16_t(443));
        }

        const std::uint8_t unnamed[4] = { 198, 19, 200, 7 };
        const std::uint8_t outside[4] = { 192, 0, 2, 1 };
        SockAddr ipv6;
        QVERIFY(SockAddr::ParseNumeric("2001:db8::1", 80, ipv6));
        for (const SockAddr& address : { SockAddr::IPv4(unnamed, 80), SockAddr::IPv4(outside, 80), ipv6 }) {
            Target target;
            target.address = address;
            target.port = 80;
            const bool inRange = address == SockAddr::IPv4(unnamed, 80);
            QCOMPARE(map.PutNameBack(target), !inRange);
            QCOMPARE(int(target.kind), int(Target::Kind::Address));
            QVERIFY(target.address == address);
            QVERIFY(target.name.empty());
        }
        Target name;
        name.kind = Target::Kind::Name;
        name.name = "other.example.org";
        QVERIFY(map.PutNameBack(name));
        QCOMPARE(name.name, std::string("other.example.org"));
        QCOMPARE(map.Size(), std::size_t(1));
    }

    void headerBecomesRequest()
    {
        const contract::WireEndpoint source = IPv4(0x7F000001, 50000);
        const contract::WireEndpoint destination = IPv4(0x5DB8D822, 443);
        contract::ProxyV2Fields fields;
        fields.transport = contract::kProxyV2Stream;
        fields.source = &source;
        fields.destination = &destination;
        std::vector<std::uint8_t> bytes = Header(fields);
        bytes.push_back('G');
        proxyheader::Request request;
        QCOMPARE(proxyheader::Parse(bytes.data(), bytes.size(), request), socks5::Parse::Done);
        QCOMPARE(request.kind, proxyheader::Request::Kind::Connect);
        QCOMPARE(request.size, bytes.size() - 1);
        QCOMPARE(request.target.ToString(), std::string("93.184.216.34:443"));

        const std::string name = "www.example.org";
        fields.tlvType = contract::kProxyV2TlvAuthority;
        fields.tlvValue = reinterpret_cast<const std::uint8_t*>(name.data());
        fields.tlvLength = name.size();
        fields.transport = contract::kProxyV2Datagram;
        bytes = Header(fields);
        QCOMPARE(proxyheader::Parse(bytes.data(), bytes.size(), request), socks5::Parse::Done);
        QCOMPARE(request.kind, proxyheader::Request::Kind::Datagram);
        QCOMPARE(request.target.kind, Target::Kind::Name);
        QCOMPARE(request.target.name, name);
        QCOMPARE(request.target.port, std::uint16_t(443));

        bytes = Question(contract::kProxyV2TlvNameToAddress, "Host.Example");
        QCOMPARE(proxyheader::Parse(bytes.data(), bytes.size(), request), socks5::Parse::Done);
        QCOMPARE(request.kind, proxyheader::Request::Kind::NameToAddress);
        QCOMPARE(request.name, std::string("Host.Example"));

        bytes = Question(contract::kProxyV2TlvAddressToName, std::string("\xC6\x12\x00\x07", 4));
        QCOMPARE(proxyheader::Parse(bytes.data(), bytes.size(), request), socks5::Parse::Done);
        QCOMPARE(request.kind, proxyheader::Request::Kind::AddressToName);
        QCOMPARE(request.address, 0xC6120007u);
    }

    void requestsThatAreRefused()
    {
        proxyheader::Request request;
        // LOCAL with nothing to ask, a name with a blank or a NUL, an address of 3 bytes.
        const std::vector<std::vector<std::uint8_t>> bad = {
            Question(0, ""),
            Question(contract::kProxyV2TlvNameToAddress, "a b"),
            Question(contract::kProxyV2TlvNameToAddress, std::string("a\0b", 3)),
            Question(contract::kProxyV2TlvAddressToName, "abc"),
        };
        for (const auto& bytes : bad)
            QCOMPARE(proxyheader::Parse(bytes.data(), bytes.size(), request), socks5::Parse::Bad);

        // A destination of port 0, or of no address.
        const contract::WireEndpoint source = IPv4(0x7F000001, 1);
        contract::WireEndpoint destination = IPv4(0x5DB8D822, 0);
        contract::ProxyV2Fields fields;
        fields.transport = contract::kProxyV2Stream;
        fields.source = &source;
        fields.destination = &destination;
        std::vector<std::uint8_t> bytes = Header(fields);
        QCOMPARE(proxyheader::Parse(bytes.data(), bytes.size(), request), socks5::Parse::Bad);
        destination = IPv4(0, 80);
        bytes = Header(fields);
        QCOMPARE(proxyheader::Parse(bytes.data(), bytes.size(), request), socks5::Parse::Bad);

        // A SOCKS5 greeting is no header at all.
        const std::uint8_t socks[] = { 5, 1, 0 };
        QVERIFY(!proxyheader::StartsLikeHeader(socks, sizeof socks));
        QCOMPARE(proxyheader::Parse(socks, sizeof socks, request), socks5::Parse::Bad);
    }

    void answers()
    {
        QCOMPARE(proxyheader::AddressAnswer(0xC6120007u), std::string("\x00\xC6\x12\x00\x07", 5));
        QCOMPARE(proxyheader::AddressAnswer(0), std::string("\x01\x00\x00\x00\x00", 5));
        QCOMPARE(proxyheader::NameAnswer("ab.test"),
            std::string("\x00\x07"
                        "ab.test",
                9));
        QCOMPARE(proxyheader::NameAnswer(""), std::string("\x01\x00", 2));

        SockAddr sender;
        QVERIFY(SockAddr::ParseNumeric("203.0.113.5", 5353, sender));
        const std::string header = proxyheader::DatagramReplyHeader(sender);
        QCOMPARE(header.size(), contract::kDatagramReplyHeaderSize);
        contract::ProxyV2Header parsed;
        QCOMPARE(contract::ParseProxyV2(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), parsed),
            contract::WireParse::Done);
        QVERIFY(parsed.source.ipv4);
        QCOMPARE(parsed.source.port, std::uint16_t(5353));
        QCOMPARE(int(parsed.source.address[0]), 203);
        QCOMPARE(int(parsed.source.address[3]), 5);
    }
};

QTEST_GUILESS_MAIN(NameMapTest)
#include "test_namemap.moc"
