// The statistics block "brellon_stat": written by the service, read by the
// client every 1.2 s. 32804 bytes, unsigned 32-bit little-endian numbers.
// Whichever side comes first creates it. The reader gets no lock: it must
// clamp programCount and never read a name past its 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace contract {

constexpr std::size_t kMaxPrograms = 512;
constexpr std::size_t kProgramNameSize = 32;

#pragma pack(push, 1)

struct TrafficCounters {
    std::uint32_t udpBytesA;
    std::uint32_t udpBytesB;
    std::uint32_t udpRate;
    std::uint32_t udpConnects;
    std::uint32_t tcpBytesA;
    std::uint32_t tcpBytesB;
    std::uint32_t tcpRate;
    std::uint32_t tcpConnects;
};

struct ProgramStat {
    char name[kProgramNameSize];  // ASCII, NUL-terminated when shorter than 32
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

// The number of entries a reader may look at, whatever the writer left.
inline std::size_t UsableProgramCount(const StatBlock& block)
{
    const std::uint32_t count = __atomic_load_n(&block.programCount, __ATOMIC_ACQUIRE);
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

}  // namespace contract
