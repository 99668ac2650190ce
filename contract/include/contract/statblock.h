// The statistics block "brellon_stat": written by the service, read by the
// client every 1.2 s. 32804 bytes, unsigned 32-bit little-endian numbers.
// Whichever side comes first creates it. The reader gets no lock: it must
// clamp programCount and never read a name past its 32 bytes.
//
// After the 32804 bytes, ProxyHealth (below) tells how connects through the
// proxy in use fare. Both sides make the block kStatBlockFullSize long; a
// block an older program made has no tail, so look at the mapped size.
#pragma once

#include "contract/alignedword.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace contract {

constexpr std::size_t kMaxPrograms = 512;
constexpr std::size_t kProgramNameSize = 32;

#pragma pack(push, 1)

// Bytes count payload carried through the proxy since the service started,
// A what the program received, B what it sent; they stop at 0xFFFFFFFF.
// Rates are bytes per second, both directions together, a moving average
// over the last seconds: a steady transfer reads its real byte rate (show
// it as it is, no factor), and an ended one falls to 0 within 7 s.
// Connects are the connections or UDP associations open now.
struct TrafficCounters {
    std::uint32_t udpBytesA;
    std::uint32_t udpBytesB;
    std::uint32_t udpRate; // bytes per second, smoothed
    std::uint32_t udpConnects;
    std::uint32_t tcpBytesA;
    std::uint32_t tcpBytesB;
    std::uint32_t tcpRate; // bytes per second, smoothed
    std::uint32_t tcpConnects;
};

struct ProgramStat {
    char name[kProgramNameSize]; // ASCII, NUL-terminated when shorter than 32
    TrafficCounters counters;
};

struct StatBlock {
    TrafficCounters totals;
    std::uint32_t programCount;
    ProgramStat programs[kMaxPrograms];
};

#pragma pack(pop)

constexpr std::size_t kStatBlockSize = 32804;

static_assert(sizeof(TrafficCounters) == 32, "TrafficCounters size");
static_assert(offsetof(TrafficCounters, udpBytesA) == 0, "udpBytesA");
static_assert(offsetof(TrafficCounters, udpBytesB) == 4, "udpBytesB");
static_assert(offsetof(TrafficCounters, udpRate) == 8, "udpRate");
static_assert(offsetof(TrafficCounters, udpConnects) == 12, "udpConnects");
static_assert(offsetof(TrafficCounters, tcpBytesA) == 16, "tcpBytesA");
static_assert(offsetof(TrafficCounters, tcpBytesB) == 20, "tcpBytesB");
static_assert(offsetof(TrafficCounters, tcpRate) == 24, "tcpRate");
static_assert(offsetof(TrafficCounters, tcpConnects) == 28, "tcpConnects");
static_assert(sizeof(ProgramStat) == 64, "ProgramStat size");
static_assert(offsetof(ProgramStat, counters) == 32, "ProgramStat counters");
static_assert(offsetof(StatBlock, totals) == 0, "totals");
static_assert(offsetof(StatBlock, programCount) == 32, "programCount");
static_assert(offsetof(StatBlock, programs) == 36, "programs");
static_assert(sizeof(StatBlock) == kStatBlockSize, "StatBlock size");

// --- The tail: the service's word on the proxy in use ------------------------
//
// 32804 bytes end inside the ninth 4096-byte page of the mapping; the tail
// lies in the unused rest of that page, so no field moves and the block
// takes no more memory. The service counts the connects it makes through
// the proxy it uses, afresh whenever that proxy changes. A connect counts as
// failed when the proxy could not be reached or resolved, broke off or did
// not finish its own handshake, or refused the login; a proxy that answers
// that it cannot reach the destination has worked.

constexpr std::size_t kProxyHealthHostSize = 56;

#pragma pack(push, 1)

struct ProxyHealth {
    std::uint32_t sequence; // odd while the service writes the fields below
    char proxyHost[kProxyHealthHostSize]; // the proxy the counts are about, as the data
                                          // block's proxyHost named it; empty: none
    std::uint16_t proxyPort;
    std::uint16_t reserved;
    std::uint32_t failedConnects; // since the service began to use this proxy
    std::uint32_t failedInARow; // since the last connect through it that worked
    std::uint32_t workedConnects; // since the service began to use this proxy
};

#pragma pack(pop)

constexpr std::size_t kProxyHealthOffset = kStatBlockSize;
constexpr std::size_t kStatBlockFullSize = kProxyHealthOffset + sizeof(ProxyHealth);

static_assert(sizeof(ProxyHealth) == 76, "ProxyHealth size");
static_assert(offsetof(ProxyHealth, sequence) == 0, "sequence");
static_assert(offsetof(ProxyHealth, proxyHost) == 4, "proxyHost");
static_assert(offsetof(ProxyHealth, proxyPort) == 60, "proxyPort");
static_assert(offsetof(ProxyHealth, failedConnects) == 64, "failedConnects");
static_assert(offsetof(ProxyHealth, failedInARow) == 68, "failedInARow");
static_assert(offsetof(ProxyHealth, workedConnects) == 72, "workedConnects");
static_assert(
    offsetof(StatBlock, programCount) % 4 == 0 && kProxyHealthOffset % 4 == 0, "words used atomically are aligned");
static_assert(kProxyHealthOffset == 32804, "the tail starts where the programs end");
static_assert(kStatBlockFullSize == 32880, "StatBlock with its tail");
static_assert(kStatBlockFullSize <= 9 * 4096, "the tail stays in the page the block ends in");

// The tail of a block mapped with `mappedSize` bytes, or null when it has none.
inline ProxyHealth* ProxyHealthOf(void* block, std::size_t mappedSize)
{
    if (!block || mappedSize < kStatBlockFullSize)
        return nullptr;
    return reinterpret_cast<ProxyHealth*>(static_cast<unsigned char*>(block) + kProxyHealthOffset);
}

// The writer's side: `value` without its sequence, which is kept.
inline void StoreProxyHealth(ProxyHealth& shared, const ProxyHealth& value)
{
    const std::uint32_t sequence
        = __atomic_load_n(AlignedWord(shared, offsetof(ProxyHealth, sequence)), __ATOMIC_RELAXED);
    __atomic_store_n(AlignedWord(shared, offsetof(ProxyHealth, sequence)), sequence + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    std::memcpy(reinterpret_cast<unsigned char*>(&shared) + sizeof shared.sequence,
        reinterpret_cast<const unsigned char*>(&value) + sizeof value.sequence, sizeof value - sizeof value.sequence);
    __atomic_store_n(AlignedWord(shared, offsetof(ProxyHealth, sequence)), sequence + 2, __ATOMIC_RELEASE);
}

// The reader's side: a copy taken while the service was not writing, its
// host always terminated. False when the service was busy every time.
inline bool LoadProxyHealth(const ProxyHealth& shared, ProxyHealth& copy)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint32_t before
            = __atomic_load_n(AlignedWord(shared, offsetof(ProxyHealth, sequence)), __ATOMIC_ACQUIRE);
        if (before & 1u)
            continue;
        std::memcpy(&copy, &shared, sizeof copy);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(AlignedWord(shared, offsetof(ProxyHealth, sequence)), __ATOMIC_RELAXED) == before) {
            copy.proxyHost[kProxyHealthHostSize - 1] = '\0';
            return true;
        }
    }
    return false;
}

// The number of entries a reader may look at, whatever the writer left.
inline std::size_t UsableProgramCount(const StatBlock& block)
{
    const std::uint32_t count
        = __atomic_load_n(AlignedWord(block, offsetof(StatBlock, programCount)), __ATOMIC_ACQUIRE);
    return count > kMaxPrograms ? kMaxPrograms : count;
}

// Length of a program name, never past its field.
inline std::size_t ProgramNameLength(const ProgramStat& program)
{
    std::size_t n = 0;
    while (n < kProgramNameSize && program.name[n] != '\0')
        ++n;
    return n;
}

} // namespace contract
