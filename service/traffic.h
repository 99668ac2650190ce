// Traffic accounting for the statistics block. Only traffic carried through
// the proxy is counted (the block lists redirected programs); direct traffic
// is not. Per program and in total:
//   bytes A = bytes the program received (the client's "Data Recv" column),
//   bytes B = bytes the program sent ("Data Send"),
//   rate    = bytes per second, both directions, over the last second,
//   connects = connections (TCP) or UDP associations open right now.
// Bytes count the payload only (no SOCKS or proxy handshakes, no UDP
// headers). The 32-bit fields stop at 0xFFFFFFFF instead of wrapping.
#pragma once

#include "contract/statblock.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace svc {

struct ProgramTraffic {
    std::string name;
    std::uint64_t tcpReceived = 0;
    std::uint64_t tcpSent = 0;
    std::uint64_t udpReceived = 0;
    std::uint64_t udpSent = 0;
    std::uint32_t tcpOpen = 0;
    std::uint32_t udpOpen = 0;
    // For the rates: the byte sums at the last publication.
    std::uint64_t tcpMark = 0;
    std::uint64_t udpMark = 0;
    std::uint32_t tcpRate = 0;
    std::uint32_t udpRate = 0;
    std::uint64_t lastActive = 0; // publication round of the last change
};

class Traffic {
public:
    // The entry of `name` ("" counts as "(unknown)"), made on first use.
    // Entries stay put while connections refer to them.
    ProgramTraffic* Program(const std::string& name);

    void AddTcp(ProgramTraffic* p, std::uint64_t received, std::uint64_t sent);
    void AddUdp(ProgramTraffic* p, std::uint64_t received, std::uint64_t sent);
    void OpenTcp(ProgramTraffic* p, int delta);
    void OpenUdp(ProgramTraffic* p, int delta);

    // Computes the rates over `elapsedMs` and writes the block: entries
    // first, then programCount with release order.
    void Publish(contract::StatBlock* block, std::uint64_t elapsedMs);

    std::size_t ProgramCount() const { return order_.size(); }

private:
    void ForgetIdle();
    ProgramTraffic totals_;
    std::list<std::unique_ptr<ProgramTraffic>> order_; // first seen first
    std::unordered_map<std::string, ProgramTraffic*> byName_;
    std::uint64_t round_ = 0;
};

} // namespace svc
