// What the redirect module (loaded into the user's programs) and the service
// say to each other. A diverted TCP connection is the program's own socket,
// connected to the service, that starts with a PROXY protocol version 2
// header naming where the program wanted to go; the service tells it from a
// SOCKS5 greeting by its first byte. The same header, on a fresh connection
// and with the LOCAL command, carries the questions of the name map. A
// diverted datagram travels to the service's UDP port with the header in
// front; the answers come back with a header of a fixed size.
//
// Header-only and free of the standard library's allocating parts: the
// module includes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace contract {

// --- the PROXY protocol version 2 header --------------------------------------

constexpr std::uint8_t kProxyV2Signature[12]
    = { 0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A };
// Signature, version and command, family and transport, length of the rest.
constexpr std::size_t kProxyV2FixedSize = 16;

// Version 2 in the high nibble, the command in the low one.
constexpr std::uint8_t kProxyV2CommandLocal = 0x20;
constexpr std::uint8_t kProxyV2CommandProxy = 0x21;

// Transport (the low nibble of byte 13; the family is the high one).
constexpr std::uint8_t kProxyV2Stream = 1;
constexpr std::uint8_t kProxyV2Datagram = 2;

// Source and destination address, source and destination port.
constexpr std::size_t kProxyV2IPv4Addresses = 12;
constexpr std::size_t kProxyV2IPv6Addresses = 36;

// Type-length-value records after the addresses: type, length (big-endian).
constexpr std::size_t kProxyV2TlvHead = 3;
// The host name the program asked for (the destination, unresolved).
constexpr std::uint8_t kProxyV2TlvAuthority = 0x02;
// Padding, ignored.
constexpr std::uint8_t kProxyV2TlvNoop = 0x04;
// Ours (the range 0xE0-0xEF is free for applications), on LOCAL headers:
// a name to be given an address of the reserved range ...
constexpr std::uint8_t kProxyV2TlvNameToAddress = 0xE0;
// ... and an address of the reserved range (4 bytes) whose name is wanted.
constexpr std::uint8_t kProxyV2TlvAddressToName = 0xE1;

// A longer header is refused: nothing of ours writes one, and the service
// does not buffer without bound before it knows what a connection is.
constexpr std::size_t kProxyV2MaxSize = 1024;

// One end of a connection as the header carries it.
struct WireEndpoint {
    bool ipv4 = false; // IPv4, also when a socket wrote it IPv4-mapped
    std::uint8_t address[16] = {}; // IPv4: the first 4 bytes
    std::uint16_t port = 0; // host byte order
};

// What a header says.
struct ProxyV2Fields {
    std::uint8_t command = kProxyV2CommandProxy;
    std::uint8_t transport = 0; // 0 with no addresses
    const WireEndpoint* source = nullptr; // both ends, or neither
    const WireEndpoint* destination = nullptr;
    std::uint8_t tlvType = 0; // one record, none when 0
    const std::uint8_t* tlvValue = nullptr;
    std::size_t tlvLength = 0;
    std::size_t padTo = 0; // a NOOP record brings the header to this size
};

namespace wire_detail {

inline void PutEndpointAddress(const WireEndpoint& e, bool asIPv4, std::uint8_t* out)
{
    if (asIPv4) {
        for (int i = 0; i < 4; ++i)
            out[i] = e.address[i];
        return;
    }
    if (e.ipv4) {
        for (int i = 0; i < 10; ++i)
            out[i] = 0;
        out[10] = 0xFF;
        out[11] = 0xFF;
        for (int i = 0; i < 4; ++i)
            out[12 + i] = e.address[i];
        return;
    }
    for (int i = 0; i < 16; ++i)
        out[i] = e.address[i];
}

inline void GetEndpointAddress(const std::uint8_t* in, bool isIPv4, WireEndpoint& e)
{
    for (int i = 0; i < 16; ++i)
        e.address[i] = 0;
    if (isIPv4) {
        e.ipv4 = true;
        for (int i = 0; i < 4; ++i)
            e.address[i] = in[i];
        return;
    }
    bool mapped = in[10] == 0xFF && in[11] == 0xFF;
    for (int i = 0; i < 10; ++i)
        mapped = mapped && in[i] == 0;
    e.ipv4 = mapped;
    for (int i = 0; i < (mapped ? 4 : 16); ++i)
        e.address[i] = in[mapped ? 12 + i : i];
}

inline void PutRecord(std::uint8_t* out, std::uint8_t type, std::size_t length)
{
    out[0] = type;
    out[1] = static_cast<std::uint8_t>(length >> 8);
    out[2] = static_cast<std::uint8_t>(length & 0xFF);
}

} // namespace wire_detail

// Writes the header; returns its size, 0 when it does not fit in `room` or
// the fields cannot be written.
inline std::size_t WriteProxyV2(const ProxyV2Fields& f, std::uint8_t* out, std::size_t room)
{
    using namespace wire_detail;
    const bool addresses = f.source && f.destination;
    const bool asIPv4 = addresses && f.source->ipv4 && f.destination->ipv4;
    const std::size_t addressBytes = !addresses ? 0 : asIPv4 ? kProxyV2IPv4Addresses : kProxyV2IPv6Addresses;
    std::size_t size = kProxyV2FixedSize + addressBytes;
    if (f.tlvType != 0)
        size += kProxyV2TlvHead + f.tlvLength;
    std::size_t pad = 0;
    if (f.padTo > size) {
        pad = f.padTo - size;
        if (pad < kProxyV2TlvHead)
            return 0;
    }
    if (f.tlvLength > 0xFFFF || size + pad > room || size + pad > kProxyV2MaxSize)
        return 0;
    for (std::size_t i = 0; i < 12; ++i)
        out[i] = kProxyV2Signature[i];
    out[12] = f.command;
    out[13] = static_cast<std::uint8_t>(!addresses ? 0 : ((asIPv4 ? 0x10 : 0x20) | (f.transport & 0x0F)));
    const std::size_t rest = size + pad - kProxyV2FixedSize;
    out[14] = static_cast<std::uint8_t>(rest >> 8);
    out[15] = static_cast<std::uint8_t>(rest & 0xFF);
    std::uint8_t* p = out + kProxyV2FixedSize;
    if (addresses) {
        const std::size_t length = asIPv4 ? 4 : 16;
        PutEndpointAddress(*f.source, asIPv4, p);
        PutEndpointAddress(*f.destination, asIPv4, p + length);
        p += 2 * length;
        p[0] = static_cast<std::uint8_t>(f.source->port >> 8);
        p[1] = static_cast<std::uint8_t>(f.source->port & 0xFF);
        p[2] = static_cast<std::uint8_t>(f.destination->port >> 8);
        p[3] = static_cast<std::uint8_t>(f.destination->port & 0xFF);
        p += 4;
    }
    if (f.tlvType != 0) {
        PutRecord(p, f.tlvType, f.tlvLength);
        for (std::size_t i = 0; i < f.tlvLength; ++i)
            p[kProxyV2TlvHead + i] = f.tlvValue[i];
        p += kProxyV2TlvHead + f.tlvLength;
    }
    if (pad > 0) {
        PutRecord(p, kProxyV2TlvNoop, pad - kProxyV2TlvHead);
        for (std::size_t i = kProxyV2TlvHead; i < pad; ++i)
            p[i] = 0;
    }
    return size + pad;
}

// What a header read says. The records point into the bytes read.
struct ProxyV2Header {
    std::uint8_t command = 0;
    std::uint8_t transport = 0;
    bool hasAddresses = false;
    WireEndpoint source;
    WireEndpoint destination;
    const std::uint8_t* authority = nullptr;
    std::size_t authorityLength = 0;
    const std::uint8_t* nameToAddress = nullptr;
    std::size_t nameToAddressLength = 0;
    const std::uint8_t* addressToName = nullptr;
    std::size_t addressToNameLength = 0;
    std::size_t size = 0; // the whole header
};

enum class WireParse { Incomplete, Done, Bad };

// Could `data` be the start of a header? With fewer than 12 bytes, all of
// them must match the signature.
inline bool StartsLikeProxyV2(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && i < 12; ++i) {
        if (data[i] != kProxyV2Signature[i])
            return false;
    }
    return true;
}

// Incomplete until the whole header is there; Bad for anything that is not a
// sane version 2 header (unknown version, command, family or transport,
// addresses that do not fit, records running past the end, a longer header
// than kProxyV2MaxSize). Unknown records are skipped.
inline WireParse ParseProxyV2(const std::uint8_t* data, std::size_t size, ProxyV2Header& out)
{
    using namespace wire_detail;
    if (!StartsLikeProxyV2(data, size))
        return WireParse::Bad;
    if (size < kProxyV2FixedSize)
        return WireParse::Incomplete;
    out = ProxyV2Header();
    out.command = data[12];
    if (out.command != kProxyV2CommandLocal && out.command != kProxyV2CommandProxy)
        return WireParse::Bad;
    const std::uint8_t family = data[13] >> 4;
    out.transport = data[13] & 0x0F;
    if (family > 2 || out.transport > 2)
        return WireParse::Bad;
    const std::size_t rest = static_cast<std::size_t>(data[14]) << 8 | data[15];
    if (kProxyV2FixedSize + rest > kProxyV2MaxSize)
        return WireParse::Bad;
    if (size < kProxyV2FixedSize + rest)
        return WireParse::Incomplete;
    out.size = kProxyV2FixedSize + rest;
    const std::uint8_t* p = data + kProxyV2FixedSize;
    const std::uint8_t* end = p + rest;
    if (family != 0) {
        const bool isIPv4 = family == 1;
        const std::size_t length = isIPv4 ? 4 : 16;
        if (rest < 2 * length + 4 || out.transport == 0)
            return WireParse::Bad;
        GetEndpointAddress(p, isIPv4, out.source);
        GetEndpointAddress(p + length, isIPv4, out.destination);
        p += 2 * length;
        out.source.port = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        out.destination.port = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
        p += 4;
        out.hasAddresses = true;
    }
    while (p < end) {
        if (static_cast<std::size_t>(end - p) < kProxyV2TlvHead)
            return WireParse::Bad;
        const std::size_t length = static_cast<std::size_t>(p[1]) << 8 | p[2];
        if (static_cast<std::size_t>(end - p) - kProxyV2TlvHead < length)
            return WireParse::Bad;
        const std::uint8_t* value = p + kProxyV2TlvHead;
        if (p[0] == kProxyV2TlvAuthority) {
            out.authority = value;
            out.authorityLength = length;
        } else if (p[0] == kProxyV2TlvNameToAddress) {
            out.nameToAddress = value;
            out.nameToAddressLength = length;
        } else if (p[0] == kProxyV2TlvAddressToName) {
            out.addressToName = value;
            out.addressToNameLength = length;
        }
        p = value + length;
    }
    return WireParse::Done;
}

// --- answers of the name map ------------------------------------------------------

// To a name: status, then the address (4 bytes, network order).
// To an address: status, name length, then the name (no terminator).
constexpr std::uint8_t kNameMapFound = 0;
constexpr std::uint8_t kNameMapNotFound = 1;
constexpr std::size_t kNameMapAddressReply = 5;
constexpr std::size_t kMaxHostName = 255;

// The addresses that stand for names: 198.18.0.0/15, set aside for network
// benchmarks, so never a real destination on the Internet.
constexpr std::uint32_t kNameRangeBase = 0xC6120000u; // 198.18.0.0
constexpr std::uint32_t kNameRangeMask = 0xFFFE0000u; // /15
constexpr std::uint32_t kNameRangeSize = 1u << 17;

// `address` in host byte order.
constexpr bool InNameRange(std::uint32_t address)
{
    return (address & kNameRangeMask) == kNameRangeBase;
}

// --- diverted datagrams --------------------------------------------------------

// A UDP socket the module connected to the service announces where the
// program connected it: a header alone, LOCAL command, datagram transport,
// that destination. The service then also takes the socket's datagrams
// without a header (a program that sends with system calls of its own) as
// going there, and hands its answers back without a header: the socket is
// connected, the sender is known.
//
// Every other datagram the service hands back to a diverted socket starts
// with a header of exactly this size (an IPv4 sender's is padded with a NOOP
// record), so the module can receive it into a buffer of its own in front of
// the program's.
constexpr std::size_t kDatagramReplyHeaderSize = kProxyV2FixedSize + kProxyV2IPv6Addresses;
static_assert(kProxyV2FixedSize + kProxyV2IPv4Addresses + kProxyV2TlvHead <= kDatagramReplyHeaderSize,
    "an IPv4 reply header pads up to the IPv6 size");

// --- the module's switches ------------------------------------------------------

// "1": loopback destinations other than the service's own port are diverted
// too (the lab and the tests keep their servers on loopback). Off otherwise.
constexpr char kRedirectLoopbackVariable[] = "TARNWICK_REDIRECT_LOOPBACK";
// The service's port when it is not kServicePort (the tests run their own).
constexpr char kServicePortVariable[] = "TARNWICK_SERVICE_PORT";

// Programs whose connections are never diverted: ours.
constexpr const char* kNeverRedirected[] = { "tarnwick", "tarnwicksvr", "tarnwick-lab" };

} // namespace contract
