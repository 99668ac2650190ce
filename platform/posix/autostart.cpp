// Start with the session on Linux desktops: an XDG autostart entry,
// <config>/autostart/<name>.desktop. "Registered" means the file exists.
#include "platform/platform.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The name becomes a file name and a line of the entry.
bool SafeEntryName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".."
        && !HasControlCharacter(name);
}

// Escaping of a desktop entry string value; readers undo it first.
std::string EscapeValue(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// The Exec= value for one program path: quoted when it holds a reserved
// character, with \ " ` $ backslash-escaped inside the quotes and % doubled
// (field codes); then escaped as a string value, which doubles every
// backslash again.
std::string ExecField(const std::string& path)
{
    std::string argument;
    if (path.find_first_of(" \"'\\><~|&;$*?#()`") == std::string::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                argument.push_back('\\');
            argument.push_back(c);
        }
        argument.push_back('"');
    }
    std::string field;
    for (char c : argument) {
        if (c == '%')
            field.push_back('%');
        field.push_back(c);
    }
    return EscapeValue(field);
}

bool MakeFolders(const std::string& folder)
{
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            const std::string part = folder.substr(0, i);
            struct stat st { };
            if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0700) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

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
    const std::string program = programPath.empty() ? ExecutablePath() : programPath;
    if (program.empty() || HasControlCharacter(program))
        return false; // a line break would end the Exec line and start another key
    if (!MakeFolders(path.substr(0, path.rfind('/'))))
        return false;

    // Write beside, then rename: a crash never leaves half an entry.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return false;
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << EscapeValue(name) << "\n"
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

} // namespace platform
