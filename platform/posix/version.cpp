// File versions on POSIX: every Tarnwick executable carries a version record
// (see version_record.h) that we look up in the file itself, the way Windows
// reads a version resource.
#include "platform/platform.h"
#include "platform/version_record.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace platform {
namespace {

// Accepts exactly four dot-separated decimal numbers.
bool IsFourPartVersion(const std::string& text)
{
    int dots = 0;
    bool digitSeen = false;
    for (char c : text) {
        if (c == '.') {
            if (!digitSeen)
                return false;
            ++dots;
            digitSeen = false;
        } else if (c >= '0' && c <= '9') {
            digitSeen = true;
        } else {
            return false;
        }
    }
    return dots == 3 && digitSeen;
}

} // namespace

bool FileVersion(const std::string& path, std::string& version)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;

    // Built at run time so the marker never sits verbatim in our own code.
    static volatile unsigned char key = kVersionMarkerKey;
    char marker[kVersionMarkerLength];
    for (unsigned i = 0; i < kVersionMarkerLength; ++i)
        marker[i] = static_cast<char>(kVersionMarkerScrambled[i] ^ key);

    constexpr std::size_t kChunk = 1 << 16;
    constexpr std::size_t kTail = 64; // marker plus the longest version text
    std::vector<char> buffer(kChunk + kTail);
    std::size_t carried = 0;
    while (file) {
        file.read(buffer.data() + carried, static_cast<std::streamsize>(kChunk));
        const std::size_t have = carried + static_cast<std::size_t>(file.gcount());
        if (have < kVersionMarkerLength)
            break;
        for (std::size_t i = 0; i + kVersionMarkerLength <= have; ++i) {
            if (std::memcmp(buffer.data() + i, marker, kVersionMarkerLength) != 0)
                continue;
            std::string text;
            std::size_t j = i + kVersionMarkerLength;
            while (j < have && buffer[j] != '\0' && text.size() < 40)
                text.push_back(buffer[j++]);
            if (j < have && buffer[j] == '\0' && IsFourPartVersion(text)) {
                version = text;
                return true;
            }
        }
        // Keep the tail so a record straddling two chunks is still found.
        carried = have < kTail ? have : kTail;
        std::memmove(buffer.data(), buffer.data() + have - carried, carried);
    }
    return false;
}

} // namespace platform
