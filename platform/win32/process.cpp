// Starting programs on Windows: through the shell, or directly and waited for.
#include "platform/platform.h"

#include "widestring.h"

#include <windows.h>

#include <cstdlib>
#include <shellapi.h>

namespace platform {

// Windows has no preloading: `unpreload` has nothing to do.
bool LaunchDetached(const std::string& program, const std::string& argumentLine, bool shown, const char*)
{
    if (program.empty())
        return false;
    const std::wstring file = win32::Widen(program);
    const std::wstring parameters = win32::Widen(argumentLine);
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    // No error box for a background start, and the start completes before we
    // return, so a caller that exits right away does not cancel it.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.hwnd = nullptr;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = shown ? SW_SHOW : SW_HIDE;
    return ShellExecuteExW(&info) != FALSE;
}

int RunProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    // CreateProcess takes one line; each argument is quoted so that the
    // program's own splitting gives it back unchanged.
    std::string line;
    for (const std::string& argument : argv) {
        if (!line.empty())
            line += ' ';
        line += QuoteArgument(argument);
    }
    const std::wstring program = win32::Widen(argv[0]);
    std::wstring commandLine = win32::Widen(line);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
            &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &code) != FALSE;
    CloseHandle(process.hProcess);
    return known ? static_cast<int>(code) : -1;
}

bool OpenUrl(const std::string& url)
{
    if (url.empty())
        return false;
    const HINSTANCE result
        = ShellExecuteW(nullptr, L"open", win32::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace platform
