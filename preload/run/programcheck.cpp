/*
 * Decides whether a program file can take a preload library. CheckProgram starts Check at depth 0,
 * which first rejects setuid or setgid files and files with capabilities. A script is then judged
 * by its interpreter, with `/usr/bin/env NAME` resolved through PATH by FindProgram, to at most
 * two levels. Anything else is judged from its ELF headers: a Go section or a missing PT_INTERP
 * segment means no preload. A file that is neither a script nor a readable ELF keeps the defaults,
 * with takesPreload true.
 */
#include "programcheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace twrun {
namespace {

// The parts of an ELF file that tell how it runs.
struct ElfFacts {
    bool isElf = false;
    bool hasInterpreter = false; // a PT_INTERP segment: the dynamic loader starts it
    bool isGo = false; // a section only the Go tool chain writes
};

// The ELF magic has already been checked, so isElf is set even when later reads fail. A header
// that cannot be read leaves hasInterpreter false, so the program is judged statically linked.
template <typename Ehdr, typename Phdr, typename Shdr> ElfFacts ReadElf(std::ifstream& in)
{
    ElfFacts facts;
    facts.isElf = true;
    Ehdr header {};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header))
        return facts;
    // Program headers are read only when their size matches Phdr. Otherwise none are examined, and
    // hasInterpreter stays false.
    for (unsigned i = 0; i < header.e_phnum && header.e_phentsize == sizeof(Phdr); ++i) {
        Phdr p {};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + static_cast<std::uint64_t>(i) * sizeof(Phdr)));
        if (!in.read(reinterpret_cast<char*>(&p), sizeof p))
            break;
        if (p.p_type == PT_INTERP)
            facts.hasInterpreter = true;
    }
    // These bounds keep a corrupt header from indexing past the section list or allocating without
    // limit.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum
        || header.e_shnum > 4096)
        return facts;
    std::vector<Shdr> sections(header.e_shnum);
    in.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!in.read(
            reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Shdr))))
        return facts;
    const Shdr& names = sections[header.e_shstrndx];
    // The string table is capped at 1 MiB for the same reason.
    if (names.sh_size == 0 || names.sh_size > (1u << 20))
        return facts;
    // The extra zero byte ends the last name, so strcmp below never reads past the buffer.
    std::vector<char> table(names.sh_size + 1, '\0');
    in.seekg(static_cast<std::streamoff>(names.sh_offset));
    if (!in.read(table.data(), static_cast<std::streamsize>(names.sh_size)))
        return facts;
    for (const Shdr& s : sections) {
        // A name offset outside the table is skipped rather than read.
        if (s.sh_name >= names.sh_size)
            continue;
        const char* name = table.data() + s.sh_name;
        if (std::strcmp(name, ".go.buildinfo") == 0 || std::strcmp(name, ".note.go.buildid") == 0)
            facts.isGo = true;
    }
    return facts;
}

ElfFacts InspectElf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] {};
    if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return ElfFacts();
    // Big-endian fields would need byte swapping, so such files are judged as dynamically linked
    // instead.
    if (ident[EI_DATA] != ELFDATA2LSB) {
        ElfFacts facts;
        facts.isElf = true;
        facts.hasInterpreter = true; // not ours to judge: assume it can
        return facts;
    }
    if (ident[EI_CLASS] == ELFCLASS64)
        return ReadElf<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(in);
    if (ident[EI_CLASS] == ELFCLASS32)
        return ReadElf<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(in);
    return ElfFacts();
}

// "#!/usr/bin/env python3 -u" -> "/usr/bin/env", "python3".
bool ReadShebang(const std::string& path, std::string& interpreter, std::string& argument)
{
    std::ifstream in(path, std::ios::binary);
    char start[2] {};
    // The file must begin with "#!" exactly. "#!" followed by only blanks yields false.
    if (!in.read(start, 2) || start[0] != '#' || start[1] != '!')
        return false;
    std::string line;
    std::getline(in, line);
    std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    std::size_t end = line.find_first_of(" \t\r", begin);
    interpreter = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    argument.clear();
    if (end != std::string::npos) {
        begin = line.find_first_not_of(" \t\r", end);
        if (begin != std::string::npos) {
            end = line.find_first_of(" \t\r", begin);
            argument = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
    }
    return !interpreter.empty();
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st { };
    // access checks X_OK with the real user and group IDs, as execv will need.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

ProgramCheck Check(const std::string& path, int depth)
{
    ProgramCheck check;
    struct stat st { };
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return check;
    check.found = true;
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        check.takesPreload = false;
        check.why = path
            + " runs with the rights of its owner (setuid or setgid): the system loads no preload "
              "library into it";
        return check;
    }
    // A null buffer asks only for the attribute's size. An error such as a missing attribute
    // returns -1 and counts as no capabilities.
    if (getxattr(path.c_str(), "security.capability", nullptr, 0) > 0) {
        check.takesPreload = false;
        check.why = path + " has file capabilities: the system loads no preload library into it";
        return check;
    }
    std::string interpreter;
    std::string argument;
    // At depth 2 the shebang is not followed. The script is then read as ELF, fails, and keeps the
    // defaults.
    if (depth < 2 && ReadShebang(path, interpreter, argument)) {
        // A script: what counts is the program that runs it.
        std::string runner = interpreter;
        // An env option such as "-S" is not resolved, so env itself is checked.
        if (interpreter == "/usr/bin/env" && !argument.empty() && argument[0] != '-') {
            const char* searchPath = std::getenv("PATH");
            runner = FindProgram(argument, searchPath ? searchPath : "/usr/bin:/bin");
        }
        // An env target missing from PATH returns the defaults, with found already true.
        if (runner.empty())
            return check;
        ProgramCheck inner = Check(runner, depth + 1);
        // The script itself exists even when its interpreter's file does not.
        inner.found = true;
        return inner;
    }
    const ElfFacts facts = InspectElf(path);
    if (!facts.isElf)
        return check;
    // Go is checked before static linking, so a static Go binary sets isGo. main then offers
    // "socks5" rather than "socks5h".
    if (facts.isGo) {
        check.takesPreload = false;
        check.isGo = true;
        check.why = path + " is a Go program: it makes its own system calls, which the module does not see";
    } else if (!facts.hasInterpreter) {
        check.takesPreload = false;
        check.why = path + " is statically linked: it has no dynamic loader to load the module";
    }
    return check;
}

} // namespace

ProgramCheck CheckProgram(const std::string& path)
{
    return Check(path, 0);
}

std::string FindProgram(const std::string& name, const std::string& searchPath)
{
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = searchPath.find(':', start);
        std::string folder = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry means the current folder. For example, "/usr/bin::/bin" tries "./name"
        // second.
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

} // namespace twrun
