// Per-user folders and file facts on Windows.
#include "platform/platform.h"

#include "widestring.h"

#include <windows.h>

#include <shlobj.h>

namespace platform {

std::string AppDataRoot()
{
    wchar_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return std::string();
    return win32::Narrow(folder);
}

std::string ConfigRoot()
{
    return AppDataRoot(); // settings roam with the user's data
}

char PathSeparator()
{
    return '\\';
}

std::string ObjectDir()
{
    return std::string(); // kernel objects live in the object namespace
}

std::string ExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size()) {
            path.resize(length);
            return win32::Narrow(path);
        }
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2); // truncated: long path
    }
}

std::string DebugSwitchPath()
{
    return "c:\\debug\\_yydebug.txt";
}

bool PathExists(const std::string& path)
{
    return !path.empty() && GetFileAttributesW(win32::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace platform
