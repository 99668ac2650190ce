// Which program owns a local TCP connection: the socket's inode (asked of
// the kernel's sock_diag netlink interface, or, where that is not allowed,
// found in /proc/net/tcp and tcp6), the process whose /proc/<pid>/fd holds
// "socket:[inode]", the base name of its executable (else its comm).
#pragma once

#include "netaddr.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace svc::procfs {

struct SocketEntry {
    SockAddr local;
    SockAddr remote;
    std::uint32_t uid = 0;
    unsigned long inode = 0;
};

// One data line of /proc/net/tcp, tcp6, udp or udp6. IPv4-mapped IPv6
// addresses come back as IPv4.
bool ParseSocketLine(const std::string& line, SocketEntry& out);

// What the kernel keeps of a local socket: the user who opened it and its
// inode (0 once no process holds it any more).
struct SocketOwner {
    bool found = false;
    std::uint32_t uid = 0;
    unsigned long inode = 0;
};

// Asks sock_diag (`diag`, a NETLINK_SOCK_DIAG socket) for the socket at
// `local` that talks to `remote`; `protocol` is IPPROTO_TCP (exact ends) or
// IPPROTO_UDP (`remote` the address it sent to). Returns 1 found, 0 no such
// socket, -1 the kernel cannot be asked.
int AskKernel(int diag, int protocol, const SockAddr& local, const SockAddr& remote, SocketOwner& out);

// The same from the text of /proc/net tables: for TCP the line with both
// ends, for UDP the socket bound to `local` (else to its port on every address).
bool FindInTable(
    const std::string& table, bool stream, const SockAddr& local, const SockAddr& remote, SocketOwner& out);

// The sockets of a table's text whose remote end is `remote`: their local
// end (as SockAddr::ToString) to their inode.
std::map<std::string, unsigned long> SocketsTo(const std::string& table, const SockAddr& remote);

// "/usr/bin/curl" -> "curl"; a trailing " (deleted)" is dropped.
std::string BaseName(const std::string& path);

// A whole /proc file (their size is not known beforehand); "" when unreadable.
std::string ReadProcFile(const std::string& path);

class OwnerFinder {
public:
    // `askKernel` false: always read the /proc tables (what happens where
    // sock_diag is not allowed).
    explicit OwnerFinder(bool askKernel = true)
        : askKernel_(askKernel)
    {
    }
    // For each of `peers` (the programs' ends of connections to `service`),
    // the program's name or "".
    std::vector<std::string> Find(const std::vector<SockAddr>& peers, const SockAddr& service);

private:
    std::string ProgramName(int pid) const;
    // Processes that owned a connection lately are looked at first: one
    // program usually opens many connections.
    std::deque<int> recentPids_;
    bool askKernel_;
};

} // namespace svc::procfs
