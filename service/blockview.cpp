/*
 * Copies the client's settings out of a shared block that may change while it is read. Each text
 * field is copied whole before it is measured, so its length and bytes come from one snapshot.
 * Single-byte switches are read with relaxed atomic loads. The program list is decoded from UTF-16
 * to UTF-8 and compared with only ASCII letters folded. An error report writes its port, then a
 * release fence, then the code.
 */
#include "blockview.h"

#include <cctype>
#include <cstring>

namespace svc {
namespace {

// Measures the local copy rather than the live field, so a concurrent write cannot shift the
// terminator between counting and copying. With no zero byte, exactly kProxyFieldMaxText bytes are
// kept.
std::string BoundedText(const char* field)
{
    char copy[contract::kProxyFieldSize];
    std::memcpy(copy, field, sizeof copy);
    std::size_t n = 0;
    while (n < contract::kProxyFieldMaxText && copy[n] != '\0')
        ++n;
    return std::string(copy, n);
}

// Relaxed atomic load: the byte is read whole while the client may be writing it. It is not
// ordered against any other field.
std::uint8_t ReadByte(const std::uint8_t& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// Strips leading and trailing whitespace. An all-blank text gives an empty string, which makes a
// host fail ProxySettings::IsUsable.
std::string Trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Chooses 1 to 4 bytes by range. For example U+00E9 gives 0xC3 (0xC0|0x03) then 0xA9 (0x80|0x29).
// Callers pass at most 0x10FFFF, the largest value a surrogate pair can form.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Trims and lowers the name first, so " SOCKS5H " counts as socks5h. Both out flags are assigned
// on every call and are false for any other name. An unrecognised name yields Unknown, which
// IsUsable rejects.
ProxySettings::Protocol ParseProtocol(const std::string& name, bool& namesToProxy, bool& tls)
{
    std::string lower = Trimmed(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    namesToProxy = lower == "socks5h";
    tls = lower == contract::kEncryptedProxyProtocol;
    if (lower == "socks5" || lower == "socks5h" || lower == "socks")
        return ProxySettings::Protocol::Socks5;
    if (lower == "http" || tls)
        return ProxySettings::Protocol::Http;
    return ProxySettings::Protocol::Unknown;
}

// Stops at `count` or at the first zero unit. A high surrogate followed by a low one is combined
// and both are consumed: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. A surrogate
// without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const std::uint16_t* units, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
        const std::uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Lengths must match first. Then any byte at or above 0x80 must be identical, so UTF-8 names that
// differ in non-ASCII case never match.
bool SameProgramName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && (x >= 0x80 || y >= 0x80 || std::tolower(x) != std::tolower(y)))
            return false;
    }
    return true;
}

// A nonzero byte means on. Each switch is a separate load, so one set may mix values from before
// and after a client write.
Switches BlockView::ReadSwitches() const
{
    Switches s;
    s.connected = contract::LoadConnected(*block_);
    s.redirectDns = ReadByte(block_->redirectDns) != 0;
    s.redirectUdp = ReadByte(block_->redirectUdp) != 0;
    s.redirectTcp = ReadByte(block_->redirectTcp) != 0;
    s.encrypt = ReadByte(block_->encryptData) != 0;
    s.redirectAll = ReadByte(block_->redirectAllApps) != 0;
    s.debug = ReadByte(block_->debugFlag) != 0;
    return s;
}

ProxySettings BlockView::ReadProxy() const
{
    // Acquire on `connected` first: the record written before it is then visible.
    (void)contract::LoadConnected(*block_);
    ProxySettings p;
    p.host = Trimmed(BoundedText(block_->proxyHost));
    std::uint16_t port;
    std::memcpy(&port, &block_->proxyPort, sizeof port);
    p.port = port;
    p.user = BoundedText(block_->proxyUser);
    p.password = BoundedText(block_->proxyPass);
    p.protocolName = BoundedText(block_->proxyProtocol);
    p.protocol = ParseProtocol(p.protocolName, p.namesToProxy, p.tls);
    return p;
}

// The count is copied once and clamped to 0..kMaxRules, so a negative or oversized value cannot
// index past `rules`.
std::vector<std::string> BlockView::ReadPrograms() const
{
    std::int32_t count;
    std::memcpy(&count, &block_->ruleCount, sizeof count);
    if (count < 0)
        count = 0;
    if (count > static_cast<std::int32_t>(contract::kMaxRules))
        count = static_cast<std::int32_t>(contract::kMaxRules);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t units[contract::kRuleNameUnits];
        std::memcpy(units, block_->rules[i].name, sizeof units);
        std::size_t length = 0;
        while (length < contract::kRuleNameUnits && units[length] != 0)
            ++length;
        // Skips a slot that is empty or has no zero within kRuleNameUnits, rather than reading
        // past the field.
        if (length == 0 || length == contract::kRuleNameUnits)
            continue;
        names.push_back(Utf16ToUtf8(units, length));
    }
    return names;
}

// An empty program name is selected only under redirect-all. The list is read afresh on each call,
// so a client change applies at the next check.
bool BlockView::IsSelected(const std::string& program, const Switches& switches) const
{
    if (switches.redirectAll)
        return true;
    if (program.empty())
        return false;
    for (const std::string& name : ReadPrograms()) {
        if (SameProgramName(name, program))
            return true;
    }
    return false;
}

// Only the port belonging to this error kind is written; the other port field keeps its earlier
// value.
void BlockView::ReportError(contract::ServiceError code, std::uint16_t tcpPort, std::uint16_t udpPort)
{
    if (code == contract::ServiceError::TcpBind)
        block_->tcpBindPort = tcpPort;
    if (code == contract::ServiceError::UdpBind)
        block_->udpBindPort = udpPort;
    // Orders the port store before the code store. A reader that sees the new code with acquire
    // ordering also sees the port.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    block_->errorCode = contract::ToCode(code);
}

void BlockView::ClearError()
{
    block_->errorCode = 0;
}

} // namespace svc
