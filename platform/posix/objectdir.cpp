// The per-user folder that holds Tarnwick's named objects on POSIX systems:
// lock files standing in for named mutexes, block files standing in for named
// file mappings, and the activation sockets. Only the user may enter it.
#include "objectdir.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A folder we may trust: a real folder (not a link), ours, closed to others.
bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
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

}  // namespace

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
    if (name.empty() || name.size() > kMaxObjectName)
        return std::string();
    const std::string dir = ObjectDir();
    if (dir.empty())
        return std::string();
    // Windows object names may carry backslashes ("Global\..."); keep the
    // file name to a safe alphabet so no name can leave the folder.
    std::string file;
    for (char c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_' || c == '.';
        file.push_back(safe ? c : '_');
    }
    if (file[0] == '.')
        file[0] = '_';
    return dir + "/" + file + suffix;
}

}  // namespace platform
