// Starting programs on Windows through the shell, and the command processor.
#include "platform/platform.h"

#include "widestring.h"

#include <windows.h>

#include <cstdlib>
#include <shellapi.h>

namespace platform {

bool LaunchDetached(const std::string& program, const std::string& argumentLine, bool shown)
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

int RunCommand(const std::string& command)
{
    return _wsystem(win32::Widen(command).c_str());
}

bool OpenUrl(const std::string& url)
{
    if (url.empty())
        return false;
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", win32::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace platform
