// A stand-in for the local resolver, preloaded behind the redirect module in
// the tests: every name that reaches the C library's look-up functions is
// written to the file $TW_RESOLVER_LOG, one a line. Names under
// ".tarnwick-test" are answered here with 127.0.0.1 (no test ever sends a
// query off the machine); all others go on to the C library.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

namespace {

constexpr char kTestDomain[] = ".tarnwick-test";

// Opens, appends and closes the log on every call, so a shell and the curl it starts can both
// append to one log without sharing any state; nothing is written when TW_RESOLVER_LOG is unset or
// the name is null.
void Record(const char* name)
{
    const char* log = getenv("TW_RESOLVER_LOG");
    if (!log || !name)
        return;
    // errno is restored so that the open and write calls for logging never change the errno the
    // caller sees.
    const int saved = errno;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string line = std::string(name) + "\n";
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
    errno = saved;
}

// The match is case-sensitive and needs at least one character before the suffix. For example,
// "site.tarnwick-test" has n = 18 and suffix = 14, so the comparison starts at offset 4 and
// matches. ".tarnwick-test" alone has n = 14, which is not greater than 14, so it does not match.
bool IsTestName(const char* name)
{
    const std::size_t n = name ? std::strlen(name) : 0;
    const std::size_t suffix = sizeof kTestDomain - 1;
    return n > suffix && std::strcmp(name + n - suffix, kTestDomain) == 0;
}

// RTLD_NEXT finds the next definition after this library in search order, so the interposed C
// library function is still reachable.
template <typename Function> Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// This static storage backs the result of every TestEntry call, and each call overwrites the
// previous result.
hostent g_entry;
char g_address[16];
char* g_addresses[2];
char* g_aliases[1];
char g_name[256];

hostent* TestEntry(const char* name, int family)
{
    std::memset(g_address, 0, sizeof g_address);
    if (family == AF_INET6) {
        g_address[15] = 1;
    } else {
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        std::memcpy(g_address, &loopback, 4);
    }
    std::strncpy(g_name, name, sizeof g_name - 1);
    g_addresses[0] = g_address;
    g_addresses[1] = nullptr;
    g_aliases[0] = nullptr;
    g_entry.h_name = g_name;
    g_entry.h_aliases = g_aliases;
    g_entry.h_addrtype = family;
    g_entry.h_length = family == AF_INET6 ? 16 : 4;
    g_entry.h_addr_list = g_addresses;
    return &g_entry;
}

} // namespace

// A test name is swapped for numeric loopback text. AI_NUMERICHOST stops the C library from
// resolving it, and clearing AI_ADDRCONFIG keeps the answer even when the machine has no address
// of that family. Null or AF_UNSPEC hints get 127.0.0.1.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Function = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // The function pointer is looked up once, on the first call.
    static const Function next = Next<Function>("getaddrinfo");
    Record(node);
    if (IsTestName(node)) {
        addrinfo numeric {};
        if (hints)
            numeric = *hints;
        numeric.ai_flags = (numeric.ai_flags | AI_NUMERICHOST) & ~AI_ADDRCONFIG;
        const bool v6 = numeric.ai_family == AF_INET6;
        return next(v6 ? "::1" : "127.0.0.1", service, &numeric, result);
    }
    return next(node, service, hints, result);
}

extern "C" hostent* gethostbyname(const char* name)
{
    using Function = hostent* (*)(const char*);
    static const Function next = Next<Function>("gethostbyname");
    Record(name);
    return IsTestName(name) ? TestEntry(name, AF_INET) : next(name);
}

extern "C" hostent* gethostbyname2(const char* name, int family)
{
    using Function = hostent* (*)(const char*, int);
    static const Function next = Next<Function>("gethostbyname2");
    Record(name);
    return IsTestName(name) ? TestEntry(name, family) : next(name, family);
}

// The static entry is copied into the caller's struct, but its pointers still lead to the static
// storage; buffer and size are not touched.
extern "C" int gethostbyname_r(
    const char* name, hostent* entry, char* buffer, size_t size, hostent** result, int* error)
{
    using Function = int (*)(const char*, hostent*, char*, size_t, hostent**, int*);
    static const Function next = Next<Function>("gethostbyname_r");
    Record(name);
    if (!IsTestName(name))
        return next(name, entry, buffer, size, result, error);
    *entry = *TestEntry(name, AF_INET);
    *result = entry;
    *error = 0;
    return 0;
}
