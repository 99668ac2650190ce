// Start with the session on Windows: a string value under the user's Run key.
#include "platform/platform.h"

#include "widestring.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The text a value is read as when it is missing; such data counts as absent.
const wchar_t kNoValue[] = L"NoVal";

} // namespace

std::string AutoStartLocation(const std::string& name)
{
    if (name.empty())
        return std::string();
    return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" + name;
}

bool HasAutoStart(const std::string& name)
{
    if (name.empty())
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring valueName = win32::Widen(name);
    DWORD type = 0;
    DWORD size = 0;
    bool present = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (present && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Read as text, the data ends at its first NUL, whether it was stored
        // with a terminator or not.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size)
                == ERROR_SUCCESS
            && std::wstring(data.data()) == kNoValue)
            present = false;
    }
    RegCloseKey(key);
    return present;
}

bool SetAutoStart(const std::string& name, const std::string& programPath)
{
    if (name.empty())
        return false;
    std::wstring program = win32::Widen(programPath.empty() ? ExecutablePath() : programPath);
    if (program.empty())
        return false;
    std::replace(program.begin(), program.end(), L'/', L'\\');

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExW(key, win32::Widen(name).c_str(), 0, REG_SZ,
        reinterpret_cast<const BYTE*>(program.c_str()), static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool RemoveAutoStart(const std::string& name)
{
    if (name.empty())
        return false;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND)
        return true; // no key, no value: nothing to remove
    if (opened != ERROR_SUCCESS)
        return false;
    const LONG result = RegDeleteValueW(key, win32::Widen(name).c_str());
    RegCloseKey(key);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

} // namespace platform
