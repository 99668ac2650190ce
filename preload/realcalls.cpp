/*
 * Gives the module the functions it wraps as the next object in symbol search order defines them,
 * so its internal calls never loop back into its own exported replacements. Each wrapper keeps one
 * cached pointer in its own static, looks it up by name with dlsym(RTLD_NEXT) on first use and
 * calls through it. When the lookup yields nothing, the socket and I/O calls fall back on the raw
 * system call. The resolver calls instead return the failure code their callers expect.
 */
#include "realcalls.h"

#include <cerrno>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace twr::real {
namespace {

// Looked up once, on first use, by any thread: racing threads store the
// same pointer.
template <typename Function> Function Next(Function& cache, const char* name)
{
    // Atomic access keeps concurrent first calls free of a data race on the shared cache.
    Function found = __atomic_load_n(&cache, __ATOMIC_ACQUIRE);
    if (!found) {
        // RTLD_NEXT searches only the objects after this one in lookup order, which skips the
        // module's own exported definitions of the same names.
        found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        // A null result is stored too, so a failed lookup is tried again on the next call.
        __atomic_store_n(&cache, found, __ATOMIC_RELEASE);
    }
    return found;
}

// TWR_NEXT("connect", int (*)(int, const sockaddr*, socklen_t)) defines
// `next`, the function of that name and type next in line.
#define TWR_NEXT(name, ...)                                                                                            \
    using Function = __VA_ARGS__;                                                                                      \
    static Function cache = nullptr;                                                                                   \
    const Function next = Next(cache, name)

} // namespace

// The socket calls fall back on the system call should no library define
// them (they always do; the fallback keeps the program's call alive).

int Connect(int fd, const sockaddr* address, socklen_t length)
{
    // The macro declares a static cache inside this function, so every wrapper keeps its own
    // pointer.
    TWR_NEXT("connect", int (*)(int, const sockaddr*, socklen_t));
    // syscall returns long, with -1 and errno on failure, the same convention as connect; only the
    // width is narrowed.
    return next ? next(fd, address, length) : static_cast<int>(syscall(SYS_connect, fd, address, length));
}

ssize_t SendTo(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t toLength)
{
    TWR_NEXT("sendto", ssize_t(*)(int, const void*, size_t, int, const sockaddr*, socklen_t));
    return next ? next(fd, data, size, flags, to, toLength) : syscall(SYS_sendto, fd, data, size, flags, to, toLength);
}

ssize_t SendMsg(int fd, const msghdr* message, int flags)
{
    TWR_NEXT("sendmsg", ssize_t(*)(int, const msghdr*, int));
    return next ? next(fd, message, flags) : syscall(SYS_sendmsg, fd, message, flags);
}

int SendMMsg(int fd, mmsghdr* messages, unsigned int count, int flags)
{
    TWR_NEXT("sendmmsg", int (*)(int, mmsghdr*, unsigned int, int));
    // sendmmsg returns a count of messages, so the long result fits the int.
    return next ? next(fd, messages, count, flags)
                : static_cast<int>(syscall(SYS_sendmmsg, fd, messages, count, flags));
}

ssize_t Send(int fd, const void* data, size_t size, int flags)
{
    TWR_NEXT("send", ssize_t(*)(int, const void*, size_t, int));
    // send has no system call of its own here: it goes out as sendto with no destination, which
    // the sockets API defines as equivalent.
    return next ? next(fd, data, size, flags) : syscall(SYS_sendto, fd, data, size, flags, nullptr, 0);
}

ssize_t Write(int fd, const void* data, size_t size)
{
    TWR_NEXT("write", ssize_t(*)(int, const void*, size_t));
    return next ? next(fd, data, size) : syscall(SYS_write, fd, data, size);
}

ssize_t Recv(int fd, void* data, size_t size, int flags)
{
    TWR_NEXT("recv", ssize_t(*)(int, void*, size_t, int));
    // Likewise, recv becomes recvfrom with no place for the sender's address.
    return next ? next(fd, data, size, flags) : syscall(SYS_recvfrom, fd, data, size, flags, nullptr, nullptr);
}

ssize_t RecvFrom(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* fromLength)
{
    TWR_NEXT("recvfrom", ssize_t(*)(int, void*, size_t, int, sockaddr*, socklen_t*));
    return next ? next(fd, data, size, flags, from, fromLength)
                : syscall(SYS_recvfrom, fd, data, size, flags, from, fromLength);
}

ssize_t RecvMsg(int fd, msghdr* message, int flags)
{
    TWR_NEXT("recvmsg", ssize_t(*)(int, msghdr*, int));
    return next ? next(fd, message, flags) : syscall(SYS_recvmsg, fd, message, flags);
}

int RecvMMsg(int fd, mmsghdr* messages, unsigned int count, int flags, timespec* timeout)
{
    TWR_NEXT("recvmmsg", int (*)(int, mmsghdr*, unsigned int, int, timespec*));
    return next ? next(fd, messages, count, flags, timeout)
                : static_cast<int>(syscall(SYS_recvmmsg, fd, messages, count, flags, timeout));
}

ssize_t Read(int fd, void* data, size_t size)
{
    TWR_NEXT("read", ssize_t(*)(int, void*, size_t));
    // Used by the hosts-file scan in the name checks.
    return next ? next(fd, data, size) : syscall(SYS_read, fd, data, size);
}

int GetSockName(int fd, sockaddr* address, socklen_t* length)
{
    TWR_NEXT("getsockname", int (*)(int, sockaddr*, socklen_t*));
    return next ? next(fd, address, length) : static_cast<int>(syscall(SYS_getsockname, fd, address, length));
}

int GetPeerName(int fd, sockaddr* address, socklen_t* length)
{
    TWR_NEXT("getpeername", int (*)(int, sockaddr*, socklen_t*));
    return next ? next(fd, address, length) : static_cast<int>(syscall(SYS_getpeername, fd, address, length));
}

// The resolver has no system call to fall back on: without the library's
// function, the look-up fails as a resolver failure would.

int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    TWR_NEXT("getaddrinfo", int (*)(const char*, const char*, const addrinfo*, addrinfo**));
    // getaddrinfo reports through its return value, not errno; EAI_FAIL is the nonrecoverable
    // failure code.
    return next ? next(node, service, hints, result) : EAI_FAIL;
}

int GetNameInfo(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* serv,
    socklen_t servLength, int flags)
{
    TWR_NEXT("getnameinfo", int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int));
    // getnameinfo uses the same EAI codes.
    return next ? next(address, length, host, hostLength, serv, servLength, flags) : EAI_FAIL;
}

hostent* GetHostByName(const char* name)
{
    TWR_NEXT("gethostbyname", hostent * (*)(const char*));
    if (next)
        return next(name);
    // The non-reentrant form reports status through h_errno and signals failure with a null
    // result.
    h_errno = NO_RECOVERY;
    return nullptr;
}

hostent* GetHostByName2(const char* name, int family)
{
    TWR_NEXT("gethostbyname2", hostent * (*)(const char*, int));
    if (next)
        return next(name, family);
    h_errno = NO_RECOVERY;
    return nullptr;
}

int GetHostByNameR(const char* name, hostent* entry, char* buffer, size_t size, hostent** result, int* error)
{
    TWR_NEXT("gethostbyname_r", int (*)(const char*, hostent*, char*, size_t, hostent**, int*));
    if (next)
        return next(name, entry, buffer, size, result, error);
    *result = nullptr;
    *error = NO_RECOVERY;
    // The reentrant form clears the result, puts NO_RECOVERY in *error and returns ENOSYS. result
    // and error must point somewhere, since both are written unconditionally.
    return ENOSYS;
}

int GetHostByName2R(
    const char* name, int family, hostent* entry, char* buffer, size_t size, hostent** result, int* error)
{
    TWR_NEXT("gethostbyname2_r", int (*)(const char*, int, hostent*, char*, size_t, hostent**, int*));
    if (next)
        return next(name, family, entry, buffer, size, result, error);
    *result = nullptr;
    *error = NO_RECOVERY;
    // Same failure report as gethostbyname_r.
    return ENOSYS;
}

} // namespace twr::real
