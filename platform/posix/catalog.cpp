// The redirect module's provider catalog on Linux: a per-user text file,
// <config>/Tarnwick/providers, one provider per line:
//   {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} <path of the module>
// Lines starting with '#' are comments. The install script adds the line,
// the format script removes it. The module counts as installed only while
// the file its line names exists.
#include "platform/platform.h"

#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace platform {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses "{8-4-4-4-12}" into the 16 bytes of a GUID as Windows stores it:
// the first three groups little-endian, the last two in text order.
bool ParseGuid(const std::string& text, std::uint8_t out[16])
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    const std::string hex = text.substr(1, 36);
    std::uint8_t bytes[16];
    int count = 0;
    for (std::size_t i = 0; i < hex.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (hex[i] != '-')
                return false;
            ++i;
            continue;
        }
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0 || count >= 16)
            return false;
        bytes[count++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    if (count != 16)
        return false;
    const int order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
    for (int i = 0; i < 16; ++i)
        out[i] = bytes[order[i]];
    return true;
}

} // namespace

std::string ProviderCatalogLocation()
{
    const std::string config = ConfigRoot();
    return config.empty() ? std::string() : config + "/Tarnwick/providers";
}

std::string ProviderModulePath(const std::uint8_t providerId[16])
{
    std::ifstream catalog(ProviderCatalogLocation());
    std::string line;
    while (std::getline(catalog, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::uint8_t id[16];
        if (!ParseGuid(line.substr(start, 38), id) || std::memcmp(id, providerId, 16) != 0)
            continue;
        // The rest of the line, blanks (and a Windows line end) around it
        // dropped: a folder name may hold blanks of its own.
        const std::size_t begin = line.find_first_not_of(" \t", start + 38);
        const std::size_t end = line.find_last_not_of(" \t\r");
        if (begin == std::string::npos || end == std::string::npos || end < begin || line[begin] != '/')
            return std::string();
        return line.substr(begin, end - begin + 1);
    }
    return std::string();
}

bool IsProviderInstalled(const std::uint8_t providerId[16])
{
    // A line naming a module that is gone (the package removed, a build
    // folder cleaned) is no installed module.
    const std::string path = ProviderModulePath(providerId);
    struct stat st { };
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace platform
