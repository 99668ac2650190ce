// Network changes on Linux: an rtnetlink socket joined to the address and
// route groups tells of every change; the current addresses come from
// getifaddrs and the default routes from /proc/net/route and
// /proc/net/ipv6_route (both show the caller's network namespace).
#include "platform/platform.h"

#include "../shared/networkpath.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// Bind joins these four groups: new and deleted IPv4 and IPv6 addresses and routes. No link group
// is joined, so link messages never reach TakeChanges.
constexpr unsigned kGroups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// Address messages count unless they are about a host-scope (loopback)
// address; route messages only when they are about a default route.
bool MessageTellsChange(const nlmsghdr* header)
{
    switch (header->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        // A message too short to hold its ifaddrmsg is ignored rather than read past its end.
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return false;
        const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
        return message->ifa_scope != RT_SCOPE_HOST;
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return false;
        const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
        return message->rtm_dst_len == 0 && message->rtm_type == RTN_UNICAST;
    }
    // The kernel reports lost messages as an overrun; what they said is unknown, so it counts as a
    // change.
    case NLMSG_OVERRUN:
        return true;
    default:
        return false;
    }
}

bool BufferTellsChange(const void* data, std::size_t length)
{
    bool changed = false;
    auto* header = static_cast<const nlmsghdr*>(data);
    auto left = static_cast<unsigned int>(length);
    // Walks every message packed in the datagram; the call sits left of || so each one is examined
    // even after a change was found, and the walk stops once the remaining bytes cannot hold a
    // whole message.
    for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left))
        changed = MessageTellsChange(header) || changed;
    return changed;
}

unsigned long HexNumber(const std::string& text)
{
    // The /proc files write numbers as bare hexadecimal, such as "0003" for the flags 3; text with
    // no leading hex digit yields 0.
    return std::strtoul(text.c_str(), nullptr, 16);
}

bool RouteIsUsable(unsigned long flags)
{
    // Flags 0003 (up and gateway) pass; a route without RTF_UP, or one marked as reject, does not.
    return (flags & RTF_UP) != 0 && (flags & RTF_REJECT) == 0;
}

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ..." per line,
// after one line of titles; the numbers are hexadecimal.
void ReadIpv4DefaultRoutes(std::vector<std::string>& routes)
{
    std::ifstream file("/proc/net/route");
    std::string line;
    // Drops the title line.
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string device, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> device >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        if (HexNumber(destination) == 0 && HexNumber(mask) == 0 && RouteIsUsable(HexNumber(flags)))
            routes.push_back("r4 " + device + " " + gateway);
    }
}

// "destination prefix source prefix next-hop metric refcount use flags
// device" per line, no titles.
void ReadIpv6DefaultRoutes(std::vector<std::string>& routes)
{
    std::ifstream file("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags, device;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refCount >> use >> flags
                >> device))
            continue;
        // The second field is the destination prefix length in hex, so 0 means ::/0; the source
        // prefix is not checked.
        if (HexNumber(prefix) == 0 && RouteIsUsable(HexNumber(flags)))
            routes.push_back("r6 " + device + " " + nextHop);
    }
}

bool IsLinkLocal(const in6_addr& address)
{
    // fe80::/10: the first byte is 0xfe and the top two bits of the second byte are 10.
    return address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
}

void ReadAddresses(std::vector<std::string>& addresses)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address, on interfaces that are down, or on loopback are left out.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        } else if (family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IsLinkLocal(address->sin6_addr))
                continue;
            inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        // Each entry reads "a <interface> <address text>", with "?" when the interface has no
        // name.
        addresses.push_back(std::string("a ") + (entry->ifa_name ? entry->ifa_name : "?") + " " + text);
    }
    freeifaddrs(list);
}

} // namespace

struct NetworkChangeWatcher::Impl {
    int fd = -1;
    int lastError = 0;
};

NetworkChangeWatcher::NetworkChangeWatcher()
    : impl_(new Impl)
{
}

NetworkChangeWatcher::~NetworkChangeWatcher()
{
    Stop();
}

bool NetworkChangeWatcher::Start()
{
    if (impl_->fd >= 0)
        return true;
    // Non-blocking, so TakeChanges can drain everything queued and return once the socket is
    // empty.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        impl_->lastError = errno;
        return false;
    }
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    // nl_pid stays 0, so the kernel assigns the port id.
    address.nl_groups = kGroups;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        impl_->lastError = errno;
        close(fd);
        return false;
    }
    impl_->fd = fd;
    impl_->lastError = 0;
    return true;
}

void NetworkChangeWatcher::Stop()
{
    if (impl_->fd >= 0) {
        close(impl_->fd);
        impl_->fd = -1;
    }
}

bool NetworkChangeWatcher::IsWatching() const
{
    return impl_->fd >= 0;
}

int NetworkChangeWatcher::LastError() const
{
    return impl_->lastError;
}

int NetworkChangeWatcher::Descriptor() const
{
    return impl_->fd;
}

void* NetworkChangeWatcher::EventHandle() const
{
    // Always null here; readiness shows on the socket returned by Descriptor.
    return nullptr;
}

bool NetworkChangeWatcher::TakeChanges()
{
    if (impl_->fd < 0)
        return false;
    bool changed = false;
    // Aligned for nlmsghdr so the cast in BufferTellsChange is valid; a datagram longer than 16384
    // bytes arrives cut off and sets MSG_TRUNC.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        sockaddr_nl sender {};
        iovec part { buffer, sizeof buffer };
        msghdr message {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // Reads one datagram per pass until the queue is empty.
        const ssize_t got = recvmsg(impl_->fd, &message, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The kernel dropped notifications for want of room: something
            // changed, and what is now has to be read afresh anyway.
            if (errno == ENOBUFS)
                changed = true;
            // Running dry or overflowing ends the drain without recording an error.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
                break;
            // Any other failure is kept for LastError, and what was gathered so far is still
            // returned.
            impl_->lastError = errno;
            break;
        }
        if (got == 0)
            break;
        // Only the kernel speaks for the network; other processes may send
        // to our port too.
        if (message.msg_namelen < sizeof sender || sender.nl_pid != 0)
            continue;
        // A notification cut short still tells that something changed.
        if (message.msg_flags & MSG_TRUNC)
            changed = true;
        else
            changed = BufferTellsChange(buffer, static_cast<std::size_t>(got)) || changed;
    }
    // True when any datagram read in this drain told of a change; a later call sees only what
    // arrived after.
    return changed;
}

NetworkPath CurrentNetworkPath()
{
    std::vector<std::string> addresses;
    std::vector<std::string> routes;
    // Reads addresses first, then IPv4 and IPv6 default routes into one list, and hands both to
    // NetworkPathOf; a file or call that fails simply adds nothing.
    ReadAddresses(addresses);
    ReadIpv4DefaultRoutes(routes);
    ReadIpv6DefaultRoutes(routes);

    return NetworkPathOf(std::move(addresses), std::move(routes));
}

} // namespace platform
