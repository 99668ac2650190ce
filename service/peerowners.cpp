/*
 * Finds the user and socket inode behind a local TCP connection or UDP datagram. Each question
 * goes first to the sock_diag socket opened in the constructor. Only when that socket is closed or
 * AskKernel returns -1 does it search the /proc/net tables instead. Those tables are cached per
 * protocol until NewBatch clears them, and a cached copy is re-read once when the socket is
 * missing from it. A kernel answer of 0 (no such socket) is returned unfound, without reading any
 * table.
 */
#include "peerowners.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <linux/netlink.h>

namespace svc {

PeerOwners::PeerOwners(bool askKernel)
{
    if (!askKernel)
        return;
    // When the socket cannot be opened, diag_ stays closed and every question goes to the tables.
    diag_.Reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    // The kernel answers at once; should it ever not, the loop must not wait.
    const timeval limit { 1, 0 };
    if (diag_.IsOpen())
        setsockopt(diag_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

procfs::SocketOwner PeerOwners::OfStream(const SockAddr& peer, const SockAddr& service)
{
    return Ask(true, peer, service);
}

procfs::SocketOwner PeerOwners::OfDatagram(const SockAddr& peer, const SockAddr& service)
{
    return Ask(false, peer, service);
}

void PeerOwners::NewBatch()
{
    tables_[0].clear();
    tables_[1].clear();
}

procfs::SocketOwner PeerOwners::Ask(bool stream, const SockAddr& peer, const SockAddr& service)
{
    procfs::SocketOwner owner;
    if (diag_.IsOpen() && procfs::AskKernel(diag_.Get(), stream ? IPPROTO_TCP : IPPROTO_UDP, peer, service, owner) >= 0)
        return owner;
    std::string& tables = tables_[stream ? 0 : 1];
    const bool readBefore = !tables.empty();
    // With a cached table, attempt 0 searches it and attempt 1 re-reads and searches again;
    // without one, only attempt 1 runs.
    for (int attempt = readBefore ? 0 : 1; attempt < 2; ++attempt) {
        if (attempt == 1) {
            const std::string base = stream ? "/proc/net/tcp" : "/proc/net/udp";
            tables = procfs::ReadProcFile(base) + "\n" + procfs::ReadProcFile(base + "6");
        }
        // FindInTable's wildcard-port match only applies while out.found is false, so a result
        // left from the stale table must be cleared first.
        owner = procfs::SocketOwner();
        if (procfs::FindInTable(tables, stream, peer, service, owner))
            return owner;
    }
    return owner;
}

} // namespace svc
