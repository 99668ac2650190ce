// Small facts about the running system on POSIX.
#include "platform/platform.h"

#include <cstdio>
#include <ctime>
#include <sys/utsname.h>

namespace platform {

void DebugOutput(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::uint32_t TickCount()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

bool IsWow64()
{
    return false; // no 32-bit-on-64-bit layer to detect here
}

bool Is64BitSystem()
{
    utsname info {};
    if (uname(&info) != 0)
        return sizeof(void*) == 8;
    const std::string machine = info.machine;
    return machine.find("64") != std::string::npos || machine == "s390x";
}

} // namespace platform
