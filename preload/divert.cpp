#include "divert.h"

#include "realcalls.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace twr {
namespace {

// Waits for `events` until the deadline; false on time out or error.
bool WaitFor(int fd, short events, std::uint64_t deadlineMs)
{
    for (;;) {
        const std::uint64_t now = NowMs();
        if (now >= deadlineMs)
            return false;
        pollfd p { fd, events, 0 };
        const int n = poll(&p, 1, static_cast<int>(deadlineMs - now));
        if (n > 0)
            return (p.revents & events) != 0 || (p.revents & (POLLERR | POLLHUP)) != 0;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Back to an unconnected socket: the program may connect it again.
void Disconnect(int fd)
{
    sockaddr unspecified;
    std::memset(&unspecified, 0, sizeof unspecified);
    unspecified.sa_family = AF_UNSPEC;
    real::Connect(fd, &unspecified, sizeof unspecified);
}

Destination LocalEnd(int fd)
{
    Destination local;
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    if (real::GetSockName(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0
        || !ReadDestination(reinterpret_cast<sockaddr*>(&storage), length, local))
        local = Destination();
    return local;
}

} // namespace

std::uint64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

bool ConnectBy(int fd, const sockaddr* address, socklen_t length, std::uint64_t deadlineMs)
{
    if (real::Connect(fd, address, length) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    if (!WaitFor(fd, POLLOUT, deadlineMs)) {
        errno = ETIMEDOUT;
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return false;
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

namespace {

// Moves all `size` bytes with `step` (a send or a receive), waiting for
// `events` between steps until the deadline.
template <typename Step>
bool MoveAllBy(int fd, char* p, std::size_t size, short events, std::uint64_t deadlineMs, Step step)
{
    while (size > 0) {
        const ssize_t n = step(p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, events, deadlineMs))
            continue;
        return false;
    }
    return true;
}

} // namespace

bool SendAllBy(int fd, const void* data, std::size_t size, std::uint64_t deadlineMs)
{
    return MoveAllBy(fd, static_cast<char*>(const_cast<void*>(data)), size, POLLOUT, deadlineMs,
        [fd](char* p, std::size_t n) { return real::Send(fd, p, n, MSG_NOSIGNAL); });
}

bool ReceiveBy(int fd, void* data, std::size_t size, std::uint64_t deadlineMs)
{
    return MoveAllBy(fd, static_cast<char*>(data), size, POLLIN, deadlineMs,
        [fd](char* p, std::size_t n) { return real::Recv(fd, p, n, 0); });
}

DivertResult DivertStream(int fd, int family, const Destination& target, std::uint16_t port)
{
    // A socket that is connected (or was refused, or is connecting) already
    // is the program's business: its own call tells it so.
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    if (real::GetPeerName(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 || errno != ENOTCONN)
        return DivertResult::PassThrough;

    // An IPv6-only socket cannot reach the service's IPv4 address; while it
    // is unbound it may still become a dual-stack one, which for a
    // connected socket changes nothing the program can tell apart.
    if (family == AF_INET6) {
        int v6only = 0;
        socklen_t size = sizeof v6only;
        if (getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) != 0)
            return DivertResult::PassThrough;
        const int off = 0;
        if (v6only != 0 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
            return DivertResult::Refused;
    }
    sockaddr_storage service;
    const socklen_t serviceLength = ServiceAddress(family, port, service);

    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return DivertResult::PassThrough;
    const bool blocking = (flags & O_NONBLOCK) == 0;
    if (blocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return DivertResult::PassThrough;

    const std::uint64_t deadline = NowMs() + kServiceTimeoutMs;
    DivertResult result = DivertResult::Diverted;
    if (!ConnectBy(fd, reinterpret_cast<sockaddr*>(&service), serviceLength, deadline)) {
        result = errno == EALREADY || errno == EISCONN ? DivertResult::PassThrough : DivertResult::Refused;
    } else {
        const Destination local = LocalEnd(fd);
        std::uint8_t header[kAddressHeaderRoom];
        const std::size_t size
            = WriteAddressHeader(contract::kProxyV2CommandProxy, contract::kProxyV2Stream, local, target, header);
        if (size == 0 || !SendAllBy(fd, header, size, deadline))
            result = DivertResult::Refused;
    }
    if (result == DivertResult::Refused)
        Disconnect(fd);
    if (blocking)
        fcntl(fd, F_SETFL, flags);
    return result;
}

} // namespace twr
