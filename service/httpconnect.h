// The HTTP CONNECT exchange with an upstream HTTP proxy.
#pragma once

#include "netaddr.h"

#include <cstddef>
#include <string>

namespace svc::httpconnect {

// Larger answer headers are refused: a proxy never needs more.
constexpr std::size_t kMaxResponseHeader = 16 * 1024;

// "CONNECT host:port HTTP/1.1" with a Host line and, when `user` is not
// empty, "Proxy-Authorization: Basic base64(user:password)".
std::string BuildRequest(const Target& target, const std::string& user, const std::string& password);

enum class Parse { Incomplete, Done, Bad };

// Looks for the end of the answer's header. Done: `headerLength` bytes are
// the header (anything after it already belongs to the tunnel) and `status`
// is the status code. Bad: not HTTP, or no end within kMaxResponseHeader.
Parse ParseResponse(const char* data, std::size_t size, std::size_t& headerLength, int& status);

std::string Base64(const std::string& bytes);

} // namespace svc::httpconnect
