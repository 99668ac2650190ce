/*
 * Parses the direct-destination list into host-name rules and address networks, and answers
 * whether a target falls under either. Parse replaces both lists on each call and counts malformed
 * rule lines. IsDirect matches names exactly or as a dot-bounded suffix, and matches addresses by
 * prefix after SockAddr::Unmapped. RulesFile polls the file with stat and re-parses only when its
 * nanosecond modification time or its size changes. It falls back to an empty list when the file
 * is missing, not regular, or over the size cap.
 */
#include "destrules.h"

#include "svclog.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/stat.h>

namespace svc {
namespace {

// Rules files are small; anything bigger is not ours.
constexpr long long kMaxRulesFileBytes = 4LL * 1024 * 1024;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Checks only the character set and the total length, not how labels are arranged.
bool IsHostName(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_'))
            return false;
    }
    return true;
}

} // namespace

bool DestinationRules::ParseNetwork(const std::string& text, Network& out)
{
    std::string address = text;
    int prefix = -1;
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        address = text.substr(0, slash);
        const std::string bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        prefix = std::stoi(bits);
    }
    std::memset(out.bytes, 0, sizeof out.bytes);
    if (inet_pton(AF_INET, address.c_str(), out.bytes) == 1) {
        out.family = AF_INET;
        out.prefix = prefix < 0 ? 32 : prefix;
        return out.prefix <= 32;
    }
    if (inet_pton(AF_INET6, address.c_str(), out.bytes) == 1) {
        out.family = AF_INET6;
        out.prefix = prefix < 0 ? 128 : prefix;
        return out.prefix <= 128;
    }
    return false;
}

int DestinationRules::Parse(const std::string& text)
{
    names_.clear();
    networks_.clear();
    int ignored = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string verb, pattern, extra;
        // Blank lines and lines whose first word starts with '#' are skipped without being
        // counted.
        if (!(words >> verb) || verb[0] == '#')
            continue;
        // A rule needs the verb "direct" in any case and a pattern, followed by nothing or by a
        // word starting with '#'. Every other line is counted as ignored.
        if (Lower(verb) != "direct" || !(words >> pattern) || ((words >> extra) && extra[0] != '#')) {
            ++ignored;
            continue;
        }
        Network network;
        // Address patterns are tried first; anything that does not parse as a network is treated
        // as a name.
        if (ParseNetwork(pattern, network)) {
            networks_.push_back(network);
            continue;
        }
        // Leading dots and one leading "*." are removed, so ".example.com", "*.example.com" and
        // "example.com" all store "example.com".
        std::string name = Lower(pattern);
        while (!name.empty() && name.front() == '.')
            name.erase(0, 1);
        if (name.rfind("*.", 0) == 0)
            name.erase(0, 2);
        if (IsHostName(name))
            names_.push_back(name);
        else
            ++ignored;
    }
    return ignored;
}

// Compares the prefix's whole bytes, then masks the next byte. For prefix 12, byte 0 is compared
// and then byte 1 under mask 0xF0. Prefix 0 matches every address of that family.
bool DestinationRules::InNetwork(const SockAddr& original) const
{
    const SockAddr address = original.Unmapped();
    std::uint8_t bytes[16];
    const int family = address.Family();
    if (family == AF_INET)
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, 4);
    else if (family == AF_INET6)
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, 16);
    else
        return false;
    for (const Network& n : networks_) {
        if (n.family != family)
            continue;
        const int whole = n.prefix / 8;
        const int rest = n.prefix % 8;
        if (std::memcmp(bytes, n.bytes, static_cast<std::size_t>(whole)) != 0)
            continue;
        if (rest != 0) {
            const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
            if ((bytes[whole] & mask) != (n.bytes[whole] & mask))
                continue;
        }
        return true;
    }
    return false;
}

bool DestinationRules::IsDirect(const Target& target) const
{
    if (target.kind == Target::Kind::Address)
        return InNetwork(target.address);
    std::string name = Lower(target.name);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    for (const std::string& rule : names_) {
        if (name == rule)
            return true;
        if (name.size() > rule.size() && name.compare(name.size() - rule.size(), rule.size(), rule) == 0
            && name[name.size() - rule.size() - 1] == '.')
            return true;
    }
    return false;
}

// Returns true only when the rules were replaced. A stamp and size of both -1 means no rules are
// held, at start or after a removal, so a failing stat then changes nothing and returns false.
bool RulesFile::Refresh()
{
    if (path_.empty())
        return false;
    struct stat st { };
    if (stat(path_.c_str(), &st) != 0) {
        if (stamp_ == -1 && size_ == -1)
            return false;
        // The file went away: no rules.
        stamp_ = -1;
        size_ = -1;
        rules_.Parse(std::string());
        Log::Write("Rules list " + path_ + " is gone; no direct destinations");
        return true;
    }
    const long long stamp = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (stamp == stamp_ && static_cast<long long>(st.st_size) == size_)
        return false;
    // The stamp is stored before the type and size check, so a rejected file is not looked at
    // again until its time or size changes.
    stamp_ = stamp;
    size_ = static_cast<long long>(st.st_size);
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxRulesFileBytes) {
        rules_.Parse(std::string());
        Log::Write("Rules list " + path_ + " is not a small regular file; ignored");
        return true;
    }
    // A file that cannot be opened gives empty text, which parses to no rules.
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const int ignored = rules_.Parse(text.str());
    Log::Write("Rules list " + path_ + ": " + std::to_string(rules_.Size()) + " direct destinations, "
        + std::to_string(ignored) + " lines ignored");
    return true;
}

} // namespace svc
