/*
 * Relays UDP between local clients and either the targets themselves or a proxy's UDP relay.
 * Clients send to one loopback IPv4 socket opened by Bind. OnClientDatagram passes module-diverted
 * datagrams to the module handler and matches the rest to an association by sender; Forward then
 * sends them out on that association's own socket, looking up target names asynchronously when
 * needed. Answers arrive in OnOutbound and return through the loopback socket with a SOCKS5
 * header, the module's reply header or no header.
 */
#include "udprelay.h"

#include "moduleudp.h"
#include "proxyheader.h"
#include "service.h"
#include "socks5.h"
#include "svclog.h"
#include "traffic.h"
#include "workers.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svc {
namespace {

constexpr std::size_t kMaxDatagram = 65535;
// Datagrams held per association while their target's name is looked up.
constexpr std::size_t kMaxWaiting = 16;
// This caps the per-association name cache; reaching the cap clears the whole cache (see
// OnResolved).
constexpr std::size_t kMaxResolvedNames = 256;
// Datagrams handled per wake-up, so one busy socket cannot starve the rest.
constexpr int kBurst = 64;

// IPv4 addresses as IPv4-mapped IPv6 for a dual-stack socket.
SockAddr ForSocket(const SockAddr& target, int socketFamily)
{
    if (socketFamily != AF_INET6 || target.Family() != AF_INET)
        return target;
    std::uint8_t bytes[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
    std::memcpy(bytes + 12, &reinterpret_cast<const sockaddr_in*>(&target.storage)->sin_addr, 4);
    return SockAddr::IPv6(bytes, target.Port());
}

bool SameHost(const SockAddr& a, const SockAddr& b)
{
    SockAddr x = a.Unmapped();
    SockAddr y = b.Unmapped();
    y.SetPort(x.Port());
    return x == y;
}

int OpenUdpSocket(int family)
{
    const int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && family == AF_INET6) {
        const int off = 0;
        // The socket is dual-stack, so it also reaches IPv4 targets through mapped addresses. The
        // setsockopt result is not checked.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    return fd;
}

} // namespace

void UdpRelay::Association::OnEvents(std::uint32_t)
{
    // Create registers each association's socket with the association itself as handler, so the
    // socket's readiness arrives here.
    relay->OnOutbound(*this);
}

UdpRelay::UdpRelay(Service& service)
    : service_(service)
{
}

UdpRelay::~UdpRelay()
{
    // Each association goes through Remove, so its socket leaves the loop and its open UDP count
    // is taken back. Remove erases the entry, which ends the loop.
    while (!associations_.empty())
        Remove(associations_.begin()->first);
    if (fd_.IsOpen())
        service_.Loop().Remove(fd_.Get());
}

int UdpRelay::Bind(std::uint16_t port)
{
    // Returns 0 or the errno of the step that failed. On failure fd_ is closed again and port_
    // keeps its old value.
    fd_.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.IsOpen())
        return errno;
    const SockAddr address = SockAddr::Loopback4(port);
    if (bind(fd_.Get(), address.Raw(), address.length) != 0) {
        const int error = errno;
        fd_.Reset();
        return error;
    }
    if (!service_.Loop().Add(fd_.Get(), EPOLLIN, this)) {
        const int error = errno;
        fd_.Reset();
        return error;
    }
    port_ = port;
    return 0;
}

std::uint64_t UdpRelay::Create(std::uint64_t sessionId, const SockAddr& expectedClient, const SockAddr& proxyRelay,
    ProgramTraffic* counted, bool namesToProxy)
{
    auto a = std::make_unique<Association>();
    a->relay = this;
    a->id = nextId_++;
    a->sessionId = sessionId;
    a->expected = expectedClient;
    a->proxyRelay = proxyRelay;
    a->counted = counted;
    a->namesToProxy = namesToProxy;
    // With a proxy, the socket uses the relay's address family. Otherwise it is a dual-stack IPv6
    // socket, or IPv4 when IPv6 cannot be opened.
    if (proxyRelay.IsSet()) {
        a->fd.Reset(OpenUdpSocket(proxyRelay.Family()));
    } else {
        a->fd.Reset(OpenUdpSocket(AF_INET6));
        if (!a->fd.IsOpen())
            a->fd.Reset(OpenUdpSocket(AF_INET));
    }
    // Returning 0 reports failure; the association is discarded before it is ever counted.
    if (!a->fd.IsOpen() || !service_.Loop().Add(a->fd.Get(), EPOLLIN, a.get()))
        return 0;
    if (counted)
        service_.Stats().OpenUdp(counted, +1);
    const std::uint64_t id = a->id;
    associations_.emplace(id, std::move(a));
    return id;
}

std::uint64_t UdpRelay::CreateForModule(
    const SockAddr& client, const SockAddr& proxyRelay, ProgramTraffic* counted, bool namesToProxy)
{
    const std::uint64_t id = Create(0, client, proxyRelay, counted, namesToProxy);
    if (id != 0) {
        Association& a = *associations_.at(id);
        // The client is set here, so FindByClient never binds this association to another sender.
        a.client = client;
        a.forModule = true;
    }
    return id;
}

void UdpRelay::SetBareAnswers(std::uint64_t id)
{
    const auto it = associations_.find(id);
    // Answers are then sent without any header (see SendToClient). An unknown id is ignored.
    if (it != associations_.end())
        it->second->bareAnswers = true;
}

void UdpRelay::ForwardForModule(std::uint64_t id, const Target& target, const std::string& payload)
{
    const auto it = associations_.find(id);
    if (it == associations_.end())
        return;
    // In the form a SOCKS5 client would have sent it.
    const std::string datagram = socks5::BuildUdpHeader(target) + payload;
    Forward(*it->second, reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size());
}

void UdpRelay::Remove(std::uint64_t id)
{
    const auto it = associations_.find(id);
    if (it == associations_.end())
        return;
    Association& a = *it->second;
    // The socket is taken off the loop before the erase, which destroys the association together
    // with its socket.
    service_.Loop().Remove(a.fd.Get());
    if (a.counted)
        service_.Stats().OpenUdp(a.counted, -1);
    associations_.erase(it);
}

UdpRelay::Association* UdpRelay::FindByClient(const SockAddr& from)
{
    for (auto& entry : associations_) {
        if (!entry.second->forModule && entry.second->client.IsSet() && entry.second->client == from)
            return entry.second.get();
    }
    // After the exact-match pass, only loopback senders may claim an association that has no
    // client yet.
    if (!from.IsLoopback())
        return nullptr;
    for (auto& entry : associations_) {
        Association& a = *entry.second;
        if (a.client.IsSet())
            continue;
        const bool named = a.expected.IsSet() && a.expected.Port() != 0;
        if (named && (a.expected.Port() != from.Port() || (!a.expected.IsUnspecified() && !SameHost(a.expected, from))))
            continue;
        // The first datagram ties the association to its sender: it must
        // come from this service's user, not from whoever is quickest.
        if (!service_.IsOwnUser(service_.Owners().OfDatagram(from, PublicAddress()), from, "datagram"))
            return nullptr;
        // This is reached only when the owner check passed. A failed check returns nullptr without
        // trying any further candidate.
        a.client = from;
        return &a;
    }
    return nullptr;
}

void UdpRelay::OnEvents(std::uint32_t)
{
    // One static buffer serves every call. Datagrams that must outlive the call, such as those
    // waiting for a name lookup, are copied into strings.
    static std::uint8_t buffer[kMaxDatagram];
    for (int i = 0; i < kBurst; ++i) {
        sockaddr_storage storage {};
        socklen_t length = sizeof storage;
        const ssize_t n = recvfrom(fd_.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&storage), &length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Passing conditions: an ICMP error of an earlier send, memory pressure.
            if (errno == EINTR || errno == ECONNREFUSED || errno == ENOBUFS || errno == ENOMEM || errno == EHOSTUNREACH
                || errno == ENETUNREACH)
                continue;
            // Any other read error is reported to the service as fatal.
            service_.Fatal(contract::ServiceError::UdpRead, std::string("UDP read failed: ") + std::strerror(errno));
            return;
        }
        OnClientDatagram(
            buffer, static_cast<std::size_t>(n), SockAddr::From(reinterpret_cast<sockaddr*>(&storage), length));
    }
}

void UdpRelay::OnClientDatagram(const std::uint8_t* data, std::size_t size, const SockAddr& from)
{
    // A SOCKS5 datagram starts with two zero bytes, one the module diverted
    // with its header: the first byte tells them apart.
    if (proxyheader::StartsLikeHeader(data, size)) {
        service_.ModuleDatagrams().OnDatagram(data, size, from);
        return;
    }
    // A socket the module connected to the service may send without a header.
    if (service_.ModuleDatagrams().OnBareDatagram(data, size, from))
        return;
    // A sender that no association accepts is dropped silently.
    Association* a = FindByClient(from);
    if (!a)
        return; // not from a client of ours
    Forward(*a, data, size);
}

void UdpRelay::Forward(Association& a, const std::uint8_t* data, std::size_t size)
{
    std::size_t headerLength = 0;
    Target target;
    std::uint8_t fragment = 0;
    if (socks5::ParseUdpHeader(data, size, headerLength, target, fragment) != socks5::Parse::Done || fragment != 0)
        return; // fragments are not reassembled: dropped, as RFC 1928 allows
    const std::size_t payloadSize = size - headerLength;
    const bool toProxy = a.proxyRelay.IsSet();

    // Names are looked up here unless the datagram goes to a proxy that is meant to receive names
    // itself.
    if (target.kind == Target::Kind::Name && !(toProxy && a.namesToProxy)) {
        const auto known = a.resolved.find(target.name);
        if (known != a.resolved.end()) {
            // A cached address takes this datagram's port, so one lookup serves every port of a
            // name.
            SockAddr address = known->second;
            address.SetPort(target.port);
            if (toProxy) {
                Target resolved;
                resolved.address = address;
                resolved.port = target.port;
                // Before the datagram goes to the proxy, the name in its header is replaced by the
                // looked-up address.
                SendToProxy(a,
                    socks5::BuildUdpHeader(resolved)
                        + std::string(reinterpret_cast<const char*>(data + headerLength), payloadSize),
                    payloadSize);
            } else {
                SendDirect(a, address, data + headerLength, payloadSize);
            }
            return;
        }
        // At most 16 datagrams wait per association, across all names; any further ones are
        // dropped.
        if (a.waitingCount >= kMaxWaiting)
            return;
        const bool first = a.waiting.find(target.name) == a.waiting.end();
        // The whole datagram, header included, is queued so that OnResolved can pass it through
        // Forward again, where the name is then found in the cache.
        a.waiting[target.name].emplace_back(reinterpret_cast<const char*>(data), size);
        ++a.waitingCount;
        // Only the first datagram for a name starts a lookup. The callback carries the id rather
        // than a pointer, so an association removed in the meantime is simply not found.
        if (first) {
            Service* service = &service_;
            const std::uint64_t id = a.id;
            const std::string name = target.name;
            service_.Names().Resolve(name, 0, false,
                [service, id, name](std::vector<SockAddr> found, int) { service->Udp().OnResolved(id, name, found); });
        }
        return;
    }
    // Datagrams that carry an address, or names the proxy resolves itself, go to the proxy
    // unchanged; going direct, only the payload is sent.
    if (toProxy)
        SendToProxy(a, std::string(reinterpret_cast<const char*>(data), size), payloadSize);
    else
        SendDirect(a, target.address, data + headerLength, payloadSize);
}

void UdpRelay::OnResolved(std::uint64_t id, const std::string& name, const std::vector<SockAddr>& found)
{
    const auto it = associations_.find(id);
    if (it == associations_.end())
        return;
    Association& a = *it->second;
    const auto waiting = a.waiting.find(name);
    if (waiting == a.waiting.end())
        return;
    // The queue is taken out before forwarding, so Forward finds the name cached and cannot queue
    // these datagrams again.
    std::vector<std::string> datagrams = std::move(waiting->second);
    a.waiting.erase(waiting);
    a.waitingCount -= datagrams.size();
    if (found.empty())
        return; // unknown name: the datagrams are dropped, as a network would
    // Reaching the cap empties the whole cache, not a single entry. Only the first address found
    // is kept.
    if (a.resolved.size() >= kMaxResolvedNames)
        a.resolved.clear();
    a.resolved[name] = found.front();
    for (const std::string& d : datagrams)
        Forward(a, reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
}

void UdpRelay::SendDirect(Association& a, const SockAddr& target, const std::uint8_t* payload, std::size_t size)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    // The socket's family is read on every send to decide whether IPv4 targets need mapping. Send
    // errors are ignored, and direct traffic is not counted.
    getsockname(a.fd.Get(), reinterpret_cast<sockaddr*>(&storage), &length);
    const SockAddr to = ForSocket(target, storage.ss_family);
    sendto(a.fd.Get(), payload, size, MSG_NOSIGNAL, to.Raw(), to.length);
}

void UdpRelay::SendToProxy(Association& a, const std::string& datagram, std::size_t payloadSize)
{
    const ssize_t n
        = sendto(a.fd.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, a.proxyRelay.Raw(), a.proxyRelay.length);
    // Only the payload is counted, as bytes sent, and only when sendto accepted the datagram.
    if (n > 0 && a.counted)
        service_.Stats().AddUdp(a.counted, 0, payloadSize);
}

void UdpRelay::OnOutbound(Association& a)
{
    static std::uint8_t buffer[kMaxDatagram];
    for (int i = 0; i < kBurst; ++i) {
        sockaddr_storage storage {};
        socklen_t length = sizeof storage;
        const ssize_t n
            = recvfrom(a.fd.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&storage), &length);
        if (n < 0) {
            // ECONNREFUSED reports a refused earlier send, and reading goes on. Any other error,
            // EAGAIN included, ends the burst.
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            return;
        }
        // Answers that arrive before the client is known are read and dropped.
        if (!a.client.IsSet())
            continue;
        const SockAddr from = SockAddr::From(reinterpret_cast<sockaddr*>(&storage), length).Unmapped();
        // SameHost ignores ports, so an answer from any port of the proxy's host is accepted.
        if (a.proxyRelay.IsSet()) {
            // Only the proxy's relay may answer; its datagrams carry the header already.
            if (!SameHost(from, a.proxyRelay))
                continue;
            std::size_t headerLength = 0;
            Target source;
            std::uint8_t fragment = 0;
            if (socks5::ParseUdpHeader(buffer, static_cast<std::size_t>(n), headerLength, source, fragment)
                    != socks5::Parse::Done
                || fragment != 0)
                continue;
            // A SOCKS5 client gets the proxy's datagram unchanged. For the module, the payload is
            // rewrapped in the module's reply header.
            const bool sent = a.forModule
                ? SendToClient(a, source, buffer + headerLength, static_cast<std::size_t>(n) - headerLength)
                : sendto(fd_.Get(), buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL, a.client.Raw(), a.client.length)
                    > 0;
            // Received payload is counted only when the send to the client succeeded; direct
            // answers below are never counted.
            if (sent && a.counted)
                service_.Stats().AddUdp(a.counted, static_cast<std::size_t>(n) - headerLength, 0);
            continue;
        }
        Target source;
        source.address = from;
        source.port = from.Port();
        SendToClient(a, source, buffer, static_cast<std::size_t>(n));
    }
}

bool UdpRelay::SendToClient(Association& a, const Target& source, const std::uint8_t* payload, std::size_t size)
{
    std::string datagram;
    // The three forms are: no header for sockets the module connected, the module's reply header,
    // or a SOCKS5 header. A source given as a name cannot go to the module and is dropped.
    if (a.bareAnswers) {
        // Connected: the sender goes without saying.
    } else if (a.forModule) {
        // The module hands the program the sender's address: it must be one.
        if (source.kind != Target::Kind::Address)
            return false;
        SockAddr sender = source.address;
        sender.SetPort(source.port);
        datagram = proxyheader::DatagramReplyHeader(sender);
    } else {
        datagram = socks5::BuildUdpHeader(source);
    }
    datagram.append(reinterpret_cast<const char*>(payload), size);
    return sendto(fd_.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, a.client.Raw(), a.client.length) > 0;
}

} // namespace svc
