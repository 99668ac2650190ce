/*
 * Builds the CONNECT request for an upstream HTTP proxy, with optional Basic credentials made by
 * Base64, and parses the proxy's answer header bit by bit. The caller passes all bytes received so
 * far and calls again until the header is Done or Bad. Nothing is kept between calls.
 */
#include "httpconnect.h"

#include <cstring>

namespace svc::httpconnect {

std::string Base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Whole 3-byte groups become 4 characters. The test is written as i + 2 < size so that sizes
    // below 2 cannot underflow.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two leftover bytes are padded. "a" (0x61) gives v = 0x610000, digits 24 and 16, so
    // "YQ==". Two leftover bytes give three digits and one '='.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v
            = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string BuildRequest(const Target& target, const std::string& user, const std::string& password)
{
    const std::string authority = target.ToString();
    // The authority comes from Target::ToString, so an IPv6 target appears bracketed, such as
    // "[::1]:443", in both the request line and Host.
    std::string out = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!user.empty())
        out += "Proxy-Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    out += "\r\n";
    return out;
}

Parse ParseResponse(const char* data, std::size_t size, std::size_t& headerLength, int& status)
{
    // The status line can be judged before the header ends.
    const std::size_t prefix = size < 5 ? size : 5;
    // Only as many bytes as have arrived are compared. A short prefix such as "HT" waits for more,
    // and anything else is refused at once.
    if (std::memcmp(data, "HTTP/", prefix) != 0)
        return Parse::Bad;
    const char* end = nullptr;
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
            end = data + i + 4;
            break;
        }
    }
    if (!end)
        return size >= kMaxResponseHeader ? Parse::Bad : Parse::Incomplete;
    // "HTTP/1.x NNN reason"
    const char* space = static_cast<const char*>(std::memchr(data, ' ', static_cast<std::size_t>(end - data)));
    // The first space must have three more header bytes after it, so space[1] to space[3] below
    // stay inside the data.
    if (!space || end - space < 4)
        return Parse::Bad;
    int code = 0;
    // The status is exactly three digits, and no range is checked. "HTTP/1.1 200 OK\r\n\r\n" gives
    // status 200 and headerLength 19.
    for (int i = 1; i <= 3; ++i) {
        const char c = space[i];
        if (c < '0' || c > '9')
            return Parse::Bad;
        code = code * 10 + (c - '0');
    }
    status = code;
    headerLength = static_cast<std::size_t>(end - data);
    return Parse::Done;
}

} // namespace svc::httpconnect
