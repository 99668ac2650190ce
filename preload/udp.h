// Datagrams of selected programs. A diverted datagram goes from the
// program's own socket to the service's UDP port with a header naming its
// destination in front; the answers come back to the same socket with a
// header naming their sender, which the module takes off again, so the
// program reads the payload and the real sender as if no relay were there.
//
// The module keeps no descriptor and starts no thread; it remembers, per
// descriptor number, only that a socket has had datagrams diverted (its
// answers then carry the header) and, for a UDP socket it connected to the
// service, where the program wanted it connected. A descriptor closed and
// reused is told apart by asking the socket before anything is done.
#pragma once

#include "address.h"
#include "state.h"

#include <sys/socket.h>
#include <sys/types.h>

namespace twr {

enum class DatagramPlan { Untouched, Divert, Refuse };

// Does the block want datagrams to `to` diverted? UDP through a proxy that
// relays datagrams, a DNS query while DNS redirection is on (whatever the
// UDP switch says), and always an address that stands for a name.
bool DatagramWanted(const Destination& to, const RedirectState& state);

// What one call of the program has learnt: the block, the socket's type
// and the service's lock, each asked at most once however many datagrams
// the call sends (-1: not asked yet).
struct DatagramFacts {
    int blockRead = -1; // 1: read into `state`
    RedirectState state;
    int datagramSocket = -1;
    int serviceRunning = -1;
};

// What to do with a datagram of `fd` to `to`: divert it, refuse it (the
// program is selected but the service is not there), or leave it alone.
DatagramPlan PlanDatagram(int fd, const Destination& to, DatagramFacts& facts);

// Sends the program's message to the service with the header for `to`;
// returns the payload bytes sent, or -1 with errno.
ssize_t SendDiverted(int fd, const Destination& to, const msghdr& message, int flags);

// A socket the module connected to the service for the program, and where
// the program connected it.
bool ConnectedThroughModule(int fd, Destination& to);
// connect() of a UDP socket to `to`, which the block wants diverted:
// connects it to the service instead (or refuses it when the service is not
// running). `result` and errno as connect() leaves them.
void ConnectDatagram(int fd, const Destination& to, bool serviceRunning, int& result);
// A new connect() of `fd` replaces what the module kept of an earlier one.
void ForgetConnection(int fd);

// The socket has had datagrams diverted: its answers carry the header.
bool MayCarryHeader(int fd);
// Receives one datagram for the program, the header taken off and the
// sender put in its place. Only for sockets MayCarryHeader says yes to.
ssize_t ReceiveDiverted(int fd, msghdr& message, int flags);

// getsockname/getpeername of a socket connected through the module: what
// the program expects. False: the program's own call answers.
bool PeerOfConnected(int fd, sockaddr* address, socklen_t* length);
bool NameOfConnected(int fd, sockaddr* address, socklen_t* length);

// A stream socket diverted on a descriptor number that held a UDP socket
// before: nothing of that one is kept.
void Forget(int fd);

} // namespace twr
