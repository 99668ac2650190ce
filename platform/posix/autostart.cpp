// Start with the session on Linux desktops: an XDG autostart entry,
// <config>/autostart/<name>.desktop. "Registered" means the file exists.
#include "platform/platform.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool SafeEntryName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Desktop entry Exec= rules: quote the path when it holds reserved characters.
std::string ExecField(const std::string& path)
{
    if (path.find_first_of(" \t\"'\\$`") == std::string::npos)
        return path;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

bool MakeFolders(const std::string& folder)
{
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            const std::string part = folder.substr(0, i);
            struct stat st {};
            if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0700) != 0)
                return false;
        }
    }
    return true;
}

}  // namespace

std::string AutoStartLocation(const std::string& name)
{
    const std::string config = ConfigRoot();
    if (config.empty() || !SafeEntryName(name))
        return std::string();
    return config + "/autostart/" + name + ".desktop";
}

bool HasAutoStart(const std::string& name)
{
    const std::string path = AutoStartLocation(name);
    return !path.empty() && PathExists(path);
}

bool SetAutoStart(const std::string& name, const std::string& programPath)
{
    const std::string path = AutoStartLocation(name);
    if (path.empty())
        return false;
    if (!MakeFolders(path.substr(0, path.rfind('/'))))
        return false;
    const std::string program = programPath.empty() ? ExecutablePath() : programPath;

    // Write beside, then rename: a crash never leaves half an entry.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return false;
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << name << "\n"
            << "Exec=" << ExecField(program) << "\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool RemoveAutoStart(const std::string& name)
{
    const std::string path = AutoStartLocation(name);
    if (path.empty())
        return false;
    return unlink(path.c_str()) == 0 || !PathExists(path);
}

}  // namespace platform
