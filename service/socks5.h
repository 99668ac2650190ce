// SOCKS5 messages (RFC 1928, user/password RFC 1929), both as the server the
// local programs talk to and as the client of an upstream proxy. Pure byte
// work, no sockets.
#pragma once

#include "netaddr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace svc::socks5 {

enum class Parse { Incomplete, Done, Bad };

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kMethodNoAuth = 0x00;
constexpr std::uint8_t kMethodPassword = 0x02;
constexpr std::uint8_t kMethodNone = 0xFF;

constexpr std::uint8_t kCmdConnect = 1;
constexpr std::uint8_t kCmdBind = 2;
constexpr std::uint8_t kCmdUdpAssociate = 3;

constexpr std::uint8_t kAtypIPv4 = 1;
constexpr std::uint8_t kAtypName = 3;
constexpr std::uint8_t kAtypIPv6 = 4;

// Reply codes.
constexpr std::uint8_t kSucceeded = 0;
constexpr std::uint8_t kGeneralFailure = 1;
constexpr std::uint8_t kNotAllowed = 2;
constexpr std::uint8_t kNetworkUnreachable = 3;
constexpr std::uint8_t kHostUnreachable = 4;
constexpr std::uint8_t kConnectionRefused = 5;
constexpr std::uint8_t kTtlExpired = 6;
constexpr std::uint8_t kCommandNotSupported = 7;
constexpr std::uint8_t kAddressNotSupported = 8;

// --- server side -------------------------------------------------------------

// VER NMETHODS METHODS. `noAuthOffered` tells whether method 0 is among them.
Parse ParseGreeting(const std::uint8_t* data, std::size_t size, std::size_t& used, bool& noAuthOffered);

struct Request {
    std::uint8_t command = 0;
    Target target;
};

// VER CMD RSV ATYP DST.ADDR DST.PORT. On Bad, `replyCode` says what to answer
// (kAddressNotSupported for an unknown address type, else kGeneralFailure).
Parse ParseRequest(
    const std::uint8_t* data, std::size_t size, std::size_t& used, Request& request, std::uint8_t& replyCode);

// VER REP RSV ATYP BND.ADDR BND.PORT; an unset `bound` gives 0.0.0.0:0.
std::string BuildReply(std::uint8_t code, const SockAddr& bound);

// The header of a UDP datagram: RSV RSV FRAG ATYP DST.ADDR DST.PORT.
Parse ParseUdpHeader(
    const std::uint8_t* data, std::size_t size, std::size_t& headerLength, Target& target, std::uint8_t& fragment);
std::string BuildUdpHeader(const Target& target);

// --- client side (towards the upstream proxy) --------------------------------

std::string BuildGreeting(bool offerPassword);
// RFC 1929; names and passwords longer than 255 bytes are cut.
std::string BuildPasswordAuth(const std::string& user, const std::string& password);
std::string BuildRequest(std::uint8_t command, const Target& target);
// VER METHOD.
Parse ParseMethodChoice(const std::uint8_t* data, std::size_t size, std::uint8_t& method);
// VER STATUS of RFC 1929.
Parse ParseAuthReply(const std::uint8_t* data, std::size_t size, bool& accepted);
// VER REP RSV ATYP BND.ADDR BND.PORT. A name in BND.ADDR leaves `bound` unset.
Parse ParseReply(const std::uint8_t* data, std::size_t size, std::size_t& used, std::uint8_t& code, SockAddr& bound);

} // namespace svc::socks5
