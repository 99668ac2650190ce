/*
 * Converts AF_INET and AF_INET6 socket addresses to and from the endpoint type `Destination`,
 * sorts destinations by scope, and builds or recognises the service's loopback address.
 * ReadDestination folds IPv4-mapped IPv6 addresses into plain IPv4, so ScopeOf, IsNameAddress,
 * IsDivertible and IsServiceAddress judge one form. WriteAddress and ServiceAddress write IPv4
 * back in mapped form when the socket is AF_INET6.
 */
#include "address.h"

#include "contract/redirectwire.h"

#include <cstring>

namespace twr {
namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address; the IPv4 address fills the last 4.
const std::uint8_t kMappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };

} // namespace

bool ReadDestination(const sockaddr* address, socklen_t length, Destination& out)
{
    // The family field must be present before sa_family is read; each branch then checks the full
    // structure length.
    if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t)))
        return false;
    // Cleared first, so an IPv4 result leaves bytes 4 to 15 zero.
    std::memset(out.address, 0, sizeof out.address);
    if (address->sa_family == AF_INET) {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in)))
            return false;
        // Copied into a typed local rather than read in place, so the caller's buffer needs no
        // particular alignment.
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        out.ipv4 = true;
        std::memcpy(out.address, &in.sin_addr, 4);
        out.port = ntohs(in.sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
            return false;
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        out.port = ntohs(in6.sin6_port);
        if (std::memcmp(&in6.sin6_addr, kMappedPrefix, 12) == 0) {
            out.ipv4 = true;
            std::memcpy(out.address, reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr) + 12, 4);
        } else {
            out.ipv4 = false;
            std::memcpy(out.address, &in6.sin6_addr, 16);
        }
        return true;
    }
    return false;
}

std::uint32_t IPv4Of(const Destination& d)
{
    // Big-endian assembly: bytes 10, 0, 0, 1 give 0x0A000001.
    return static_cast<std::uint32_t>(d.address[0]) << 24 | static_cast<std::uint32_t>(d.address[1]) << 16
        | static_cast<std::uint32_t>(d.address[2]) << 8 | d.address[3];
}

Scope ScopeOf(const Destination& d)
{
    if (d.ipv4) {
        const std::uint32_t a = IPv4Of(d);
        if ((a >> 24) == 127)
            return Scope::Loopback;
        if (a == 0 || (a >> 24) == 0)
            return Scope::Local; // 0.0.0.0/8: "this network"
        if ((a & 0xFFFF0000u) == 0xA9FE0000u)
            return Scope::Local; // 169.254.0.0/16
        if ((a >> 28) == 0xE || a == 0xFFFFFFFFu)
            return Scope::Local; // multicast, broadcast
        return Scope::Remote;
    }
    // Mapped IPv4 addresses read by ReadDestination never reach these IPv6 checks; ::1 is the only
    // IPv6 loopback here.
    static const std::uint8_t kLoopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    static const std::uint8_t kAny[16] = {};
    if (std::memcmp(d.address, kLoopback, 16) == 0)
        return Scope::Loopback;
    if (std::memcmp(d.address, kAny, 16) == 0)
        return Scope::Local;
    if (d.address[0] == 0xFE && (d.address[1] & 0xC0) == 0x80)
        return Scope::Local; // fe80::/10
    if (d.address[0] == 0xFF)
        return Scope::Local; // multicast
    return Scope::Remote;
}

bool IsNameAddress(const Destination& d)
{
    return d.ipv4 && contract::InNameRange(IPv4Of(d));
}

bool IsDivertible(const Destination& d, bool loopbackSwitch, std::uint16_t servicePort)
{
    switch (ScopeOf(d)) {
    case Scope::Remote:
        return true;
    case Scope::Loopback:
        // A loopback destination on the service's own port is never diverted back to the service.
        return loopbackSwitch && d.port != servicePort;
    case Scope::Local:
        return false;
    }
    return false;
}

socklen_t ServiceAddress(int family, std::uint16_t port, sockaddr_storage& out)
{
    std::memset(&out, 0, sizeof out);
    if (family == AF_INET) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(sockaddr_in);
    }
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&in6->sin6_addr);
    std::memcpy(bytes, kMappedPrefix, 12);
    // After the memset, bytes 12 to 15 read 127, 0, 0, 1, giving ::ffff:127.0.0.1.
    bytes[12] = 127;
    bytes[15] = 1;
    return sizeof(sockaddr_in6);
}

bool IsServiceAddress(const sockaddr* address, socklen_t length, std::uint16_t port)
{
    Destination d;
    if (!ReadDestination(address, length, d) || d.port != port)
        return false;
    if (d.ipv4)
        return IPv4Of(d) == 0x7F000001u;
    return ScopeOf(d) == Scope::Loopback;
}

socklen_t WriteAddress(const Destination& d, int family, sockaddr_storage& out)
{
    std::memset(&out, 0, sizeof out);
    if (family == AF_INET) {
        // An IPv6 destination has no AF_INET form, so this returns 0 with `out` left zeroed.
        if (!d.ipv4)
            return 0;
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(d.port);
        std::memcpy(&in->sin_addr, d.address, 4);
        return sizeof(sockaddr_in);
    }
    if (family != AF_INET6)
        return 0;
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(d.port);
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&in6->sin6_addr);
    if (d.ipv4) {
        std::memcpy(bytes, kMappedPrefix, 12);
        std::memcpy(bytes + 12, d.address, 4);
    } else {
        std::memcpy(bytes, d.address, 16);
    }
    return sizeof(sockaddr_in6);
}

} // namespace twr
