// What decides whether this program's traffic is diverted: the client's data
// block (read afresh with pread at every decision, since the client changes
// it while programs run; never mapped, since a shrinking file would kill the
// host program with SIGBUS), the name of this program, and whether the
// service is running. Nothing here keeps a descriptor open.
#pragma once

#include <cstdint>

namespace twr {

struct RedirectState {
    // The client runs (someone holds the block), a proxy is chosen
    // (`connected` 1) and this program is selected (redirect-all, or its
    // name in the list, ASCII case ignored).
    bool active = false;
    bool tcp = false;
    bool udp = false;
    bool dns = false;
    // The chosen proxy can relay datagrams (SOCKS5; an HTTP proxy cannot).
    bool proxyCarriesUdp = false;
};

// False when this program must never be diverted (one of ours) or the block
// cannot be read as ours; `out` then stays inactive.
bool ReadRedirectState(RedirectState& out);

// The service holds its running lock (checked without taking it). Whatever
// listens on its port is then the user's own service.
bool ServiceRunning();

// The service's port: kServicePort, or the number the environment names.
std::uint16_t ServicePort();

// The loopback switch of the environment is "1".
bool LoopbackSwitch();

// This program's name as the service tells it: the base name of
// /proc/self/exe (else /proc/self/comm); "" when neither can be read.
const char* ProgramName();

// One of the programs that are never diverted.
bool IsNeverRedirected(const char* program);

// Equal as program names: ASCII letters in any case, other bytes exactly.
bool SameProgramName(const char* a, const char* b);

// A list entry (UTF-16LE, up to its terminator within `units`) equals the
// program name; a slot without a terminator never matches.
bool ListEntryMatches(const std::uint16_t* units, std::size_t count, const char* program);

} // namespace twr
