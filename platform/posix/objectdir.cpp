// The per-user folder that holds Tarnwick's named objects on POSIX systems:
// lock files standing in for named mutexes, block files standing in for named
// file mappings, and the activation sockets. Only the user may enter it.
#include "objectdir.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Longest file name most file systems take (NAME_MAX).
constexpr std::size_t kMaxFileName = 255;

// A folder we may trust: a real folder (not a link), ours, closed to others.
bool IsPrivateFolder(const std::string& path)
{
    struct stat st { };
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    return (st.st_mode & 077) == 0;
}

bool MakePrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(path);
}

} // namespace

std::string ObjectDir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        const std::string dir = std::string(runtime) + "/tarnwick";
        if (MakePrivateFolder(dir))
            return dir;
    }
    const std::string dir = "/tmp/tarnwick-" + std::to_string(getuid());
    if (MakePrivateFolder(dir))
        return dir;
    return std::string();
}

std::string ObjectPath(const std::string& name, const char* suffix)
{
    if (name.empty() || name.size() > kMaxObjectName) {
        errno = name.empty() ? EINVAL : ENAMETOOLONG;
        return std::string();
    }
    const std::string dir = ObjectDir();
    if (dir.empty()) {
        errno = EACCES;
        return std::string();
    }
    // Windows object names may carry backslashes ("Global\\..."): keep the
    // file name to a safe alphabet so no name can leave the folder, and
    // escape everything else as %XX so that different names stay different
    // files ("a/b" is not "a_b"). A leading dot is escaped too: "." and ".."
    // are never special.
    static const char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (char c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || (c == '.' && !file.empty());
        if (safe) {
            file.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            file += { '%', kHex[byte >> 4], kHex[byte & 15] };
        }
    }
    if (file.size() + std::strlen(suffix) > kMaxFileName) {
        errno = ENAMETOOLONG;
        return std::string();
    }
    return dir + "/" + file + suffix;
}

} // namespace platform
