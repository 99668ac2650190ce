// The 32-bit millisecond tick count (GetTickCount semantics: monotonic,
// wraps after about 49.7 days). Tests replace the source to move time.
#pragma once

#include <cstdint>
#include <functional>

namespace tickclock {

std::uint32_t Now();
// Replaces the source; an empty function restores the system clock.
void SetSource(std::function<std::uint32_t()> source);
// Unsigned difference later - earlier, correct across the wrap.
inline std::uint32_t Elapsed(std::uint32_t earlier, std::uint32_t later)
{
    return later - earlier;
}

} // namespace tickclock
