// Where a socket call wants to go, and whether the module may divert it.
// Pure work on socket addresses: no system calls.
#pragma once

#include "contract/redirectwire.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace twr {

// An address and port; IPv4 also when a socket wrote it IPv4-mapped.
using Destination = contract::WireEndpoint;

// Reads an AF_INET or AF_INET6 address of `length` bytes; false for any
// other family or a short address.
bool ReadDestination(const sockaddr* address, socklen_t length, Destination& out);

// The IPv4 address in host byte order (only for `ipv4`).
std::uint32_t IPv4Of(const Destination& d);

enum class Scope {
    Remote, // may be diverted
    Loopback, // 127.0.0.0/8, ::1
    Local, // link-local, unspecified, multicast, broadcast
};
Scope ScopeOf(const Destination& d);

// An address of the range that stands for names.
bool IsNameAddress(const Destination& d);

// May a connection or datagram to `d` be diverted? Loopback only with the
// loopback switch, and never the service's own port.
bool IsDivertible(const Destination& d, bool loopbackSwitch, std::uint16_t servicePort);

// Writes the service's address for a socket of `family`: 127.0.0.1, as
// ::ffff:127.0.0.1 for an IPv6 socket.
socklen_t ServiceAddress(int family, std::uint16_t port, sockaddr_storage& out);

// True when `address` is the service at `port` (in any of the forms above).
bool IsServiceAddress(const sockaddr* address, socklen_t length, std::uint16_t port);

// Writes `d` as a socket address of `family` (IPv4 into AF_INET6 as
// IPv4-mapped); returns its length, 0 when it cannot be written so.
socklen_t WriteAddress(const Destination& d, int family, sockaddr_storage& out);

// Room for a header that names two ends and carries no record.
constexpr std::size_t kAddressHeaderRoom = contract::kProxyV2FixedSize + contract::kProxyV2IPv6Addresses;

// Writes the header of `command` for a socket of `transport` (stream or
// datagram) from `source` to `destination`; returns its size, 0 when it
// cannot be written.
inline std::size_t WriteAddressHeader(std::uint8_t command, std::uint8_t transport, const Destination& source,
    const Destination& destination, std::uint8_t (&out)[kAddressHeaderRoom])
{
    contract::ProxyV2Fields fields;
    fields.command = command;
    fields.transport = transport;
    fields.source = &source;
    fields.destination = &destination;
    return contract::WriteProxyV2(fields, out, sizeof out);
}

} // namespace twr
