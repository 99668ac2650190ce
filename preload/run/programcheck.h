// Whether a program can take a preload library at all: statically linked
// programs have no dynamic loader to load one, Go programs make their own
// system calls past the C library, and the system never preloads into
// programs that run with more rights than their caller (setuid, setgid, file
// capabilities).
#pragma once

#include <string>

namespace twrun {

struct ProgramCheck {
    bool found = false; // the file exists and can be read
    bool takesPreload = true; // false: the module cannot see its traffic
    bool isGo = false; // a Go program
    std::string why; // for the user, when it does not take it
};

// `path` names the program file; a script is judged by its interpreter.
ProgramCheck CheckProgram(const std::string& path);

// Finds `name` as the shell would: a path when it holds a '/', else the
// first executable file of that name in `searchPath` (colon-separated).
// "" when there is none.
std::string FindProgram(const std::string& name, const std::string& searchPath);

} // namespace twrun
