/*
 * Decides which host-name look-ups go to the service and asks the service over a fresh TCP
 * connection for each question. IsMappableName drops numeric addresses, localhost and .local
 * names, the machine's own name and names listed in /etc/hosts. RouteForName combines that test
 * with the redirect state and with whether the service runs. AddressForName and NameForAddress
 * both go through Ask, which sends a LOCAL proxy v2 header carrying one TLV and reads a fixed-size
 * answer; NameForAddress keeps the socket open to read the variable-length name that follows.
 * AddressText and FillHostEntry format a mapped address as text or as a hostent built inside the
 * caller's buffer.
 */
#include "names.h"

#include "divert.h"
#include "realcalls.h"
#include "state.h"

#include "contract/redirectwire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace twr {
namespace {

char Lower(char c)
{
    // Plain ASCII mapping, independent of the current locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal as host names: ASCII case ignored, one trailing dot ignored.
bool SameHost(const char* a, std::size_t aLength, const char* b, std::size_t bLength)
{
    // Example: "Example.COM." drops its dot to 11 characters and then equals "example.com"
    // character by character.
    if (aLength > 0 && a[aLength - 1] == '.')
        --aLength;
    if (bLength > 0 && b[bLength - 1] == '.')
        --bLength;
    if (aLength != bLength)
        return false;
    for (std::size_t i = 0; i < aLength; ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

bool EndsWith(const char* name, std::size_t length, const char* suffix)
{
    if (length > 0 && name[length - 1] == '.')
        --length;
    const std::size_t n = std::strlen(suffix);
    // Only the last n characters are compared, after one trailing dot is dropped: "printer.local."
    // becomes 13 characters whose last 6 equal ".local". Each suffix passed here starts with a
    // dot, so "notlocal" does not match ".local".
    return length >= n && SameHost(name + length - n, n, suffix, n);
}

bool IsNumeric(const char* name)
{
    in_addr v4;
    in6_addr v6;
    // inet_aton also accepts short IPv4 forms such as "127.1", so those count as numeric too.
    if (inet_aton(name, &v4) != 0 || inet_pton(AF_INET6, name, &v6) == 1)
        return true;
    // IPv6 with a zone ("fe80::1%eth0"), or anything with a colon: never a host name.
    return std::strchr(name, ':') != nullptr || std::strchr(name, '%') != nullptr;
}

bool IsOwnName(const char* name, std::size_t length)
{
    utsname u;
    // When uname fails, the name is simply not treated as the machine's own.
    if (uname(&u) != 0)
        return false;
    return SameHost(name, length, u.nodename, std::strlen(u.nodename));
}

// Reads /etc/hosts a piece at a time and looks for `name` among the names
// of its lines (every word after the address, up to a '#').
bool InHostsFile(const char* name, std::size_t length)
{
    // A missing or unreadable hosts file excludes no name.
    const int fd = open("/etc/hosts", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[2048];
    // Holds the longest accepted name plus a trailing dot and one more byte; a longer word is
    // flagged rather than cut, so its prefix can never match.
    char word[contract::kMaxHostName + 2];
    std::size_t wordLength = 0;
    bool wordTooLong = false;
    int field = 0; // words seen on this line
    bool comment = false;
    bool found = false;
    // Field 0 is the address, so only later words are compared; runs of separators add no empty
    // fields, because nothing is counted when the word is empty and not too long.
    auto endWord = [&]() {
        if (wordLength > 0 || wordTooLong) {
            if (field > 0 && !wordTooLong && SameHost(word, wordLength, name, length))
                found = true;
            ++field;
        }
        wordLength = 0;
        wordTooLong = false;
    };
    for (;;) {
        // EINTR is retried; any other error or end of file ends the scan with whatever was found
        // so far.
        const ssize_t n = real::Read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !found; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                endWord();
                field = 0;
                comment = false;
            } else if (comment) {
                // Inside a comment every character up to the newline is ignored, including any
                // further '#'.
                continue;
            } else if (c == '#') {
                endWord();
                comment = true;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                endWord();
            } else if (wordLength < sizeof word) {
                word[wordLength++] = c;
            } else {
                // Further characters of an overlong word are dropped; the word still ends at the
                // next separator and counts as a field.
                wordTooLong = true;
            }
        }
        if (found)
            break;
    }
    // A last line without a newline still gets its final word checked; after a '#' that word was
    // already closed.
    if (!found && !comment)
        endWord();
    close(fd);
    return found;
}

// Opens a connection to the service, sends a LOCAL header with one record
// and reads `size` bytes of answer. With `keepOpen` the connection stays open
// for the rest of the answer, and the caller closes it.
bool Ask(std::uint8_t type, const void* value, std::size_t valueLength, void* answer, std::size_t size, int* keepOpen)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_storage service;
    const socklen_t length = ServiceAddress(AF_INET, ServicePort(), service);
    // One deadline bounds connect, send and receive together, not each step on its own.
    const std::uint64_t deadline = NowMs() + kServiceTimeoutMs;
    contract::ProxyV2Fields fields;
    fields.command = contract::kProxyV2CommandLocal;
    fields.tlvType = type;
    fields.tlvValue = static_cast<const std::uint8_t*>(value);
    fields.tlvLength = valueLength;
    // Sized for the fixed header, one TLV head and the longest host name; a zero size from
    // WriteProxyV2 fails the ask before any connection is tried.
    std::uint8_t header[contract::kProxyV2FixedSize + contract::kProxyV2TlvHead + contract::kMaxHostName];
    const std::size_t headerSize = contract::WriteProxyV2(fields, header, sizeof header);
    const bool ok = headerSize != 0 && ConnectBy(fd, reinterpret_cast<sockaddr*>(&service), length, deadline)
        && SendAllBy(fd, header, headerSize, deadline) && ReceiveBy(fd, answer, size, deadline);
    // The socket goes to the caller only when every step succeeded; on any failure it is closed
    // here.
    if (ok && keepOpen) {
        *keepOpen = fd;
        return true;
    }
    close(fd);
    return ok;
}

} // namespace

bool IsMappableName(const char* name)
{
    if (!name || !*name)
        return false;
    const std::size_t length = std::strlen(name);
    // Names longer than kMaxHostName are never mapped, which also keeps them within Ask's header
    // buffer.
    if (length > contract::kMaxHostName || IsNumeric(name))
        return false;
    // Rejects "localhost" itself and anything ending in ".localhost" or ".local", with case and
    // one trailing dot ignored.
    if (SameHost(name, length, "localhost", 9) || EndsWith(name, length, ".localhost")
        || EndsWith(name, length, ".local"))
        return false;
    // The hosts file is read last, only for names that passed every cheaper test.
    return !IsOwnName(name, length) && !InHostsFile(name, length);
}

NameRoute RouteForName(const char* name)
{
    // Reading the state and /etc/hosts may change errno; it is restored so the program's own error
    // value survives the decision.
    const int saved = errno;
    NameRoute route = NameRoute::Local;
    RedirectState state;
    if (ReadRedirectState(state) && state.active && state.dns && IsMappableName(name))
        route = ServiceRunning() ? NameRoute::Mapped : NameRoute::Refused;
    errno = saved;
    return route;
}

bool AddressForName(const char* name, std::uint32_t& address)
{
    const int saved = errno;
    std::uint8_t reply[contract::kNameMapAddressReply];
    // The reply is a status byte followed by four address bytes, most significant first.
    const bool ok = Ask(contract::kProxyV2TlvNameToAddress, name, std::strlen(name), reply, sizeof reply, nullptr)
        && reply[0] == contract::kNameMapFound;
    // Example: bytes 198, 18, 0, 7 give 0xC6120007 in host order.
    if (ok)
        address = static_cast<std::uint32_t>(reply[1]) << 24 | static_cast<std::uint32_t>(reply[2]) << 16
            | static_cast<std::uint32_t>(reply[3]) << 8 | reply[4];
    errno = saved;
    // A found address outside the reserved name range still yields false.
    return ok && contract::InNameRange(address);
}

bool NameForAddress(std::uint32_t address, char* name, std::size_t room)
{
    const int saved = errno;
    // The address goes out most significant byte first: 0xC6120007 becomes 198, 18, 0, 7.
    const std::uint8_t value[4] = { static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address) };
    std::uint8_t head[2];
    int fd = -1;
    bool ok = Ask(contract::kProxyV2TlvAddressToName, value, sizeof value, head, sizeof head, &fd);
    if (ok) {
        // head holds a status byte and the name length. The length must lie between 1 and room - 1
        // so that the terminator fits; room 256, for example, allows up to 255 bytes. The name is
        // then read on the kept socket with a fresh deadline.
        ok = head[0] == contract::kNameMapFound && head[1] > 0 && head[1] < room
            && ReceiveBy(fd, name, head[1], NowMs() + kServiceTimeoutMs);
        if (ok)
            name[head[1]] = '\0';
        // A name with a NUL inside its announced length is rejected.
        ok = ok && std::memchr(name, '\0', head[1]) == nullptr;
        // Reached after every successful Ask, so the kept socket is closed whatever the answer.
        close(fd);
    }
    errno = saved;
    return ok;
}

void AddressText(std::uint32_t address, bool mapped, char* out, std::size_t room)
{
    const in_addr a { htonl(address) };
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    out[0] = '\0';
    const char* prefix = mapped ? "::ffff:" : "";
    if (std::strlen(prefix) + std::strlen(text) + 1 <= room) {
        std::strcpy(out, prefix);
        std::strcat(out, text);
    }
}

bool FillHostEntry(const char* name, std::uint32_t address, int family, hostent* entry, char* buffer, std::size_t size)
{
    // Pointers first (aligned), then the address, then the name.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer);
    // Rounds up to the pointer alignment: with 8-byte pointers, a buffer 3 bytes past a boundary
    // skips 5 bytes.
    const std::uintptr_t aligned = (start + alignof(char*) - 1) & ~(static_cast<std::uintptr_t>(alignof(char*)) - 1);
    const std::size_t skip = aligned - start;
    const std::size_t addressLength = family == AF_INET6 ? 16 : 4;
    const std::size_t nameLength = std::strlen(name);
    // Example with an aligned buffer, 8-byte pointers, AF_INET and "example.com": 0 + 24 + 4 + 11
    // + 1 = 40 bytes.
    const std::size_t needed = skip + 3 * sizeof(char*) + addressLength + nameLength + 1;
    if (needed > size)
        return false;
    char** pointers = reinterpret_cast<char**>(buffer + skip);
    char* addressBytes = reinterpret_cast<char*>(pointers + 3);
    char* nameCopy = addressBytes + addressLength;
    std::memset(addressBytes, 0, addressLength);
    const std::uint32_t network = htonl(address);
    if (family == AF_INET6) {
        // IPv4-mapped form: bytes 0 to 9 are zero, bytes 10 and 11 are 0xFF, and bytes 12 to 15
        // hold the IPv4 address in network order.
        addressBytes[10] = static_cast<char>(0xFF);
        addressBytes[11] = static_cast<char>(0xFF);
        std::memcpy(addressBytes + 12, &network, 4);
    } else {
        std::memcpy(addressBytes, &network, 4);
    }
    std::memcpy(nameCopy, name, nameLength + 1);
    // The first two pointers form h_addr_list, one address and its terminator; the third alone is
    // the empty h_aliases list.
    pointers[0] = addressBytes; // h_addr_list
    pointers[1] = nullptr;
    pointers[2] = nullptr; // h_aliases: none
    entry->h_name = nameCopy;
    entry->h_aliases = pointers + 2;
    // Any family other than AF_INET6 yields an IPv4 entry.
    entry->h_addrtype = family == AF_INET6 ? AF_INET6 : AF_INET;
    entry->h_length = static_cast<int>(addressLength);
    entry->h_addr_list = pointers;
    return true;
}

} // namespace twr
