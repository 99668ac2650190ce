// Which program owns a local connection: the socket's user and inode (asked
// of the kernel's sock_diag netlink interface, or, where that is not
// allowed, found in the /proc/net tables), the process whose /proc/<pid>/fd
// holds "socket:[inode]", the base name of its executable (else its comm).
#pragma once

#include "netaddr.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// "/usr/bin/curl" -> "curl"; a trailing " (deleted)" is dropped.
std::string BaseName(const std::string& path);

// A whole /proc file (their size is not known beforehand); "" when unreadable.
std::string ReadProcFile(const std::string& path);

// Which process holds a socket, by its inode (as the kernel told it at
// accept time): the processes that held sockets lately are looked at first,
// then the socket's user's processes; in each, the numbers next to its last
// match, then its descriptors newest first, stopping at the match. Sockets
// met on the way are remembered.
class OwnerFinder {
public:
    // For each of `sockets`, the name of the program holding it, or "".
    std::vector<std::string> Find(const std::vector<SocketOwner>& sockets);

private:
    // Looks for the `wanted` inodes among `pid`'s descriptors, moving the
    // ones found to `found`; true once none is left wanted.
    bool Scan(int pid, std::unordered_set<unsigned long>& wanted, std::map<unsigned long, int>& found);
    void Remember(unsigned long inode, int pid);
    std::string ProgramName(int pid) const;
    // Processes that owned a connection lately are looked at first: one
    // program usually opens many connections.
    std::deque<int> recentPids_;
    std::unordered_map<unsigned long, int> socketOwners_;
    std::unordered_map<int, int> lastMatch_; // pid -> descriptor number of its last match
};

} // namespace svc::procfs
