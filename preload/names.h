// Host names of selected programs while DNS redirection is on: instead of
// asking the local resolver, the module asks the service for an address of
// the reserved range that stands for the name. The service keeps the map, so
// every process (and every child) gets the same address for a name, and a
// connection to that address reaches the proxy with the name, unresolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>

namespace twr {

// Is `name` one the module maps? Not for numeric addresses, "localhost"
// and the names under it, ".local" (multicast DNS, only the local network
// knows them), the machine's own name, or a name in /etc/hosts: those never
// leave the machine anyway.
bool IsMappableName(const char* name);

// What the module does with a look-up of `name` right now.
enum class NameRoute {
    Local, // the program's own call, untouched
    Mapped, // ask the service
    Refused, // DNS redirection applies but the service is not running: fail, never ask locally
};
NameRoute RouteForName(const char* name);

// The service's answers; false when it does not answer within a second or
// has no answer. `address` in host byte order.
bool AddressForName(const char* name, std::uint32_t& address);
bool NameForAddress(std::uint32_t address, char* name, std::size_t room);

// "198.18.0.7", or "::ffff:198.18.0.7" when `mapped`.
void AddressText(std::uint32_t address, bool mapped, char* out, std::size_t room);

// Fills a hostent for `name` with one address (IPv4, or IPv4-mapped IPv6 for
// AF_INET6) inside `buffer`. False when `buffer` is too small.
bool FillHostEntry(const char* name, std::uint32_t address, int family, hostent* entry, char* buffer, std::size_t size);

} // namespace twr
