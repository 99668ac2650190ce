// The header the redirect module writes at the start of a diverted
// connection (PROXY protocol version 2, see contract/redirectwire.h): where
// the program wanted to go, or, on a connection of its own, a question to the
// name map. Pure byte work, no sockets.
#pragma once

#include "netaddr.h"
#include "socks5.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace svc::proxyheader {

struct Request {
    // DatagramConnect: a UDP socket announces where it is connected.
    enum class Kind { Connect, Datagram, DatagramConnect, NameToAddress, AddressToName };
    Kind kind = Kind::Connect;
    // Connect, Datagram, DatagramConnect: the program's destination; a name
    // when the header carries one.
    Target target;
    std::string name; // NameToAddress: the name as the program wrote it
    std::uint32_t address = 0; // AddressToName, host byte order
    std::size_t size = 0; // bytes of the header
};

// The first bytes decide: true while `data` may still be the start of a header.
bool StartsLikeHeader(const std::uint8_t* data, std::size_t size);

// Incomplete until the whole header has arrived; Bad for anything that is
// not a request of the module (the connection is then reset).
socks5::Parse Parse(const std::uint8_t* data, std::size_t size, Request& out);

// The answers of the name map: an address (0: none) ...
std::string AddressAnswer(std::uint32_t address);
// ... and a name ("": none).
std::string NameAnswer(const std::string& name);

// The header in front of every datagram handed back to a diverted socket:
// always contract::kDatagramReplyHeaderSize bytes, naming `sender`.
std::string DatagramReplyHeader(const SockAddr& sender);

} // namespace svc::proxyheader
