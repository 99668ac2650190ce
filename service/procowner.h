// Which program owns a local TCP connection: the socket's inode (asked of
// the kernel's sock_diag netlink interface, or, where that is not allowed,
// found in /proc/net/tcp and tcp6), the process whose /proc/<pid>/fd holds
// "socket:[inode]", the base name of its executable (else its comm).
#pragma once

#include "netaddr.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace svc::procfs {

struct SocketEntry {
    SockAddr local;
    SockAddr remote;
    unsigned long inode = 0;
};

// One data line of /proc/net/tcp or /proc/net/tcp6. IPv4-mapped IPv6
// addresses come back as IPv4.
bool ParseSocketLine(const std::string& line, SocketEntry& out);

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
