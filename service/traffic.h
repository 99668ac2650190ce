// Traffic accounting for the statistics block. Only traffic carried through
// the proxy is counted (the block lists redirected programs); direct traffic
// is not. Per program and in total:
//   bytes A = bytes the program received (the client's "Data Recv" column),
//   bytes B = bytes the program sent ("Data Send"),
//   rate    = bytes per second, both directions, smoothed over the last
//             seconds (see Publish),
//   connects = connections (TCP) or UDP associations open right now.
// Bytes count the payload only (no SOCKS or proxy handshakes, no UDP
// headers). The 32-bit fields stop at 0xFFFFFFFF instead of wrapping.
#pragma once

#include "contract/statblock.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace svc {

// Publications the rates look back over: three overlapping 5-round windows.
constexpr std::size_t kRateWindowRounds = 5;
constexpr std::size_t kRateWindows = 3;
constexpr std::size_t kRateHistory = kRateWindowRounds + kRateWindows;

struct ProgramTraffic {
    std::string name;
    std::uint64_t tcpReceived = 0;
    std::uint64_t tcpSent = 0;
    std::uint64_t udpReceived = 0;
    std::uint64_t udpSent = 0;
    std::uint32_t tcpOpen = 0;
    std::uint32_t udpOpen = 0;
    // For the rates: the byte sums at the last publications, by round.
    std::array<std::uint64_t, kRateHistory> tcpSums {};
    std::array<std::uint64_t, kRateHistory> udpSums {};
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

    // Computes the rates and writes the block: entries first, then
    // programCount with release order. `nowMs` is a monotonic clock read,
    // about a second after the last publication.
    //
    // A rate is the mean of the three 5-second averages that end at this
    // publication and at the two before it. Transfers arrive in bursts
    // (a program that limits its own rate empties full socket buffers a few
    // seconds apart), and such a mean shows a steady figure for bursts up to
    // about 6 s apart; it falls to 0 seven publications after the last byte.
    void Publish(contract::StatBlock* block, std::uint64_t nowMs);

    std::size_t ProgramCount() const { return order_.size(); }

private:
    void ForgetIdle();
    ProgramTraffic totals_;
    std::list<std::unique_ptr<ProgramTraffic>> order_; // first seen first
    std::unordered_map<std::string, ProgramTraffic*> byName_;
    std::uint64_t round_ = 0;
    std::array<std::uint64_t, kRateHistory> times_ {}; // publication times, by round
};

} // namespace svc
