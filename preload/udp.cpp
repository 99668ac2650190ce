#include "udp.h"

#include "realcalls.h"
#include "socketoption.h"
#include "state.h"

#include "contract/redirectwire.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace twr {
namespace {

// Descriptor numbers the module keeps a note for; a socket above them is
// still diverted on each datagram it sends with an address, but not
// connected through the module.
constexpr int kTracked = 65536;
// The program's buffers of one message the module can add its header to.
constexpr std::size_t kMaxPieces = 64;
constexpr std::size_t kReplyHeader = contract::kDatagramReplyHeaderSize;

std::uint64_t g_mayCarryHeader[kTracked / 64];
std::uint64_t g_connected[kTracked / 64];

struct Slot {
    std::uint8_t address[16];
    std::uint16_t port;
    std::uint8_t ipv4;
};
Slot g_destination[kTracked];

bool Tracked(int fd)
{
    return fd >= 0 && fd < kTracked;
}

bool TestBit(const std::uint64_t* bits, int fd)
{
    return Tracked(fd) && (__atomic_load_n(&bits[fd / 64], __ATOMIC_RELAXED) >> (fd % 64) & 1) != 0;
}

void SetBit(std::uint64_t* bits, int fd, bool on)
{
    if (!Tracked(fd))
        return;
    const std::uint64_t bit = std::uint64_t(1) << (fd % 64);
    if (on)
        __atomic_fetch_or(&bits[fd / 64], bit, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&bits[fd / 64], ~bit, __ATOMIC_RELAXED);
}

bool IsDatagramSocket(int fd)
{
    return SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_DGRAM;
}

int SocketFamily(int fd)
{
    return SocketOption(fd, SOL_SOCKET, SO_DOMAIN);
}

// An IPv6-only socket cannot reach the service's IPv4 address; one that is
// not bound yet may still become dual-stack. False when it stays IPv6-only.
bool ReachesService(int fd, int family)
{
    if (family != AF_INET6 || SocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY) != 1)
        return true;
    const int off = 0;
    return setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
}

// Copies `from` (of `fromLength` bytes) to the program's address buffer,
// cut to its room, and tells its whole length, as the kernel does.
void GiveAddress(const sockaddr_storage& from, socklen_t fromLength, void* address, socklen_t* length)
{
    if (!address || !length)
        return;
    std::memcpy(address, &from, *length < fromLength ? *length : fromLength);
    *length = fromLength;
}

// Bytes of the program's buffers.
std::size_t Capacity(const iovec* pieces, std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

// The byte at `index` of the program's buffers taken as one.
std::uint8_t* ByteAt(const iovec* pieces, std::size_t count, std::size_t index)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (index < pieces[i].iov_len)
            return static_cast<std::uint8_t*>(pieces[i].iov_base) + index;
        index -= pieces[i].iov_len;
    }
    return nullptr;
}

// A datagram not from the service landed as [head][program's buffers]: its
// first `size` bytes move to where the program expects them.
void PutBackInPlace(const std::uint8_t* head, const iovec* pieces, std::size_t count, std::size_t size)
{
    if (size > kReplyHeader) {
        if (count == 1) {
            auto* data = static_cast<std::uint8_t*>(pieces[0].iov_base);
            std::memmove(data + kReplyHeader, data, size - kReplyHeader);
        } else {
            for (std::size_t i = size; i-- > kReplyHeader;)
                *ByteAt(pieces, count, i) = *ByteAt(pieces, count, i - kReplyHeader);
        }
    }
    const std::size_t fromHead = size < kReplyHeader ? size : kReplyHeader;
    for (std::size_t i = 0; i < fromHead; ++i)
        *ByteAt(pieces, count, i) = head[i];
}

// `fact` as asked once: -1 until then, 0 or 1 after.
template <typename Ask> bool Known(int& fact, Ask ask)
{
    if (fact < 0)
        fact = ask() ? 1 : 0;
    return fact == 1;
}

} // namespace

bool DatagramWanted(const Destination& to, const RedirectState& state)
{
    return IsNameAddress(to)
        || (state.active && ((state.udp && state.proxyCarriesUdp) || (state.dns && to.port == 53)));
}

DatagramPlan PlanDatagram(int fd, const Destination& to, DatagramFacts& facts)
{
    const int saved = errno;
    const bool nameAddress = IsNameAddress(to);
    DatagramPlan plan = DatagramPlan::Untouched;
    if ((nameAddress || IsDivertible(to, LoopbackSwitch(), ServicePort()))
        && Known(facts.blockRead, [&] { return ReadRedirectState(facts.state); }) && DatagramWanted(to, facts.state)
        && Known(facts.datagramSocket, [fd] { return IsDatagramSocket(fd); })) {
        if (Known(facts.serviceRunning, ServiceRunning))
            plan = DatagramPlan::Divert;
        else if (!nameAddress || (facts.state.active && facts.state.dns))
            plan = DatagramPlan::Refuse;
    }
    errno = saved;
    return plan;
}

ssize_t SendDiverted(int fd, const Destination& to, const msghdr& message, int flags)
{
    const int family = SocketFamily(fd);
    if ((family != AF_INET && family != AF_INET6) || message.msg_iovlen > kMaxPieces) {
        errno = family < 0 ? ENOTSOCK : EMSGSIZE;
        return -1;
    }
    if (!ReachesService(fd, family)) {
        errno = ENETUNREACH;
        return -1;
    }
    // The sender's end is of no use to the service: zeros of the same family.
    Destination any;
    any.ipv4 = to.ipv4;
    std::uint8_t header[kAddressHeaderRoom];
    const std::size_t headerSize
        = WriteAddressHeader(contract::kProxyV2CommandProxy, contract::kProxyV2Datagram, any, to, header);

    iovec pieces[kMaxPieces + 1];
    pieces[0].iov_base = header;
    pieces[0].iov_len = headerSize;
    for (std::size_t i = 0; i < message.msg_iovlen; ++i)
        pieces[i + 1] = message.msg_iov[i];
    sockaddr_storage service;
    msghdr out = message;
    out.msg_name = &service;
    out.msg_namelen = ServiceAddress(family, ServicePort(), service);
    out.msg_iov = pieces;
    out.msg_iovlen = message.msg_iovlen + 1;
    const ssize_t sent = real::SendMsg(fd, &out, flags | MSG_NOSIGNAL);
    if (sent < 0)
        return -1;
    SetBit(g_mayCarryHeader, fd, true);
    return sent >= static_cast<ssize_t>(headerSize) ? sent - static_cast<ssize_t>(headerSize) : 0;
}

bool ConnectedThroughModule(int fd, Destination& to)
{
    if (!TestBit(g_connected, fd))
        return false;
    // The descriptor may have been closed and reused since: still a UDP
    // socket, still connected to the service?
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    const int saved = errno;
    const bool still = IsDatagramSocket(fd) && real::GetPeerName(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0
        && IsServiceAddress(reinterpret_cast<sockaddr*>(&peer), length, ServicePort());
    errno = saved;
    if (!still) {
        SetBit(g_connected, fd, false);
        return false;
    }
    const Slot& slot = g_destination[fd];
    to.ipv4 = slot.ipv4 != 0;
    std::memcpy(to.address, slot.address, sizeof slot.address);
    to.port = slot.port;
    return true;
}

void ForgetConnection(int fd)
{
    SetBit(g_connected, fd, false);
}

void ConnectDatagram(int fd, const Destination& to, bool serviceRunning, int& result)
{
    const int saved = errno;
    const int family = SocketFamily(fd);
    if (!Tracked(fd) || !serviceRunning || !ReachesService(fd, family)) {
        errno = ECONNREFUSED;
        result = -1;
        return;
    }
    sockaddr_storage service;
    const socklen_t serviceLength = ServiceAddress(family, ServicePort(), service);
    if (real::Connect(fd, reinterpret_cast<sockaddr*>(&service), serviceLength) != 0) {
        errno = ECONNREFUSED;
        result = -1;
        return;
    }
    Slot& slot = g_destination[fd];
    std::memcpy(slot.address, to.address, sizeof slot.address);
    slot.port = to.port;
    slot.ipv4 = to.ipv4 ? 1 : 0;
    SetBit(g_connected, fd, true);
    SetBit(g_mayCarryHeader, fd, true);
    // The service learns where the socket is connected, so that it also
    // carries what the program sends past the module (its own system calls).
    Destination any;
    any.ipv4 = to.ipv4;
    std::uint8_t header[kAddressHeaderRoom];
    const std::size_t size
        = WriteAddressHeader(contract::kProxyV2CommandLocal, contract::kProxyV2Datagram, any, to, header);
    real::Send(fd, header, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    errno = saved;
    result = 0;
}

bool MayCarryHeader(int fd)
{
    if (!TestBit(g_mayCarryHeader, fd))
        return false;
    const int saved = errno;
    const bool datagram = IsDatagramSocket(fd);
    errno = saved;
    if (!datagram) {
        SetBit(g_mayCarryHeader, fd, false);
        SetBit(g_connected, fd, false);
    }
    return datagram;
}

ssize_t ReceiveDiverted(int fd, msghdr& message, int flags)
{
    if (message.msg_iovlen > kMaxPieces || (flags & MSG_ERRQUEUE) != 0)
        return real::RecvMsg(fd, &message, flags);
    // [header][the program's buffers]: an answer of the service puts its
    // header in front of the payload, which lands where the program wants it.
    std::uint8_t head[kReplyHeader];
    iovec pieces[kMaxPieces + 1];
    pieces[0].iov_base = head;
    pieces[0].iov_len = sizeof head;
    for (std::size_t i = 0; i < message.msg_iovlen; ++i)
        pieces[i + 1] = message.msg_iov[i];
    sockaddr_storage from;
    msghdr inner = message;
    inner.msg_name = &from;
    inner.msg_namelen = sizeof from;
    inner.msg_iov = pieces;
    inner.msg_iovlen = message.msg_iovlen + 1;
    const ssize_t got = real::RecvMsg(fd, &inner, flags);
    if (got < 0)
        return -1;

    const std::size_t capacity = Capacity(message.msg_iov, message.msg_iovlen);
    const std::size_t real = static_cast<std::size_t>(got); // with MSG_TRUNC: the datagram's whole length
    const std::size_t copied = (flags & MSG_TRUNC) && real > capacity + kReplyHeader ? capacity + kReplyHeader : real;
    message.msg_controllen = inner.msg_controllen;
    const int kernelFlags = inner.msg_flags & ~MSG_TRUNC;

    contract::ProxyV2Header header;
    const bool fromService = IsServiceAddress(reinterpret_cast<sockaddr*>(&from), inner.msg_namelen, ServicePort());
    if (fromService && copied >= kReplyHeader
        && contract::ParseProxyV2(head, kReplyHeader, header) == contract::WireParse::Done
        && header.size == kReplyHeader && header.hasAddresses && header.transport == contract::kProxyV2Datagram) {
        const std::size_t payload = copied - kReplyHeader;
        const bool truncated = payload > capacity || (inner.msg_flags & MSG_TRUNC) != 0;
        message.msg_flags = kernelFlags | (truncated ? MSG_TRUNC : 0);
        sockaddr_storage sender;
        const socklen_t senderLength = WriteAddress(header.source, from.ss_family, sender);
        GiveAddress(sender, senderLength, message.msg_name, &message.msg_namelen);
        if (flags & MSG_TRUNC)
            return static_cast<ssize_t>(real - kReplyHeader);
        return static_cast<ssize_t>(payload < capacity ? payload : capacity);
    }
    // Not with a header: a datagram the program got directly, or an answer
    // of the service to a socket connected through it, whose sender is
    // where the program connected it.
    const std::size_t kept = copied < capacity ? copied : capacity;
    PutBackInPlace(head, message.msg_iov, message.msg_iovlen, kept);
    const bool truncated = copied > capacity || (inner.msg_flags & MSG_TRUNC) != 0;
    message.msg_flags = kernelFlags | (truncated ? MSG_TRUNC : 0);
    Destination connectedTo;
    sockaddr_storage sender;
    socklen_t senderLength = 0;
    if (fromService && ConnectedThroughModule(fd, connectedTo))
        senderLength = WriteAddress(connectedTo, from.ss_family, sender);
    if (senderLength != 0)
        GiveAddress(sender, senderLength, message.msg_name, &message.msg_namelen);
    else
        GiveAddress(from, inner.msg_namelen, message.msg_name, &message.msg_namelen);
    if (flags & MSG_TRUNC)
        return static_cast<ssize_t>(real);
    return static_cast<ssize_t>(kept);
}

bool PeerOfConnected(int fd, sockaddr* address, socklen_t* length)
{
    Destination to;
    if (!address || !length || !ConnectedThroughModule(fd, to))
        return false;
    const int family = SocketFamily(fd);
    sockaddr_storage peer;
    const socklen_t peerLength = WriteAddress(to, family, peer);
    if (peerLength == 0)
        return false;
    GiveAddress(peer, peerLength, address, length);
    return true;
}

bool NameOfConnected(int fd, sockaddr* address, socklen_t* length)
{
    Destination to;
    if (!address || !length || !ConnectedThroughModule(fd, to))
        return false;
    // Connected to the service, the socket's own address is a loopback
    // one; the program expects the one of its way to the destination. A
    // scratch socket connected there (UDP: no packet leaves) tells it.
    sockaddr_storage own;
    socklen_t ownLength = sizeof own;
    const int family = SocketFamily(fd);
    if (real::GetSockName(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0)
        return false;
    const int saved = errno;
    const int scratch = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (scratch >= 0) {
        sockaddr_storage target;
        const socklen_t targetLength = WriteAddress(to, family, target);
        sockaddr_storage route;
        socklen_t routeLength = sizeof route;
        if (targetLength != 0 && real::Connect(scratch, reinterpret_cast<sockaddr*>(&target), targetLength) == 0
            && real::GetSockName(scratch, reinterpret_cast<sockaddr*>(&route), &routeLength) == 0
            && routeLength == ownLength) {
            // The route's address with the socket's own port.
            if (family == AF_INET)
                reinterpret_cast<sockaddr_in*>(&route)->sin_port = reinterpret_cast<sockaddr_in*>(&own)->sin_port;
            else
                reinterpret_cast<sockaddr_in6*>(&route)->sin6_port = reinterpret_cast<sockaddr_in6*>(&own)->sin6_port;
            own = route;
        }
        close(scratch);
    }
    errno = saved;
    // Without a route the loopback address stays: still the socket's own.
    GiveAddress(own, ownLength, address, length);
    return true;
}

void Forget(int fd)
{
    SetBit(g_connected, fd, false);
    SetBit(g_mayCarryHeader, fd, false);
}

} // namespace twr
