#include "state.h"

#include "realcalls.h"

#include "contract/names.h"
#include "contract/redirectwire.h"
#include "contract/sharedata.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twr {
namespace {

// The object files are named after the objects as they are: the names in
// the contract need none of the escaping the platform layer applies to
// other characters.
constexpr bool IsPlainName(const char* name)
{
    if (*name == '\0' || *name == '.')
        return false;
    for (; *name; ++name) {
        const char c = *name;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.';
        if (!plain)
            return false;
    }
    return true;
}
static_assert(IsPlainName(contract::kDataBlockName), "the data block's file name needs escaping");
static_assert(IsPlainName(contract::kServiceMutexName), "the service mutex's file name needs escaping");

constexpr std::size_t kPathRoom = 4096;

// Appends `text` to the zero-terminated `out`; false when it does not fit.
bool Append(char* out, std::size_t room, const char* text)
{
    const std::size_t used = std::strlen(out);
    const std::size_t length = std::strlen(text);
    if (used + length + 1 > room)
        return false;
    std::memcpy(out + used, text, length + 1);
    return true;
}

bool AppendNumber(char* out, std::size_t room, unsigned long value)
{
    char digits[24];
    std::size_t n = sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n > 0);
    return Append(out, room, digits + n);
}

// A folder we may trust, as the client requires of it: a real folder (not a
// link), ours, closed to others.
bool IsPrivateFolder(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// The folder of the named objects, chosen as the client chooses it; false
// when it does not exist (the module never creates it).
bool FindObjectFolder(char* out, std::size_t room)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        out[0] = '\0';
        if (Append(out, room, runtime) && Append(out, room, "/tarnwick") && IsPrivateFolder(out))
            return true;
    }
    out[0] = '\0';
    return Append(out, room, "/tmp/tarnwick-") && AppendNumber(out, room, getuid()) && IsPrivateFolder(out);
}

// Once found, the folder is kept for the life of the process: it is private
// (ours, closed to others), so what lies in it is ours too.
char g_folder[kPathRoom];
int g_folderState = 0; // 0 not found yet, 1 being written, 2 known

bool ObjectFolder(char* out, std::size_t room)
{
    if (__atomic_load_n(&g_folderState, __ATOMIC_ACQUIRE) == 2) {
        if (std::strlen(g_folder) + 1 > room)
            return false;
        std::strcpy(out, g_folder);
        return true;
    }
    if (!FindObjectFolder(out, room))
        return false;
    int expected = 0;
    if (std::strlen(out) < sizeof g_folder
        && __atomic_compare_exchange_n(&g_folderState, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        std::strcpy(g_folder, out);
        __atomic_store_n(&g_folderState, 2, __ATOMIC_RELEASE);
    }
    return true;
}

// Opens an object's file for reading; -1 when it is missing.
int OpenObject(const char* name, const char* suffix)
{
    char path[kPathRoom];
    if (!ObjectFolder(path, sizeof path) || !Append(path, sizeof path, "/") || !Append(path, sizeof path, name)
        || !Append(path, sizeof path, suffix))
        return -1;
    return open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
}

// Someone holds a lock on the region (asked without taking one).
bool LockHeld(int fd, off_t start, off_t length)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

bool ReadExactly(int fd, void* out, std::size_t size, off_t offset)
{
    ssize_t n;
    do {
        n = pread(fd, out, size, offset);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

// The fields before the list and the first slots, read at once: most
// lists are short, and then one read is all.
constexpr std::size_t kHeadSize = offsetof(contract::ShareData, rules);
constexpr std::int32_t kSlotsPerRead = 8;
using contract::RuleSlot;

bool MatchesAny(const RuleSlot* slots, std::int32_t count, const char* program)
{
    for (std::int32_t i = 0; i < count; ++i) {
        // The slot may sit unaligned in a read buffer: copy its name out.
        std::uint16_t name[contract::kRuleNameUnits];
        std::memcpy(name, &slots[i].name, sizeof name);
        if (ListEntryMatches(name, contract::kRuleNameUnits, program))
            return true;
    }
    return false;
}

// The list's slots from `first` on hold this program's name (a few slots
// at a time: the module may run on a thread with a small stack).
bool ListedFrom(int fd, std::int32_t first, std::int32_t count, const char* program)
{
    RuleSlot slots[kSlotsPerRead];
    for (; first < count; first += kSlotsPerRead) {
        const std::int32_t n = count - first < kSlotsPerRead ? count - first : kSlotsPerRead;
        const off_t offset = static_cast<off_t>(kHeadSize + static_cast<std::size_t>(first) * sizeof(RuleSlot));
        if (!ReadExactly(fd, slots, static_cast<std::size_t>(n) * sizeof(RuleSlot), offset))
            return false;
        if (MatchesAny(slots, n, program))
            return true;
    }
    return false;
}

// UTF-16 to UTF-8 as the service converts list entries: lone surrogates
// become U+FFFD. Returns the length, or -1 when `out` is too small.
long Utf8Of(const std::uint16_t* units, std::size_t count, char* out, std::size_t room)
{
    std::size_t n = 0;
    auto put = [&](std::uint32_t cp) {
        char bytes[4];
        std::size_t length;
        if (cp < 0x80) {
            bytes[0] = static_cast<char>(cp);
            length = 1;
        } else if (cp < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
            length = 2;
        } else if (cp < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
            bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
            length = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
            bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
            length = 4;
        }
        if (n + length > room)
            return false;
        std::memcpy(out + n, bytes, length);
        n += length;
        return true;
    };
    for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
        const std::uint32_t u = units[i];
        bool ok;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ok = put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            ok = put(0xFFFD);
        } else {
            ok = put(u);
        }
        if (!ok)
            return -1;
    }
    return static_cast<long>(n);
}

// The cached program name: 0 not yet known, 1 known.
char g_program[256];
int g_programKnown = 0;

void FindProgramName(char* out, std::size_t room)
{
    char path[kPathRoom];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    out[0] = '\0';
    if (n > 0) {
        path[n] = '\0';
        static const char kDeleted[] = " (deleted)";
        const std::size_t length = static_cast<std::size_t>(n);
        if (length > sizeof kDeleted - 1 && std::strcmp(path + length - (sizeof kDeleted - 1), kDeleted) == 0)
            path[length - (sizeof kDeleted - 1)] = '\0';
        const char* slash = std::strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        if (std::strlen(base) < room)
            std::strcpy(out, base);
        return;
    }
    const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t got = real::Read(fd, path, 64);
    close(fd);
    if (got <= 0)
        return;
    std::size_t length = static_cast<std::size_t>(got);
    while (length > 0 && (path[length - 1] == '\n' || path[length - 1] == '\0'))
        --length;
    if (length < room) {
        std::memcpy(out, path, length);
        out[length] = '\0';
    }
}

// The protocol field names HTTP CONNECT ("http", any case, blanks around).
bool IsHttpProtocol(const std::uint8_t* field)
{
    std::size_t begin = 0;
    std::size_t end = 0;
    while (end < contract::kProxyFieldMaxText && field[end] != 0)
        ++end;
    while (begin < end && (field[begin] == ' ' || field[begin] == '\t'))
        ++begin;
    while (end > begin && (field[end - 1] == ' ' || field[end - 1] == '\t'))
        --end;
    static const char kHttp[] = "http";
    if (end - begin != sizeof kHttp - 1)
        return false;
    for (std::size_t i = 0; i < sizeof kHttp - 1; ++i) {
        std::uint8_t c = field[begin + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<std::uint8_t>(c - 'A' + 'a');
        if (c != static_cast<std::uint8_t>(kHttp[i]))
            return false;
    }
    return true;
}

} // namespace

bool SameProgramName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

bool ListEntryMatches(const std::uint16_t* units, std::size_t count, const char* program)
{
    std::size_t length = 0;
    while (length < count && units[length] != 0)
        ++length;
    if (length == 0 || length == count)
        return false;
    char name[4 * contract::kRuleNameUnits + 1];
    const long n = Utf8Of(units, length, name, sizeof name - 1);
    if (n < 0)
        return false;
    name[n] = '\0';
    return SameProgramName(name, program);
}

const char* ProgramName()
{
    if (__atomic_load_n(&g_programKnown, __ATOMIC_ACQUIRE))
        return g_program;
    // Every thread finds the same name; the first to finish publishes it.
    char found[sizeof g_program];
    FindProgramName(found, sizeof found);
    int expected = 0;
    static int g_writer = 0;
    if (__atomic_compare_exchange_n(&g_writer, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        std::memcpy(g_program, found, sizeof found);
        __atomic_store_n(&g_programKnown, 1, __ATOMIC_RELEASE);
        return g_program;
    }
    if (__atomic_load_n(&g_programKnown, __ATOMIC_ACQUIRE))
        return g_program;
    // Another thread is writing the same name right now: a copy of 256 bytes.
    while (!__atomic_load_n(&g_programKnown, __ATOMIC_ACQUIRE)) { }
    return g_program;
}

bool IsNeverRedirected(const char* program)
{
    for (const char* ours : contract::kNeverRedirected) {
        if (std::strcmp(program, ours) == 0)
            return true;
    }
    return false;
}

bool ReadRedirectState(RedirectState& out)
{
    out = RedirectState();
    const char* program = ProgramName();
    if (IsNeverRedirected(program))
        return false;
    const int fd = OpenObject(contract::kDataBlockName, ".shm");
    if (fd < 0)
        return false;
    using contract::ShareData;
    std::uint8_t head[kHeadSize + kSlotsPerRead * sizeof(RuleSlot)];
    const bool ok = ReadExactly(fd, head, sizeof head, 0);
    if (ok && head[offsetof(ShareData, connected)] == 1) {
        std::int32_t count;
        std::memcpy(&count, head + offsetof(ShareData, ruleCount), sizeof count);
        if (count < 0)
            count = 0;
        if (count > static_cast<std::int32_t>(contract::kMaxRules))
            count = static_cast<std::int32_t>(contract::kMaxRules);
        const std::int32_t inHead = count < kSlotsPerRead ? count : kSlotsPerRead;
        const bool selected = head[offsetof(ShareData, redirectAllApps)] != 0
            || (*program != '\0'
                && (MatchesAny(reinterpret_cast<const RuleSlot*>(head + kHeadSize), inHead, program)
                    || ListedFrom(fd, kSlotsPerRead, count, program)));
        // Someone (the client, the service) holds the block: it is alive,
        // not left behind by a client that is gone.
        out.active = selected && LockHeld(fd, 0, 1);
        out.tcp = head[offsetof(ShareData, redirectTcp)] != 0;
        out.udp = head[offsetof(ShareData, redirectUdp)] != 0;
        out.dns = head[offsetof(ShareData, redirectDns)] != 0;
        out.proxyCarriesUdp = !IsHttpProtocol(head + offsetof(ShareData, proxyProtocol));
    }
    close(fd);
    return ok;
}

bool ServiceRunning()
{
    const int fd = OpenObject(contract::kServiceMutexName, ".mutex");
    if (fd < 0)
        return false;
    const bool held = LockHeld(fd, 0, 0);
    close(fd);
    return held;
}

std::uint16_t ServicePort()
{
    const char* text = std::getenv(contract::kServicePortVariable);
    if (!text || !*text)
        return contract::kServicePort;
    unsigned long port = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 5)
            return contract::kServicePort;
        port = port * 10 + static_cast<unsigned long>(*p - '0');
    }
    return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : contract::kServicePort;
}

bool LoopbackSwitch()
{
    const char* text = std::getenv(contract::kRedirectLoopbackVariable);
    return text && text[0] == '1' && text[1] == '\0';
}

} // namespace twr
