// The rules list (the file named by "rulefile"): destinations that always go
// direct, even for a redirected program. A plain text file, one rule a line:
//
//   # a comment; blank lines are ignored
//   direct example.com      the name and every name under it (*.example.com)
//   direct 10.0.0.0/8       an IPv4 or IPv6 network
//   direct 192.168.1.20     one address
//
// Words are separated by blanks or tabs; "direct" and names are compared
// without regard to case. Any other line (an XML document, say) is ignored
// and counted, so a malformed file leaves at worst an empty list.
#pragma once

#include "netaddr.h"

#include <string>
#include <vector>

namespace svc {

class DestinationRules {
public:
    // Replaces the rules with those of `text`; returns the number of lines
    // that were neither rules, comments nor blank.
    int Parse(const std::string& text);
    bool IsDirect(const Target& target) const;
    std::size_t Size() const { return names_.size() + networks_.size(); }

private:
    struct Network {
        int family;
        std::uint8_t bytes[16];
        int prefix;
    };
    static bool ParseNetwork(const std::string& text, Network& out);
    bool InNetwork(const SockAddr& address) const;

    std::vector<std::string> names_; // lower case, without a leading dot
    std::vector<Network> networks_;
};

// Keeps DestinationRules in step with its file: Refresh() reads it again
// when its modification time or size has changed.
class RulesFile {
public:
    explicit RulesFile(std::string path)
        : path_(std::move(path))
    {
    }
    // True when the rules were (re)read.
    bool Refresh();
    const DestinationRules& Rules() const { return rules_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    long long stamp_ = -1;
    long long size_ = -1;
    DestinationRules rules_;
};

} // namespace svc
