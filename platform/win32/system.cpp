// Small facts about the running system on Windows.
#include "platform/platform.h"

#include "widestring.h"

#include <windows.h>

namespace platform {

void DebugOutput(const std::string& text)
{
    OutputDebugStringW(win32::Widen(text).c_str());
}

std::uint32_t TickCount()
{
    return GetTickCount();
}

bool IsWow64()
{
    // Looked up at run time: older systems lack the function.
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (!kernel)
        return false;
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
    if (!isWow64Process)
        return false;
    BOOL wow64 = FALSE;
    return isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool Is64BitSystem()
{
#ifdef _WIN64
    return true;
#else
    return IsWow64();
#endif
}

} // namespace platform
