// File versions on Windows: the fixed part of the version resource.
#include "platform/platform.h"

#include "widestring.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace platform {

bool FileVersion(const std::string& path, std::string& version)
{
    if (path.empty())
        return false;
    const std::wstring widePath = win32::Widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
    if (size == 0)
        return false; // no version resource, or no such file
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(widePath.c_str(), 0, size, data.data()))
        return false;
    void* block = nullptr;
    UINT length = 0;
    // The path "\\" asks for the root block, which holds VS_FIXEDFILEINFO; the length check keeps
    // a short block from being read past its end.
    if (!VerQueryValueW(data.data(), L"\\", &block, &length) || !block || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
        HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    version = text;
    return true;
}

} // namespace platform
