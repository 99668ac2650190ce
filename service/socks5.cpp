/*
 * Encodes and decodes SOCKS5 messages for both roles: as server it parses client greetings,
 * requests and UDP headers and builds replies, and as client of an upstream proxy it builds
 * greetings, logins and requests and parses the answers. Every parser takes a pointer and a length
 * and returns Incomplete when more bytes could finish the message, Bad when none can, and Done
 * with the count used, so a caller can keep feeding a growing buffer and consume only on Done.
 * Requests, replies and UDP headers share one ATYP ADDR PORT decoder and encoder, so address rules
 * are the same in each message.
 */
#include "socks5.h"

#include <netinet/in.h>

namespace svc::socks5 {
namespace {

// The version byte of RFC 1929's login and its answer.
constexpr std::uint8_t kAuthVersion = 1;

// Network byte order: the bytes 0x01 0xBB give 0x01BB, port 443.
std::uint16_t ReadPort(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Writes the high byte first, the inverse of ReadPort: 443 becomes 0x01 0xBB.
void AppendPort(std::string& out, std::uint16_t port)
{
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xFF);
}

// ATYP ADDR PORT starting at data[0]; shared by requests, replies and UDP headers.
Parse ParseAddress(const std::uint8_t* data, std::size_t size, std::size_t& used, Target& target, bool& unknownType)
{
    // Cleared first, so a caller sees true only when the type byte itself was unknown, never for a
    // short or malformed address.
    unknownType = false;
    if (size < 1)
        return Parse::Incomplete;
    switch (data[0]) {
    case kAtypIPv4:
        // One type byte, four address bytes and two port bytes, so the port sits at offset 5 and
        // seven bytes are used.
        if (size < 1 + 4 + 2)
            return Parse::Incomplete;
        target.kind = Target::Kind::Address;
        target.port = ReadPort(data + 5);
        target.address = SockAddr::IPv4(data + 1, target.port);
        used = 7;
        return Parse::Done;
    case kAtypIPv6:
        // Likewise 1 + 16 + 2 = 19 bytes, with the port at offset 17.
        if (size < 1 + 16 + 2)
            return Parse::Incomplete;
        target.kind = Target::Kind::Address;
        target.port = ReadPort(data + 17);
        target.address = SockAddr::IPv6(data + 1, target.port);
        used = 19;
        return Parse::Done;
    case kAtypName: {
        if (size < 2)
            return Parse::Incomplete;
        const std::size_t length = data[1];
        // An empty name is Bad at once, since no later byte can make it valid.
        if (length == 0)
            return Parse::Bad;
        // The type and length bytes count too: "example.com" (11 bytes) needs 2 + 11 + 2 = 15
        // bytes, which is also what `used` becomes.
        if (size < 2 + length + 2)
            return Parse::Incomplete;
        std::string name(reinterpret_cast<const char*>(data + 2), length);
        // A NUL or a control byte in a host name is never legitimate.
        for (unsigned char c : name) {
            // Anything at or below the space character, or DEL, rejects the whole message, so
            // names with spaces are refused as well.
            if (c < 0x21 || c == 0x7F)
                return Parse::Bad;
        }
        target.port = ReadPort(data + 2 + length);
        // Numeric text sent as a name is used as the address it is.
        SockAddr numeric;
        if (SockAddr::ParseNumeric(name, target.port, numeric)) {
            target.kind = Target::Kind::Address;
            target.address = numeric;
            target.name.clear();
        } else {
            target.kind = Target::Kind::Name;
            target.name = std::move(name);
        }
        used = 2 + length + 2;
        return Parse::Done;
    }
    default:
        // Only this case sets unknownType, which ParseRequest turns into the address-not-supported
        // reply.
        unknownType = true;
        return Parse::Bad;
    }
}

void AppendAddress(std::string& out, const Target& target)
{
    if (target.kind == Target::Kind::Name) {
        // The length field is one byte, so a longer name is cut to 255 bytes rather than letting
        // the count wrap.
        const std::string name = target.name.substr(0, 255);
        out += static_cast<char>(kAtypName);
        out += static_cast<char>(name.size());
        out += name;
    } else if (target.address.Family() == AF_INET6) {
        out += static_cast<char>(kAtypIPv6);
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&target.address.storage);
        out.append(reinterpret_cast<const char*>(&in->sin6_addr), 16);
    } else if (target.address.Family() == AF_INET) {
        out += static_cast<char>(kAtypIPv4);
        const auto* in = reinterpret_cast<const sockaddr_in*>(&target.address.storage);
        out.append(reinterpret_cast<const char*>(&in->sin_addr), 4);
    } else {
        out += static_cast<char>(kAtypIPv4);
        out.append(4, '\0');
    }
    AppendPort(out, target.port);
}

// A message that starts with the version byte and is at least `fixed` bytes
// long: Done once both hold, Bad as soon as the first byte is another.
Parse ParseFixedPart(const std::uint8_t* data, std::size_t size, std::size_t fixed)
{
    if (size < 1)
        return Parse::Incomplete;
    // The version is judged from the first byte alone, so another protocol is refused before the
    // rest arrives.
    if (data[0] != kVersion)
        return Parse::Bad;
    return size < fixed ? Parse::Incomplete : Parse::Done;
}

// VER CMD|REP RSV ATYP ADDR PORT: a request and a reply differ only in the
// meaning of their second byte.
Parse ParseMessage(const std::uint8_t* data, std::size_t size, std::size_t& used, std::uint8_t& second, Target& target,
    bool& unknownType)
{
    unknownType = false;
    // Four bytes cover VER, the second byte, RSV and ATYP; address decoding starts at the ATYP
    // byte, offset 3.
    const Parse fixed = ParseFixedPart(data, size, 4);
    if (fixed != Parse::Done)
        return fixed;
    second = data[1];
    std::size_t addressLength = 0;
    const Parse result = ParseAddress(data + 3, size - 3, addressLength, target, unknownType);
    if (result == Parse::Done)
        used = 3 + addressLength;
    return result;
}

// VER X: the two-byte answers to the greeting and to the login.
Parse ParseAnswer(const std::uint8_t* data, std::size_t size, std::uint8_t version, std::uint8_t& second)
{
    if (size < 2)
        return Parse::Incomplete;
    // Greeting answers carry version 5 and login answers version 1; the caller says which.
    if (data[0] != version)
        return Parse::Bad;
    second = data[1];
    return Parse::Done;
}

std::string BuildMessage(std::uint8_t second, const Target& target)
{
    std::string out;
    out += static_cast<char>(kVersion);
    out += static_cast<char>(second);
    // The reserved byte is always sent as zero.
    out += '\0';
    AppendAddress(out, target);
    return out;
}

} // namespace

Parse ParseGreeting(const std::uint8_t* data, std::size_t size, std::size_t& used, bool& noAuthOffered)
{
    const Parse fixed = ParseFixedPart(data, size, 2);
    if (fixed != Parse::Done)
        return fixed;
    const std::size_t count = data[1];
    // A greeting offering no methods is Bad. Example: 05 02 00 02 gives count 2, used 4 and
    // noAuthOffered true.
    if (count == 0)
        return Parse::Bad;
    if (size < 2 + count)
        return Parse::Incomplete;
    noAuthOffered = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (data[2 + i] == kMethodNoAuth)
            noAuthOffered = true;
    }
    used = 2 + count;
    return Parse::Done;
}

Parse ParseRequest(
    const std::uint8_t* data, std::size_t size, std::size_t& used, Request& request, std::uint8_t& replyCode)
{
    // Preset so every Bad other than an unknown address type answers general failure.
    replyCode = kGeneralFailure;
    bool unknownType = false;
    const Parse result = ParseMessage(data, size, used, request.command, request.target, unknownType);
    if (result == Parse::Bad && unknownType)
        replyCode = kAddressNotSupported;
    return result;
}

std::string BuildReply(std::uint8_t code, const SockAddr& bound)
{
    Target t;
    t.address = bound;
    // AppendAddress writes target.port, so the port is copied out of the address here.
    t.port = bound.Port();
    return BuildMessage(code, t);
}

Parse ParseUdpHeader(
    const std::uint8_t* data, std::size_t size, std::size_t& headerLength, Target& target, std::uint8_t& fragment)
{
    // Datagrams are never joined, so a short header is Bad rather than Incomplete.
    if (size < 4)
        return Parse::Bad; // a datagram comes whole or not at all
    fragment = data[2];
    std::size_t used = 0;
    bool unknownType = false;
    const Parse result = ParseAddress(data + 3, size - 3, used, target, unknownType);
    // An Incomplete address is folded into Bad for the same reason.
    if (result != Parse::Done)
        return Parse::Bad;
    headerLength = 3 + used;
    return Parse::Done;
}

std::string BuildUdpHeader(const Target& target)
{
    // Two reserved bytes and a fragment number of zero, meaning an unfragmented datagram.
    std::string out(3, '\0');
    AppendAddress(out, target);
    return out;
}

std::string BuildGreeting(bool offerPassword)
{
    std::string out;
    out += static_cast<char>(kVersion);
    // With a password the greeting is 05 02 00 02; without, 05 01 00.
    if (offerPassword) {
        out += static_cast<char>(2);
        out += static_cast<char>(kMethodNoAuth);
        out += static_cast<char>(kMethodPassword);
    } else {
        out += static_cast<char>(1);
        out += static_cast<char>(kMethodNoAuth);
    }
    return out;
}

std::string BuildPasswordAuth(const std::string& user, const std::string& password)
{
    // Each field must fit its one length byte: user "bob" yields 01 03 'b' 'o' 'b', then the
    // password's length and bytes.
    const std::string u = user.substr(0, 255);
    const std::string p = password.substr(0, 255);
    std::string out;
    out += static_cast<char>(kAuthVersion);
    out += static_cast<char>(u.size());
    out += u;
    out += static_cast<char>(p.size());
    out += p;
    return out;
}

std::string BuildRequest(std::uint8_t command, const Target& target)
{
    return BuildMessage(command, target);
}

Parse ParseMethodChoice(const std::uint8_t* data, std::size_t size, std::uint8_t& method)
{
    return ParseAnswer(data, size, kVersion, method);
}

Parse ParseAuthReply(const std::uint8_t* data, std::size_t size, bool& accepted)
{
    std::uint8_t status = 0;
    const Parse result = ParseAnswer(data, size, kAuthVersion, status);
    // Status 0 means accepted and any other value refused; `accepted` is left untouched unless
    // Done.
    if (result == Parse::Done)
        accepted = status == 0;
    return result;
}

Parse ParseReply(const std::uint8_t* data, std::size_t size, std::size_t& used, std::uint8_t& code, SockAddr& bound)
{
    Target t;
    bool unknownType = false;
    const Parse result = ParseMessage(data, size, used, code, t, unknownType);
    if (result == Parse::Done)
        bound = t.kind == Target::Kind::Address ? t.address : SockAddr();
    return result;
}

} // namespace svc::socks5
