// The header the redirect module and the service exchange: what one side
// writes the other reads back the same; a cut header waits for more; a
// malformed one is refused, never read past its end.
#include "contract/redirectwire.h"

#include <QtTest>

#include <cstring>
#include <vector>

using contract::ParseProxyV2;
using contract::ProxyV2Fields;
using contract::ProxyV2Header;
using contract::WireEndpoint;
using contract::WireParse;
using contract::WriteProxyV2;

namespace {

// Builds an IPv4 endpoint; only address bytes 0 to 3 are set, as Same compares no more than that
// for IPv4.
WireEndpoint IPv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port)
{
    WireEndpoint e;
    e.ipv4 = true;
    e.address[0] = a;
    e.address[1] = b;
    e.address[2] = c;
    e.address[3] = d;
    e.port = port;
    return e;
}

// Builds an IPv6 endpoint from its first and last address bytes, leaving ipv4 and the fourteen
// middle bytes as a default-constructed WireEndpoint has them.
WireEndpoint IPv6(std::uint8_t first, std::uint8_t last, std::uint16_t port)
{
    WireEndpoint e;
    e.address[0] = first;
    e.address[15] = last;
    e.port = port;
    return e;
}

// Equal when family and port match and the address bytes that family uses match: 4 for IPv4, 16
// for IPv6, so unused trailing bytes never count.
bool Same(const WireEndpoint& a, const WireEndpoint& b)
{
    return a.ipv4 == b.ipv4 && a.port == b.port && std::memcmp(a.address, b.address, a.ipv4 ? 4 : 16) == 0;
}

// Writes into a buffer of the largest header size, then shrinks it to the length WriteProxyV2
// returns; a refused write returns 0 and so yields an empty vector.
std::vector<std::uint8_t> Write(const ProxyV2Fields& fields)
{
    std::vector<std::uint8_t> bytes(contract::kProxyV2MaxSize);
    bytes.resize(WriteProxyV2(fields, bytes.data(), bytes.size()));
    return bytes;
}

// A stream header with the destination's name in an authority record.
std::vector<std::uint8_t> WriteStreamWithName(
    const WireEndpoint& source, const WireEndpoint& destination, const char* name)
{
    ProxyV2Fields fields;
    fields.transport = contract::kProxyV2Stream;
    fields.source = &source;
    fields.destination = &destination;
    fields.tlvType = contract::kProxyV2TlvAuthority;
    fields.tlvValue = reinterpret_cast<const std::uint8_t*>(name);
    // The name goes in without its terminating zero, as the length comes from strlen.
    fields.tlvLength = std::strlen(name);
    return Write(fields);
}

} // namespace

Q_DECLARE_METATYPE(WireEndpoint)

class RedirectWireTest : public QObject {
    Q_OBJECT

private slots:
    // Sizes are the 16-byte fixed part plus the address block: two IPv4 addresses with ports take
    // 12 bytes, giving 28, and two IPv6 ones 36, giving 52; transport 1 is a stream, 2 a datagram.
    void addressesReadBack_data()
    {
        QTest::addColumn<WireEndpoint>("source");
        QTest::addColumn<WireEndpoint>("destination");
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("size");
        QTest::newRow("IPv4 stream") << IPv4(127, 0, 0, 1, 40000) << IPv4(93, 184, 216, 34, 443) << 1 << 28;
        QTest::newRow("IPv6 stream") << IPv6(0, 1, 40000) << IPv6(0x20, 0x11, 80) << 1 << 52;
        // One IPv6 end makes both IPv6; the IPv4 one travels IPv4-mapped and
        // comes back as IPv4.
        QTest::newRow("mixed datagram") << IPv4(127, 0, 0, 1, 5353) << IPv6(0x2A, 0x53, 53) << 2 << 52;
        QTest::newRow("reserved-range name address") << IPv4(127, 0, 0, 1, 1) << IPv4(198, 18, 0, 7, 8080) << 1 << 28;
    }

    void addressesReadBack()
    {
        QFETCH(WireEndpoint, source);
        QFETCH(WireEndpoint, destination);
        QFETCH(int, transport);
        QFETCH(int, size);
        ProxyV2Fields fields;
        fields.transport = static_cast<std::uint8_t>(transport);
        fields.source = &source;
        fields.destination = &destination;
        const std::vector<std::uint8_t> bytes = Write(fields);
        QCOMPARE(int(bytes.size()), size);
        // The first 12 bytes must be the fixed signature.
        QCOMPARE(std::memcmp(bytes.data(), contract::kProxyV2Signature, 12), 0);

        ProxyV2Header header;
        QCOMPARE(ParseProxyV2(bytes.data(), bytes.size(), header), WireParse::Done);
        QCOMPARE(header.command, contract::kProxyV2CommandProxy);
        QCOMPARE(int(header.transport), transport);
        QVERIFY(header.hasAddresses);
        QVERIFY(Same(header.source, source));
        QVERIFY(Same(header.destination, destination));
        // header.size counts the whole header, so a reader can skip exactly that many bytes to
        // reach the program's data.
        QCOMPARE(header.size, bytes.size());
        // With no record written, the parser must leave every record pointer null.
        QVERIFY(!header.authority && !header.nameToAddress && !header.addressToName);

        // Bytes after the header are the program's, not the header's.
        std::vector<std::uint8_t> more = bytes;
        more.insert(more.end(), { 'G', 'E', 'T' });
        QCOMPARE(ParseProxyV2(more.data(), more.size(), header), WireParse::Done);
        QCOMPARE(header.size, bytes.size());

        // Every shorter piece waits for the rest.
        for (std::size_t n = 0; n < bytes.size(); ++n)
            QCOMPARE(ParseProxyV2(bytes.data(), n, header), WireParse::Incomplete);
    }

    // An authority record carries the destination's name alongside its addresses; the parser gives
    // a pointer into the buffer and a length, not a terminated string.
    void recordsReadBack()
    {
        const WireEndpoint source = IPv4(127, 0, 0, 1, 1);
        const WireEndpoint destination = IPv4(10, 0, 0, 1, 443);
        const char name[] = "www.example.org";
        std::vector<std::uint8_t> bytes = WriteStreamWithName(source, destination, name);
        ProxyV2Header header;
        QCOMPARE(ParseProxyV2(bytes.data(), bytes.size(), header), WireParse::Done);
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(header.authority), int(header.authorityLength)), QByteArray(name));

        // The name map's questions: LOCAL, no addresses, one record each.
        ProxyV2Fields ask;
        // A LOCAL header carries no addresses, so its size is the fixed part plus one record: a
        // 3-byte record head (type and two length bytes) and the 15 name bytes.
        ask.command = contract::kProxyV2CommandLocal;
        ask.tlvType = contract::kProxyV2TlvNameToAddress;
        ask.tlvValue = reinterpret_cast<const std::uint8_t*>(name);
        // sizeof counts the array's terminating zero, hence the minus one.
        ask.tlvLength = sizeof name - 1;
        bytes = Write(ask);
        QCOMPARE(bytes.size(), contract::kProxyV2FixedSize + 3 + sizeof name - 1);
        QCOMPARE(ParseProxyV2(bytes.data(), bytes.size(), header), WireParse::Done);
        QCOMPARE(header.command, contract::kProxyV2CommandLocal);
        QVERIFY(!header.hasAddresses);
        QCOMPARE(header.nameToAddressLength, sizeof name - 1);
        QCOMPARE(std::memcmp(header.nameToAddress, name, sizeof name - 1), 0);

        // The reverse question carries a four-byte IPv4 address from the name range as its record
        // value.
        const std::uint8_t address[4] = { 198, 18, 0, 9 };
        ask.tlvType = contract::kProxyV2TlvAddressToName;
        ask.tlvValue = address;
        ask.tlvLength = 4;
        bytes = Write(ask);
        QCOMPARE(ParseProxyV2(bytes.data(), bytes.size(), header), WireParse::Done);
        QCOMPARE(header.addressToNameLength, std::size_t(4));
        QCOMPARE(std::memcmp(header.addressToName, address, 4), 0);
    }

    // Every datagram handed back carries a header of one size, whatever the
    // sender's family: the module reads it into a buffer of that size.
    void datagramReplyHeaderHasOneSize()
    {
        // padTo fills each reply, IPv4 or IPv6, up to kDatagramReplyHeaderSize, so both senders
        // must produce headers of exactly that length.
        const WireEndpoint senders[] = { IPv4(8, 8, 4, 4, 53), IPv6(0x26, 0x01, 443) };
        for (const WireEndpoint& sender : senders) {
            WireEndpoint program;
            // The program's endpoint takes the sender's family, so both addresses of the header
            // share one family.
            program.ipv4 = sender.ipv4;
            ProxyV2Fields fields;
            fields.transport = contract::kProxyV2Datagram;
            fields.source = &sender;
            fields.destination = &program;
            fields.padTo = contract::kDatagramReplyHeaderSize;
            const std::vector<std::uint8_t> bytes = Write(fields);
            QCOMPARE(bytes.size(), contract::kDatagramReplyHeaderSize);
            ProxyV2Header header;
            QCOMPARE(ParseProxyV2(bytes.data(), bytes.size(), header), WireParse::Done);
            QCOMPARE(header.size, contract::kDatagramReplyHeaderSize);
            QVERIFY(Same(header.source, sender));
        }
    }

    void writingRefusesWhatDoesNotFit()
    {
        const WireEndpoint a = IPv4(127, 0, 0, 1, 1);
        ProxyV2Fields fields;
        fields.transport = contract::kProxyV2Stream;
        fields.source = &a;
        fields.destination = &a;
        std::uint8_t bytes[64];
        // An IPv4 stream header needs 28 bytes, so a 27-byte buffer is refused with 0 instead of
        // being written short.
        QCOMPARE(WriteProxyV2(fields, bytes, 27), std::size_t(0));
        QCOMPARE(WriteProxyV2(fields, bytes, 28), std::size_t(28));
        // Padding needs room for a record's own head.
        fields.padTo = 30;
        // Padding from 28 to 30 leaves 2 bytes, too few for the 3-byte head of a filler record; at
        // 31 the filler is a head with an empty value.
        QCOMPARE(WriteProxyV2(fields, bytes, sizeof bytes), std::size_t(0));
        fields.padTo = 31;
        QCOMPARE(WriteProxyV2(fields, bytes, sizeof bytes), std::size_t(31));
    }

    // Each row overwrites one byte of a valid 34-byte header (16 fixed, 12 address bytes, a 3-byte
    // record head and "abc"): byte 12 holds version and command, 13 family and transport, 14 and
    // 15 the big-endian length after the fixed part, 28 to 30 the record's type and length.
    void malformedHeadersAreRefused_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("value");
        QTest::newRow("signature") << 5 << 0x41;
        QTest::newRow("version 1") << 12 << 0x11;
        // Version 2 with command 2, which is neither LOCAL nor PROXY.
        QTest::newRow("unknown command") << 12 << 0x22;
        // Family 3 is UNIX sockets, here with a stream transport; the parser accepts only IPv4 and
        // IPv6.
        QTest::newRow("unix sockets") << 13 << 0x31;
        QTest::newRow("unknown transport") << 13 << 0x13;
        // IPv4 family with transport 0 while addresses follow.
        QTest::newRow("addresses without transport") << 13 << 0x10;
        // A high length byte of 4 makes the length at least 1024.
        QTest::newRow("longer than any header of ours") << 14 << 0x04;
        // A length of 11 is one byte short of the 12 an IPv4 address block needs.
        QTest::newRow("too short for its addresses") << 15 << 11;
        // Raising the record's low length byte to 0x40 claims 64 value bytes where only 3 remain.
        QTest::newRow("a record running past the end") << 30 << 0x40;
    }

    void malformedHeadersAreRefused()
    {
        QFETCH(int, offset);
        QFETCH(int, value);
        const WireEndpoint a = IPv4(127, 0, 0, 1, 1);
        std::vector<std::uint8_t> bytes = WriteStreamWithName(a, a, "abc");
        QCOMPARE(bytes.size(), std::size_t(34));
        bytes[std::size_t(offset)] = static_cast<std::uint8_t>(value);
        // Plenty of bytes after it: a length that lies must not reach them.
        bytes.resize(2048, 0);
        ProxyV2Header header;
        QCOMPARE(ParseProxyV2(bytes.data(), bytes.size(), header), WireParse::Bad);
    }

    // One byte is enough: a SOCKS5 greeting starts with version byte 0x05, which differs from the
    // signature's first byte.
    void firstBytesTellHeaderFromSocks()
    {
        const std::uint8_t socks[] = { 0x05, 0x01, 0x00 };
        QVERIFY(!contract::StartsLikeProxyV2(socks, 1));
        QVERIFY(contract::StartsLikeProxyV2(contract::kProxyV2Signature, 1));
        QVERIFY(contract::StartsLikeProxyV2(contract::kProxyV2Signature, 12));
    }

    void nameRange()
    {
        QVERIFY(contract::InNameRange(0xC6120000u)); // 198.18.0.0
        QVERIFY(contract::InNameRange(0xC613FFFFu)); // 198.19.255.255
        QVERIFY(!contract::InNameRange(0xC611FFFFu)); // 198.17.255.255
        QVERIFY(!contract::InNameRange(0xC6140000u)); // 198.20.0.0
    }
};

QTEST_GUILESS_MAIN(RedirectWireTest)
#include "test_redirectwire.moc"
