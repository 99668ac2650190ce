// The functions the module puts in front of the C library's. Each one runs
// the program's own call untouched unless everything says divert; errno is
// as the program's own call leaves it on every such path.
#include "address.h"
#include "divert.h"
#include "names.h"
#include "realcalls.h"
#include "socketoption.h"
#include "state.h"
#include "udp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#define TWR_EXPORT extern "C" __attribute__((visibility("default")))

namespace twr {
namespace {

// connect() (or the connect of a TCP Fast Open send) of `fd` to `address`.
// Returns true when the module handled it (`result` and errno set), false
// when the program's own call must run. `streamOnly`: a Fast Open send,
// which returns at once and knows no EINPROGRESS.
bool ConnectThroughModule(int fd, const sockaddr* address, socklen_t length, bool streamOnly, int& result)
{
    const int saved = errno;
    auto untouched = [saved]() {
        errno = saved;
        return false;
    };
    if (!streamOnly)
        ForgetConnection(fd);
    Destination target;
    if (!ReadDestination(address, length, target))
        return untouched();
    const int family = address->sa_family;
    const bool nameAddress = IsNameAddress(target);
    if (!nameAddress && !IsDivertible(target, LoopbackSwitch(), ServicePort()))
        return untouched();
    // The block first: for a program that is not diverted, it is all the
    // module asks (three system calls); the socket only for one that is.
    RedirectState state;
    if (!ReadRedirectState(state))
        return untouched();
    const bool streamWanted = nameAddress || (state.active && state.tcp);
    const bool datagramWanted = !streamOnly && DatagramWanted(target, state);
    if (!streamWanted && !datagramWanted)
        return untouched();
    const int type = SocketOption(fd, SOL_SOCKET, SO_TYPE);
    // Only the service knows what a name address stands for: it goes there
    // whenever the service runs, and never out as it is while DNS
    // redirection applies.
    const bool refuseWhenDown = !nameAddress || (state.active && state.dns);
    if (type == SOCK_DGRAM && datagramWanted) {
        const bool running = ServiceRunning();
        if (!running && !refuseWhenDown)
            return untouched();
        ConnectDatagram(fd, target, running, result);
        return true;
    }
    if (type != SOCK_STREAM || !streamWanted || SocketOption(fd, SOL_SOCKET, SO_PROTOCOL) != IPPROTO_TCP
        || SocketOption(fd, SOL_SOCKET, SO_DOMAIN) != family)
        return untouched();
    DivertResult diverted = DivertResult::Refused;
    if (ServiceRunning())
        diverted = DivertStream(fd, family, target, ServicePort());
    else if (!refuseWhenDown)
        return untouched();
    switch (diverted) {
    case DivertResult::PassThrough:
        return untouched();
    case DivertResult::Refused:
        errno = ECONNREFUSED;
        result = -1;
        return true;
    case DivertResult::Diverted:
        break;
    }
    Forget(fd);
    // A non-blocking socket learns as it expects that the connection is on
    // its way (it is writable at once); a blocking one is connected.
    const int flags = fcntl(fd, F_GETFL);
    if (!streamOnly && flags >= 0 && (flags & O_NONBLOCK) != 0) {
        errno = EINPROGRESS;
        result = -1;
    } else {
        errno = saved;
        result = 0;
    }
    return true;
}

// getpeername/getsockname: the module's answer (`ours`) for a socket it
// connected for the program, else the program's own call.
int AddressOfSocket(int fd, sockaddr* address, socklen_t* length, bool (*ours)(int, sockaddr*, socklen_t*),
    int (*own)(int, sockaddr*, socklen_t*))
{
    const int saved = errno;
    if (ours(fd, address, length)) {
        errno = saved;
        return 0;
    }
    return own(fd, address, length);
}

} // namespace
} // namespace twr

using namespace twr;

TWR_EXPORT int connect(int fd, const sockaddr* address, socklen_t length)
{
    int result = 0;
    if (ConnectThroughModule(fd, address, length, false, result))
        return result;
    return real::Connect(fd, address, length);
}

namespace twr {
namespace {

// What becomes of one datagram of `message`; `to` is where it goes when
// diverted.
DatagramPlan PlanMessage(int fd, const msghdr& message, DatagramFacts& facts, Destination& to)
{
    if (message.msg_name) {
        if (!ReadDestination(static_cast<const sockaddr*>(message.msg_name), message.msg_namelen, to))
            return DatagramPlan::Untouched;
        return PlanDatagram(fd, to, facts);
    }
    // No address: a socket the module connected to the service sends
    // to where the program connected it.
    return ConnectedThroughModule(fd, to) ? DatagramPlan::Divert : DatagramPlan::Untouched;
}

// One datagram of `message`: diverted, refused, or (-2) the program's own.
constexpr ssize_t kOwnCall = -2;

ssize_t SendDatagram(int fd, const msghdr& message, int flags, DatagramFacts& facts)
{
    Destination to;
    switch (PlanMessage(fd, message, facts, to)) {
    case DatagramPlan::Untouched:
        break;
    case DatagramPlan::Refuse:
        errno = ECONNREFUSED;
        return -1;
    case DatagramPlan::Divert:
        return SendDiverted(fd, to, message, flags);
    }
    return kOwnCall;
}

msghdr OneBuffer(const void* data, size_t size, const sockaddr* to, socklen_t toLength, iovec& piece)
{
    piece.iov_base = const_cast<void*>(data);
    piece.iov_len = size;
    msghdr message {};
    message.msg_name = const_cast<sockaddr*>(to);
    message.msg_namelen = to ? toLength : 0;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    return message;
}

// A receive on a socket whose answers may carry the module's header.
ssize_t ReceiveOne(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* fromLength)
{
    iovec piece;
    msghdr message = OneBuffer(data, size, nullptr, 0, piece);
    message.msg_name = from;
    message.msg_namelen = from && fromLength ? *fromLength : 0;
    const ssize_t n = ReceiveDiverted(fd, message, flags);
    if (n >= 0 && from && fromLength)
        *fromLength = message.msg_namelen;
    return n;
}

} // namespace
} // namespace twr

// TCP Fast Open connects and sends in one call: divert the connect, then
// send. A datagram to an address may be diverted.
TWR_EXPORT ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t toLength)
{
    if ((flags & MSG_FASTOPEN) != 0 && to) {
        int result = 0;
        if (ConnectThroughModule(fd, to, toLength, true, result))
            return result != 0 ? -1 : real::Send(fd, data, size, flags & ~MSG_FASTOPEN);
    }
    iovec piece;
    DatagramFacts facts;
    const ssize_t sent = SendDatagram(fd, OneBuffer(data, size, to, toLength, piece), flags, facts);
    return sent != kOwnCall ? sent : real::SendTo(fd, data, size, flags, to, toLength);
}

TWR_EXPORT ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    if ((flags & MSG_FASTOPEN) != 0 && message && message->msg_name) {
        int result = 0;
        if (ConnectThroughModule(
                fd, static_cast<const sockaddr*>(message->msg_name), message->msg_namelen, true, result)) {
            if (result != 0)
                return -1;
            msghdr connected = *message;
            connected.msg_name = nullptr;
            connected.msg_namelen = 0;
            return real::SendMsg(fd, &connected, flags & ~MSG_FASTOPEN);
        }
    }
    if (message) {
        DatagramFacts facts;
        const ssize_t sent = SendDatagram(fd, *message, flags, facts);
        if (sent != kOwnCall)
            return sent;
    }
    return real::SendMsg(fd, message, flags);
}

TWR_EXPORT int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags)
{
    if (!messages || count == 0)
        return real::SendMMsg(fd, messages, count, flags);
    // The block, the socket and the service are asked once for the whole
    // batch. A batch without a message for the module goes as it is;
    // otherwise each message goes as sendmsg would send it.
    DatagramFacts facts;
    unsigned int first = 0;
    for (Destination to; first < count; ++first) {
        if (PlanMessage(fd, messages[first].msg_hdr, facts, to) != DatagramPlan::Untouched)
            break;
    }
    if (first == count)
        return real::SendMMsg(fd, messages, count, flags);
    unsigned int done = 0;
    for (; done < count; ++done) {
        const ssize_t sent = SendDatagram(fd, messages[done].msg_hdr, flags, facts);
        if (sent == kOwnCall) {
            const ssize_t own = real::SendMsg(fd, &messages[done].msg_hdr, flags);
            if (own < 0)
                break;
            messages[done].msg_len = static_cast<unsigned int>(own);
            continue;
        }
        if (sent < 0)
            break;
        messages[done].msg_len = static_cast<unsigned int>(sent);
    }
    return done > 0 ? static_cast<int>(done) : -1;
}

TWR_EXPORT ssize_t send(int fd, const void* data, size_t size, int flags)
{
    Destination to;
    if (ConnectedThroughModule(fd, to)) {
        iovec piece;
        return SendDiverted(fd, to, OneBuffer(data, size, nullptr, 0, piece), flags);
    }
    return real::Send(fd, data, size, flags);
}

TWR_EXPORT ssize_t write(int fd, const void* data, size_t size)
{
    Destination to;
    if (ConnectedThroughModule(fd, to)) {
        iovec piece;
        return SendDiverted(fd, to, OneBuffer(data, size, nullptr, 0, piece), 0);
    }
    return real::Write(fd, data, size);
}

TWR_EXPORT ssize_t recvfrom(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* fromLength)
{
    if (MayCarryHeader(fd))
        return ReceiveOne(fd, data, size, flags, from, fromLength);
    return real::RecvFrom(fd, data, size, flags, from, fromLength);
}

TWR_EXPORT ssize_t recv(int fd, void* data, size_t size, int flags)
{
    if (MayCarryHeader(fd))
        return ReceiveOne(fd, data, size, flags, nullptr, nullptr);
    return real::Recv(fd, data, size, flags);
}

TWR_EXPORT ssize_t read(int fd, void* data, size_t size)
{
    if (MayCarryHeader(fd))
        return ReceiveOne(fd, data, size, 0, nullptr, nullptr);
    return real::Read(fd, data, size);
}

TWR_EXPORT ssize_t recvmsg(int fd, msghdr* message, int flags)
{
    if (message && MayCarryHeader(fd))
        return ReceiveDiverted(fd, *message, flags);
    return real::RecvMsg(fd, message, flags);
}

TWR_EXPORT int recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags, timespec* timeout)
{
    if (!messages || count == 0 || !MayCarryHeader(fd))
        return real::RecvMMsg(fd, messages, count, flags, timeout);
    // One at a time: after the first, only what is there already when the
    // caller asked for one at least (MSG_WAITFORONE) or the time is up.
    const std::uint64_t deadline = timeout ? NowMs() + static_cast<std::uint64_t>(timeout->tv_sec) * 1000
            + static_cast<std::uint64_t>(timeout->tv_nsec) / 1000000
                                           : 0;
    const int base = flags & ~MSG_WAITFORONE;
    unsigned int done = 0;
    for (; done < count; ++done) {
        int now = base;
        if (done > 0 && ((flags & MSG_WAITFORONE) != 0 || (timeout && NowMs() >= deadline)))
            now |= MSG_DONTWAIT;
        const ssize_t n = ReceiveDiverted(fd, messages[done].msg_hdr, now);
        if (n < 0)
            break;
        messages[done].msg_len = static_cast<unsigned int>(n);
    }
    return done > 0 ? static_cast<int>(done) : -1;
}

TWR_EXPORT int getpeername(int fd, sockaddr* address, socklen_t* length)
{
    return AddressOfSocket(fd, address, length, PeerOfConnected, real::GetPeerName);
}

TWR_EXPORT int getsockname(int fd, sockaddr* address, socklen_t* length)
{
    return AddressOfSocket(fd, address, length, NameOfConnected, real::GetSockName);
}

// --- names ---------------------------------------------------------------------------

TWR_EXPORT int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    const int wanted = hints ? hints->ai_family : AF_UNSPEC;
    const bool numericOnly = hints && (hints->ai_flags & AI_NUMERICHOST) != 0;
    if (!node || numericOnly || (wanted != AF_UNSPEC && wanted != AF_INET && wanted != AF_INET6))
        return real::GetAddrInfo(node, service, hints, result);
    switch (RouteForName(node)) {
    case NameRoute::Local:
        return real::GetAddrInfo(node, service, hints, result);
    case NameRoute::Refused:
        return EAI_AGAIN;
    case NameRoute::Mapped:
        break;
    }
    std::uint32_t address = 0;
    if (!AddressForName(node, address))
        return EAI_AGAIN;
    // The C library builds the answer from the address as text: ports,
    // socket types and the memory freeaddrinfo expects come out as always.
    char text[64];
    AddressText(address, wanted == AF_INET6, text, sizeof text);
    addrinfo numeric;
    std::memset(&numeric, 0, sizeof numeric);
    if (hints)
        numeric = *hints;
    else
        numeric.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
    numeric.ai_flags = (numeric.ai_flags | AI_NUMERICHOST) & ~AI_ADDRCONFIG;
    const int saved = errno;
    const int status = real::GetAddrInfo(text, service, &numeric, result);
    if (status == 0 && (numeric.ai_flags & AI_CANONNAME) != 0 && *result) {
        // The canonical name is the name asked for, not the address.
        if (char* copy = strdup(node)) {
            free((*result)->ai_canonname);
            (*result)->ai_canonname = copy;
        }
    }
    errno = saved;
    return status;
}

namespace {

// The static entries of gethostbyname and gethostbyname2, which are not
// reentrant in the C library either.
hostent g_entry;
char g_entryBuffer[512];

hostent* MappedEntry(const char* name, int family)
{
    std::uint32_t address = 0;
    if (!AddressForName(name, address)) {
        h_errno = TRY_AGAIN;
        return nullptr;
    }
    if (!FillHostEntry(name, address, family, &g_entry, g_entryBuffer, sizeof g_entryBuffer)) {
        h_errno = NO_RECOVERY;
        return nullptr;
    }
    return &g_entry;
}

int MappedEntryR(const char* name, int family, hostent* entry, char* buffer, size_t size, hostent** result, int* error)
{
    *result = nullptr;
    std::uint32_t address = 0;
    if (!AddressForName(name, address)) {
        *error = TRY_AGAIN;
        return EAGAIN;
    }
    if (!FillHostEntry(name, address, family, entry, buffer, size)) {
        *error = NETDB_INTERNAL;
        return ERANGE;
    }
    *error = 0;
    *result = entry;
    return 0;
}

} // namespace

TWR_EXPORT hostent* gethostbyname(const char* name)
{
    switch (RouteForName(name)) {
    case NameRoute::Local:
        return real::GetHostByName(name);
    case NameRoute::Refused:
        h_errno = TRY_AGAIN;
        return nullptr;
    case NameRoute::Mapped:
        break;
    }
    return MappedEntry(name, AF_INET);
}

TWR_EXPORT hostent* gethostbyname2(const char* name, int family)
{
    if (family != AF_INET && family != AF_INET6)
        return real::GetHostByName2(name, family);
    switch (RouteForName(name)) {
    case NameRoute::Local:
        return real::GetHostByName2(name, family);
    case NameRoute::Refused:
        h_errno = TRY_AGAIN;
        return nullptr;
    case NameRoute::Mapped:
        break;
    }
    return MappedEntry(name, family);
}

TWR_EXPORT int gethostbyname_r(
    const char* name, hostent* entry, char* buffer, size_t size, hostent** result, int* error)
{
    switch (RouteForName(name)) {
    case NameRoute::Local:
        return real::GetHostByNameR(name, entry, buffer, size, result, error);
    case NameRoute::Refused:
        *result = nullptr;
        *error = TRY_AGAIN;
        return EAGAIN;
    case NameRoute::Mapped:
        break;
    }
    return MappedEntryR(name, AF_INET, entry, buffer, size, result, error);
}

TWR_EXPORT int gethostbyname2_r(
    const char* name, int family, hostent* entry, char* buffer, size_t size, hostent** result, int* error)
{
    if (family != AF_INET && family != AF_INET6)
        return real::GetHostByName2R(name, family, entry, buffer, size, result, error);
    switch (RouteForName(name)) {
    case NameRoute::Local:
        return real::GetHostByName2R(name, family, entry, buffer, size, result, error);
    case NameRoute::Refused:
        *result = nullptr;
        *error = TRY_AGAIN;
        return EAGAIN;
    case NameRoute::Mapped:
        break;
    }
    return MappedEntryR(name, family, entry, buffer, size, result, error);
}

// An address of the reserved range has the name the service gave it.
TWR_EXPORT int getnameinfo(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* serv,
    socklen_t servLength, int flags)
{
    Destination d;
    const int saved = errno;
    if (!host || hostLength == 0 || (flags & NI_NUMERICHOST) != 0 || !ReadDestination(address, length, d)
        || !IsNameAddress(d) || IsNeverRedirected(ProgramName()) || !ServiceRunning()) {
        errno = saved;
        return real::GetNameInfo(address, length, host, hostLength, serv, servLength, flags);
    }
    char name[contract::kMaxHostName + 1];
    if (!NameForAddress(IPv4Of(d), name, sizeof name)) {
        // Unknown to the service: the address as text, as for an address
        // without a name; never a question to the local resolver.
        errno = saved;
        if ((flags & NI_NAMEREQD) != 0)
            return EAI_NONAME;
        return real::GetNameInfo(address, length, host, hostLength, serv, servLength, flags | NI_NUMERICHOST);
    }
    if ((flags & NI_NOFQDN) != 0) {
        if (char* dot = std::strchr(name, '.'))
            *dot = '\0';
    }
    if (std::strlen(name) + 1 > hostLength)
        return EAI_OVERFLOW;
    if (serv && servLength > 0) {
        const int status = real::GetNameInfo(address, length, nullptr, 0, serv, servLength, flags);
        if (status != 0)
            return status;
    }
    std::strcpy(host, name);
    errno = saved;
    return 0;
}
