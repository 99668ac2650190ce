/*
 * Now returns the installed test source's value when one is set, and otherwise the platform tick
 * count; SetSource replaces that one shared function.
 */
#include "tickclock.h"

#include "platform/platform.h"

#include <utility>

namespace tickclock {
namespace {

std::function<std::uint32_t()>& Source()
{
    static std::function<std::uint32_t()> source;
    return source;
}

} // namespace

std::uint32_t Now()
{
    const auto& source = Source();
    return source ? source() : platform::TickCount();
}

void SetSource(std::function<std::uint32_t()> source)
{
    Source() = std::move(source);
}

} // namespace tickclock
