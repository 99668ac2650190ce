// Diverting a stream socket: the program's own socket is connected to the
// service, which then reads a header naming where the program wanted to go.
// Plus the few blocking steps, each bounded in time, that the module uses to
// talk to the service.
#pragma once

#include "address.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

namespace twr {

// The service must answer within this time, else the program's call is refused.
constexpr int kServiceTimeoutMs = 1000;

enum class DivertResult {
    Diverted, // connected to the service, the header sent
    PassThrough, // the socket is connected or connecting already: the program's call runs as it is
    Refused, // the service did not take the connection: ECONNREFUSED for the program
};

// Connects `fd` (a stream socket of `family`) to the service at `port` and
// sends the header naming `target`. The socket's flags are as before
// afterwards; a refused socket is disconnected again.
DivertResult DivertStream(int fd, int family, const Destination& target, std::uint16_t port);

// Connects the non-blocking `fd` within the time left before `deadlineMs`.
// False with errno set otherwise (EALREADY, EISCONN: it was busy already).
bool ConnectBy(int fd, const sockaddr* address, socklen_t length, std::uint64_t deadlineMs);
// Writes all of `data` to the non-blocking `fd` before the deadline.
bool SendAllBy(int fd, const void* data, std::size_t size, std::uint64_t deadlineMs);
// Reads exactly `size` bytes before the deadline; false on end, error or time out.
bool ReceiveBy(int fd, void* data, std::size_t size, std::uint64_t deadlineMs);

// Milliseconds of a monotonic clock.
std::uint64_t NowMs();

} // namespace twr
