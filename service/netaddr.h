// Socket addresses and SOCKS targets.
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace svc {

struct SockAddr {
    sockaddr_storage storage {};
    socklen_t length = 0;

    bool IsSet() const { return length != 0; }
    int Family() const { return storage.ss_family; }
    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&storage); }
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    bool IsLoopback() const;
    // 0.0.0.0 or ::, or no address at all.
    bool IsUnspecified() const;
    // An IPv4-mapped IPv6 address as the IPv4 address it is; others unchanged.
    SockAddr Unmapped() const;
    // "1.2.3.4:80" or "[::1]:80".
    std::string ToString() const;
    // The address without the port, as text.
    std::string HostText() const;

    static SockAddr IPv4(const std::uint8_t bytes[4], std::uint16_t port);
    static SockAddr IPv6(const std::uint8_t bytes[16], std::uint16_t port);
    static SockAddr Loopback4(std::uint16_t port);
    static SockAddr From(const sockaddr* address, socklen_t length);
    // A numeric IPv4 or IPv6 text; false for anything else (names included).
    static bool ParseNumeric(const std::string& host, std::uint16_t port, SockAddr& out);
};

// Same family, address and port.
bool operator==(const SockAddr& a, const SockAddr& b);
inline bool operator!=(const SockAddr& a, const SockAddr& b)
{
    return !(a == b);
}

// Where a client wants to go: an address, or a name with a port.
struct Target {
    enum class Kind { Address, Name };
    Kind kind = Kind::Address;
    SockAddr address; // Kind::Address
    std::string name; // Kind::Name, 1 to 255 bytes
    std::uint16_t port = 0;

    std::string ToString() const;
    // Host as it appears in "host:port" texts (IPv6 in brackets).
    std::string HostForUrl() const;
};

} // namespace svc
