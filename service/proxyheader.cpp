/*
 * Reads the PROXY v2 header the redirect module sends and builds the bytes sent back to it. Parse
 * lets contract::ParseProxyV2 handle framing, then sorts the header. A LOCAL command without
 * datagram addresses carries a name-map question. Any other header needs addresses and a nonzero
 * destination port, and becomes a connect, datagram or datagram-connect target. AddressAnswer and
 * NameAnswer encode the name map's replies, and DatagramReplyHeader builds the fixed-size header
 * placed before datagrams returned to the program.
 */
#include "proxyheader.h"

#include "contract/redirectwire.h"

#include <cstring>
#include <netinet/in.h>

namespace svc::proxyheader {
namespace {

SockAddr ToSockAddr(const contract::WireEndpoint& e)
{
    return e.ipv4 ? SockAddr::IPv4(e.address, e.port) : SockAddr::IPv6(e.address, e.port);
}

// IPv4-mapped IPv6 addresses are unmapped first, so they go out with ipv4 set; any other family
// leaves the endpoint's address untouched.
contract::WireEndpoint ToEndpoint(const SockAddr& address)
{
    contract::WireEndpoint e;
    const SockAddr plain = address.Unmapped();
    e.port = plain.Port();
    if (plain.Family() == AF_INET) {
        e.ipv4 = true;
        std::memcpy(e.address, &reinterpret_cast<const sockaddr_in*>(&plain.storage)->sin_addr, 4);
    } else if (plain.Family() == AF_INET6) {
        std::memcpy(e.address, &reinterpret_cast<const sockaddr_in6*>(&plain.storage)->sin6_addr, 16);
    }
    return e;
}

// Rejects empty names, names longer than kMaxHostName, and any space, control byte or DEL; bytes
// above 0x7F pass.
bool IsHostName(const std::uint8_t* text, std::size_t length)
{
    if (length == 0 || length > contract::kMaxHostName)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] <= 0x20 || text[i] == 0x7F)
            return false;
    }
    return true;
}

} // namespace

bool StartsLikeHeader(const std::uint8_t* data, std::size_t size)
{
    return size > 0 && contract::StartsLikeProxyV2(data, size);
}

socks5::Parse Parse(const std::uint8_t* data, std::size_t size, Request& out)
{
    contract::ProxyV2Header header;
    switch (contract::ParseProxyV2(data, size, header)) {
    case contract::WireParse::Incomplete:
        return socks5::Parse::Incomplete;
    case contract::WireParse::Bad:
        return socks5::Parse::Bad;
    case contract::WireParse::Done:
        break;
    }
    out = Request();
    out.size = header.size;
    // A LOCAL header that carries datagram addresses is a UDP socket announcing its connection,
    // not a name-map question.
    const bool announcement = header.command == contract::kProxyV2CommandLocal && header.hasAddresses
        && header.transport == contract::kProxyV2Datagram;
    if (header.command == contract::kProxyV2CommandLocal && !announcement) {
        if (header.nameToAddress) {
            if (!IsHostName(header.nameToAddress, header.nameToAddressLength))
                return socks5::Parse::Bad;
            out.kind = Request::Kind::NameToAddress;
            out.name.assign(reinterpret_cast<const char*>(header.nameToAddress), header.nameToAddressLength);
            return socks5::Parse::Done;
        }
        // Only 4-byte addresses are accepted, read most significant byte first: bytes 10,0,0,1
        // give 0x0A000001.
        if (header.addressToName && header.addressToNameLength == 4) {
            const std::uint8_t* a = header.addressToName;
            out.kind = Request::Kind::AddressToName;
            out.address = static_cast<std::uint32_t>(a[0]) << 24 | static_cast<std::uint32_t>(a[1]) << 16
                | static_cast<std::uint32_t>(a[2]) << 8 | a[3];
            return socks5::Parse::Done;
        }
        return socks5::Parse::Bad;
    }
    // From here the header must name a destination; port 0 is refused.
    if (!header.hasAddresses || header.destination.port == 0)
        return socks5::Parse::Bad;
    out.kind = announcement                              ? Request::Kind::DatagramConnect
        : header.transport == contract::kProxyV2Datagram ? Request::Kind::Datagram
                                                         : Request::Kind::Connect;
    out.target.port = header.destination.port;
    // A host name in the authority field takes the place of the numeric destination, keeping only
    // its port.
    if (header.authority) {
        if (!IsHostName(header.authority, header.authorityLength))
            return socks5::Parse::Bad;
        out.target.kind = Target::Kind::Name;
        out.target.name.assign(reinterpret_cast<const char*>(header.authority), header.authorityLength);
        return socks5::Parse::Done;
    }
    out.target.kind = Target::Kind::Address;
    out.target.address = ToSockAddr(header.destination);
    // A target of all zeros is refused.
    if (out.target.address.IsUnspecified())
        return socks5::Parse::Bad;
    return socks5::Parse::Done;
}

std::string AddressAnswer(std::uint32_t address)
{
    std::string answer(contract::kNameMapAddressReply, '\0');
    answer[0] = static_cast<char>(address == 0 ? contract::kNameMapNotFound : contract::kNameMapFound);
    for (int i = 0; i < 4; ++i)
        answer[1 + i] = static_cast<char>((address >> (24 - 8 * i)) & 0xFF);
    return answer;
}

std::string NameAnswer(const std::string& name)
{
    // A missing or over-long name is answered as not found, with a length of zero.
    if (name.empty() || name.size() > contract::kMaxHostName)
        return std::string { char(contract::kNameMapNotFound), '\0' };
    std::string answer { char(contract::kNameMapFound), static_cast<char>(name.size()) };
    return answer + name;
}

std::string DatagramReplyHeader(const SockAddr& sender)
{
    const contract::WireEndpoint from = ToEndpoint(sender);
    // Only the family matches the sender's; address and port stay at their defaults.
    contract::WireEndpoint to; // the program's end: not needed by the module
    to.ipv4 = from.ipv4;
    contract::ProxyV2Fields fields;
    fields.command = contract::kProxyV2CommandProxy;
    fields.transport = contract::kProxyV2Datagram;
    fields.source = &from;
    fields.destination = &to;
    // The header is padded so that every reply header has the same size.
    fields.padTo = contract::kDatagramReplyHeaderSize;
    std::uint8_t bytes[contract::kDatagramReplyHeaderSize];
    const std::size_t size = contract::WriteProxyV2(fields, bytes, sizeof bytes);
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

} // namespace svc::proxyheader
