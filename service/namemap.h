// The names that programs looked up while DNS redirection was on, each
// standing for one address of the reserved range (198.18.0.0/15). The map
// lives in the service so that every process, and every child of it, gets
// the same address for a name; a connection to such an address then goes to
// the proxy with the name, unresolved.
#pragma once

#include "netaddr.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace svc {

class NameMap {
public:
    // `capacity`: how many names are kept at most (the range holds about
    // 130,000 usable addresses); the least recently used name gives its
    // address up to a new one.
    explicit NameMap(std::size_t capacity = 0);

    // A host name as the map keeps it: ASCII letters in small case, one
    // trailing dot dropped. "" when it is no host name (empty, too long,
    // blanks, control characters, '/' or '@', a numeric address).
    static std::string Normalized(const std::string& name);

    // The address (host byte order) standing for `name`, 0 when it is no
    // host name. The same name always gets the same address while it is kept.
    std::uint32_t AddressFor(const std::string& name);
    // The name `address` stands for; "" when it stands for none.
    std::string NameOf(std::uint32_t address);
    // A target whose address stands for a name becomes that name; any other
    // target stays as it is. False, the target untouched, for an address of
    // the range that stands for no name.
    bool PutNameBack(Target& target);

    std::size_t Size() const { return byName_.size(); }

private:
    struct Entry {
        std::string name;
        std::list<std::uint32_t>::iterator use;
    };
    std::uint32_t NextFreeAddress();
    void Touch(Entry& entry);

    std::size_t capacity_;
    std::unordered_map<std::string, std::uint32_t> byName_;
    std::unordered_map<std::uint32_t, Entry> byAddress_;
    std::list<std::uint32_t> uses_; // least recently used first
    std::uint32_t cursor_ = 0; // offset into the range of the next address to try
};

} // namespace svc
