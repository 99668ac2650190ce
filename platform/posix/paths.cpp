// Per-user folders and file facts on POSIX (XDG base directories).
#include "platform/platform.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A non-empty HOME wins; otherwise the password entry is used, and a missing entry or null pw_dir
// gives "", which callers read as no known home.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()))
        return pw->pw_dir ? pw->pw_dir : "";
    return std::string();
}

// $VARIABLE when it is an absolute path (the XDG rule), else ~/fallback.
std::string XdgFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // An empty or relative value is ignored, so XDG_DATA_HOME=data falls back to the home folder.
    if (value && value[0] == '/')
        return value;
    const std::string home = HomeFolder();
    // An unknown home gives "" rather than a path such as "/.local/share" rooted at "/".
    return home.empty() ? std::string() : home + "/" + fallback;
}

} // namespace

std::string AppDataRoot()
{
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string ConfigRoot()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

char PathSeparator()
{
    return '/';
}

std::string ExecutablePath()
{
    char buffer[PATH_MAX + 1];
    // readlink adds no NUL, so the string is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string DebugSwitchPath()
{
    const std::string config = ConfigRoot();
    // E.g. XDG_CONFIG_HOME unset and HOME=/home/u give
    // /home/u/.config/Tarnwick/debug/_yydebug.txt.
    return config.empty() ? std::string() : config + "/Tarnwick/debug/_yydebug.txt";
}

bool PathExists(const std::string& path)
{
    struct stat st { };
    // stat follows links, so a dangling link counts as absent.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

} // namespace platform
