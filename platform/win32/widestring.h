// The interface speaks UTF-8; Windows speaks UTF-16.
#pragma once

#include <string>

namespace platform {
namespace win32 {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

} // namespace win32
} // namespace platform
