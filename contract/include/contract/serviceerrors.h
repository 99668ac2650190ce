// The codes the redirect service leaves in the data block's `errorCode`
// (with `tcpBindPort` / `udpBindPort` for the bind failures), and the short
// name the client shows for each.
#pragma once

#include <cstdint>

namespace contract {

enum class ServiceError : std::uint16_t {
    None = 0, // running, or stopped cleanly
    TcpBind = 1, // `tcpBindPort` says which port
    TcpAccept = 2,
    TcpIpv6Accept = 3, // kept for the client's table; this service never writes it
    UdpBind = 11, // `udpBindPort` says which port
    UdpSelect = 12, // the event loop failed
    UdpRead = 13,
    UdpIpv6Read = 14, // kept for the client's table; this service never writes it
};

constexpr std::uint16_t ToCode(ServiceError error)
{
    return static_cast<std::uint16_t>(error);
}

// The short name of a stored code, as the client shows it; "Unkown Error"
// (spelt so on purpose: users and support know the text) for any other.
constexpr const char* ServiceErrorName(int code)
{
    switch (code) {
    case ToCode(ServiceError::TcpBind):
        return "TCP BIND";
    case ToCode(ServiceError::TcpAccept):
        return "TCP Accept";
    case ToCode(ServiceError::TcpIpv6Accept):
        return "TCP IPV6 Accept";
    case ToCode(ServiceError::UdpBind):
        return "UDP BIND";
    case ToCode(ServiceError::UdpSelect):
        return "UDP Select";
    case ToCode(ServiceError::UdpRead):
        return "UDP Read";
    case ToCode(ServiceError::UdpIpv6Read):
        return "UDP IPV6 Read";
    default:
        return "Unkown Error";
    }
}

static_assert(ToCode(ServiceError::TcpBind) == 1 && ToCode(ServiceError::UdpBind) == 11, "codes are stored");

} // namespace contract
