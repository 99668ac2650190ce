// Who is at the other end of a local connection or datagram: the user and
// socket inode the kernel keeps for it. Asked on the event loop's thread,
// since sock_diag answers in microseconds; where it is not allowed, the
// /proc/net tables are read instead, at most once per batch of questions
// unless a socket is missing from them.
#pragma once

#include "netaddr.h"
#include "procowner.h"
#include "uniquefd.h"

#include <string>

namespace svc {

class PeerOwners {
public:
    // `askKernel` false: read the tables only (where sock_diag is refused).
    explicit PeerOwners(bool askKernel = true);

    // The program's end `peer` of a TCP connection accepted at `service`.
    procfs::SocketOwner OfStream(const SockAddr& peer, const SockAddr& service);
    // The UDP socket at `peer` that sent a datagram to `service`.
    procfs::SocketOwner OfDatagram(const SockAddr& peer, const SockAddr& service);
    // Tables read until now may be out of date.
    void NewBatch();

private:
    procfs::SocketOwner Ask(bool stream, const SockAddr& peer, const SockAddr& service);

    UniqueFd diag_;
    std::string tables_[2]; // TCP, UDP; empty until read in this batch
};

} // namespace svc
