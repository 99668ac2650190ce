/*
 * Implements the SockAddr helpers over a sockaddr_storage whose ss_family decides how it is read.
 * AF_INET and AF_INET6 are handled; any other family, an unset address included, gets neutral
 * answers. Target shows its host either as a name or through SockAddr's text, with IPv6 in
 * brackets.
 */
#include "netaddr.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace svc {

std::uint16_t SockAddr::Port() const
{
    if (Family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    // Unset addresses and other families report port 0, and SetPort changes nothing for them.
    return 0;
}

void SockAddr::SetPort(std::uint16_t port)
{
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

bool SockAddr::IsLoopback() const
{
    if (Family() == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr) >> 24) == 127;
    if (Family() == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

bool SockAddr::IsUnspecified() const
{
    if (Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr == 0;
    if (Family() == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
        return IN6_IS_ADDR_UNSPECIFIED(&a);
    }
    // An unset address counts as unspecified.
    return true;
}

SockAddr SockAddr::Unmapped() const
{
    if (Family() != AF_INET6)
        return *this;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&a))
        return *this;
    return IPv4(a.s6_addr + 12, Port());
}

std::string SockAddr::HostText() const
{
    // The buffer fits the longest IPv6 text. An address of any other family gives "?".
    char text[INET6_ADDRSTRLEN] = "";
    if (Family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
    else if (Family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
    else
        return "?";
    return text;
}

std::string SockAddr::ToString() const
{
    // IPv6 is bracketed so the port separator stays clear: "[::1]:80".
    if (Family() == AF_INET6)
        return "[" + HostText() + "]:" + std::to_string(Port());
    return HostText() + ":" + std::to_string(Port());
}

SockAddr SockAddr::IPv4(const std::uint8_t bytes[4], std::uint16_t port)
{
    SockAddr a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, bytes, 4);
    in->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    return a;
}

SockAddr SockAddr::IPv6(const std::uint8_t bytes[16], std::uint16_t port)
{
    SockAddr a;
    auto* in = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in->sin6_family = AF_INET6;
    std::memcpy(&in->sin6_addr, bytes, 16);
    in->sin6_port = htons(port);
    a.length = sizeof(sockaddr_in6);
    return a;
}

SockAddr SockAddr::Loopback4(std::uint16_t port)
{
    const std::uint8_t loop[4] = { 127, 0, 0, 1 };
    return IPv4(loop, port);
}

SockAddr SockAddr::From(const sockaddr* address, socklen_t length)
{
    SockAddr a;
    // A zero or oversized length leaves the result unset rather than copying past the storage.
    if (length > 0 && length <= sizeof a.storage) {
        std::memcpy(&a.storage, address, length);
        a.length = length;
    }
    return a;
}

bool SockAddr::ParseNumeric(const std::string& host, std::uint16_t port, SockAddr& out)
{
    std::uint8_t bytes[16];
    // IPv4 is tried first. IPv6 may come bracketed, so "[::1]" and "::1" both parse, while "[]" is
    // left as it is and fails.
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
        out = IPv4(bytes, port);
        return true;
    }
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
        out = IPv6(bytes, port);
        return true;
    }
    return false;
}

bool operator==(const SockAddr& a, const SockAddr& b)
{
    // Only family, port and address are compared; IPv6 scope and flow fields are ignored. Any
    // other family, unset addresses included, compares unequal even to itself.
    if (a.Family() != b.Family() || a.Port() != b.Port())
        return false;
    if (a.Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in*>(&b.storage)->sin_addr.s_addr;
    if (a.Family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr,
                   &reinterpret_cast<const sockaddr_in6*>(&b.storage)->sin6_addr, 16)
            == 0;
    return false;
}

std::string Target::HostForUrl() const
{
    if (kind == Kind::Name)
        return name;
    // An IPv6 address is bracketed for use in "host:port" texts. A name is returned as given.
    if (address.Family() == AF_INET6)
        return "[" + address.HostText() + "]";
    return address.HostText();
}

std::string Target::ToString() const
{
    return HostForUrl() + ":" + std::to_string(port);
}

} // namespace svc
