/*
 * Gives each normalized host name an IPv4 address from the name range and keeps the pairing both
 * ways. When capacity is reached, the least recently used name is evicted. uses_ holds addresses
 * in order of use, and each byAddress_ entry stores its own list iterator, so Touch can move it to
 * the back in constant time.
 */
#include "namemap.h"

#include "netaddr.h"

#include "contract/redirectwire.h"

#include <netinet/in.h>

namespace svc {
namespace {

// Addresses ending in .0 or .255 are left out: some programs take them
// for network or broadcast addresses.
bool Usable(std::uint32_t address)
{
    const std::uint32_t last = address & 0xFF;
    return last != 0 && last != 255;
}

std::size_t UsableAddresses()
{
    // Each whole block of 256 loses its .0 and .255 addresses; a range of 1024 addresses yields 4
    // × 254 = 1016.
    return contract::kNameRangeSize / 256 * 254;
}

// An IPv4 address (plain or IPv4-mapped) in host byte order; 0 for others.
std::uint32_t IPv4Of(const SockAddr& address)
{
    const SockAddr plain = address.Unmapped();
    if (plain.Family() != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(&plain.storage)->sin_addr.s_addr);
}

} // namespace

NameMap::NameMap(std::size_t capacity)
    : capacity_(capacity == 0 || capacity > UsableAddresses() ? UsableAddresses() : capacity)
{
}

std::string NameMap::Normalized(const std::string& name)
{
    std::string out = name;
    // The trailing dot is dropped before the length test, so "Example.COM." becomes "example.com".
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    if (out.empty() || out.size() > contract::kMaxHostName)
        return std::string();
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '@' || c == '\\')
            return std::string();
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    SockAddr numeric;
    if (SockAddr::ParseNumeric(out, 0, numeric))
        return std::string();
    return out;
}

std::uint32_t NameMap::AddressFor(const std::string& name)
{
    const std::string key = Normalized(name);
    if (key.empty())
        return 0;
    const auto known = byName_.find(key);
    if (known != byName_.end()) {
        Touch(byAddress_.at(known->second));
        return known->second;
    }
    std::uint32_t address;
    if (byName_.size() >= capacity_) {
        // Full: the name used least recently gives up its address.
        address = uses_.front();
        uses_.pop_front();
        byName_.erase(byAddress_.at(address).name);
        byAddress_.erase(address);
    } else {
        address = NextFreeAddress();
    }
    uses_.push_back(address);
    byAddress_.emplace(address, Entry { key, std::prev(uses_.end()) });
    byName_.emplace(key, address);
    return address;
}

std::string NameMap::NameOf(std::uint32_t address)
{
    const auto it = byAddress_.find(address);
    if (it == byAddress_.end())
        return std::string();
    Touch(it->second);
    return it->second.name;
}

bool NameMap::PutNameBack(Target& target)
{
    // Only IPv4 addresses, mapped ones included, can fall in the range. Names and other families
    // are tested as 0.
    const std::uint32_t address = target.kind == Target::Kind::Address ? IPv4Of(target.address) : 0;
    if (!contract::InNameRange(address))
        return true;
    std::string name = NameOf(address);
    if (name.empty())
        return false;
    target.kind = Target::Kind::Name;
    target.name = std::move(name);
    target.address = SockAddr();
    return true;
}

std::uint32_t NameMap::NextFreeAddress()
{
    // There is one: fewer names are kept than there are usable addresses.
    for (;;) {
        const std::uint32_t address = contract::kNameRangeBase + cursor_;
        // The cursor keeps moving across calls and wraps at the end of the range, so addresses are
        // handed out in turn rather than lowest first.
        cursor_ = (cursor_ + 1) % contract::kNameRangeSize;
        if (Usable(address) && byAddress_.find(address) == byAddress_.end())
            return address;
    }
}

void NameMap::Touch(Entry& entry)
{
    // splice moves the list node without invalidating the iterator stored in the entry.
    uses_.splice(uses_.end(), uses_, entry.use);
}

} // namespace svc
