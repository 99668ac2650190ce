#include "procowner.h"

#include "uniquefd.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svc::procfs {
namespace {

constexpr std::size_t kRecentPids = 32;
// Socket inodes remembered with the process that held them.
constexpr std::size_t kRememberedSockets = 65536;
// Descriptor numbers tried on either side of a process's last match.
constexpr int kNearbyDescriptors = 8;

bool ParseHex(const std::string& text, std::size_t begin, std::size_t count, std::uint32_t& value)
{
    if (begin + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = begin; i < begin + count; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits ":" port (IPv6). The kernel prints
// each 32-bit word of the address as a number in host order.
bool ParseHexAddress(const std::string& text, SockAddr& out)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::uint32_t port = 0;
    if (!ParseHex(text, colon + 1, text.size() - colon - 1, port) || text.size() - colon - 1 != 4)
        return false;
    if (colon == 8) {
        std::uint32_t word;
        if (!ParseHex(text, 0, 8, word))
            return false;
        std::uint8_t bytes[4];
        std::memcpy(bytes, &word, 4);
        out = SockAddr::IPv4(bytes, static_cast<std::uint16_t>(port));
        return true;
    }
    if (colon == 32) {
        std::uint8_t bytes[16];
        for (int i = 0; i < 4; ++i) {
            std::uint32_t word;
            if (!ParseHex(text, static_cast<std::size_t>(i) * 8, 8, word))
                return false;
            std::memcpy(bytes + i * 4, &word, 4);
        }
        out = SockAddr::IPv6(bytes, static_cast<std::uint16_t>(port)).Unmapped();
        return true;
    }
    return false;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool IsNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// Socket inode of one fd link, 0 for anything else.
unsigned long SocketInode(const char* link)
{
    if (std::strncmp(link, "socket:[", 8) != 0)
        return 0;
    return std::strtoul(link + 8, nullptr, 10);
}

// The descriptor numbers of process `pid`, highest first: a program's newest
// socket usually has its highest number, so the look-up stops early.
std::vector<int> DescriptorsNewestFirst(DIR* dir)
{
    std::vector<int> numbers;
    while (dirent* entry = readdir(dir)) {
        if (IsNumber(entry->d_name))
            numbers.push_back(std::atoi(entry->d_name));
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    return numbers;
}

// Calls `visit` with each socket line of a /proc/net table's text until it returns false.
template <typename Visit> void ForEachSocket(const std::string& table, Visit visit)
{
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        SocketEntry entry;
        if (ParseSocketLine(table.substr(start, end - start), entry) && !visit(entry))
            return;
        start = end + 1;
    }
}

void CopyAddress(const SockAddr& address, std::uint32_t* out)
{
    if (address.Family() == AF_INET)
        std::memcpy(out, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, 4);
    else
        std::memcpy(out, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, 16);
}

} // namespace

// sock_diag costs microseconds where reading /proc/net/tcp costs tens of
// milliseconds once thousands of sockets linger in TIME_WAIT.
int AskKernel(int diag, int protocol, const SockAddr& local, const SockAddr& remote, SocketOwner& out)
{
    if (local.Family() != remote.Family() || (local.Family() != AF_INET && local.Family() != AF_INET6))
        return 0;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<std::uint8_t>(local.Family());
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    message.request.idiag_states = ~0u;
    inet_diag_sockid& id = message.request.id;
    // The kernel looks a UDP socket up as it would for an arriving
    // datagram: from `remote` to `local`, the ends the other way round.
    const bool swapped = protocol == IPPROTO_UDP;
    const SockAddr& source = swapped ? remote : local;
    const SockAddr& destination = swapped ? local : remote;
    id.idiag_sport = htons(source.Port());
    id.idiag_dport = htons(destination.Port());
    CopyAddress(source, id.idiag_src);
    CopyAddress(destination, id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (send(diag, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
        return -1;
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = recv(diag, answer, sizeof answer, 0);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr)))
        return -1;
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(reply, static_cast<unsigned>(n)))
        return -1;
    if (reply->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
        return error->error == -ENOENT ? 0 : -1;
    }
    if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return -1;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
    // A UDP look-up may land on a socket bound to the wildcard address:
    // it must at least be on the port asked for.
    if (found->id.idiag_sport != htons(local.Port()))
        return 0;
    out.found = true;
    out.uid = found->idiag_uid;
    out.inode = found->idiag_inode;
    return 1;
}

bool FindInTable(const std::string& table, bool stream, const SockAddr& local, const SockAddr& remote, SocketOwner& out)
{
    bool exact = false;
    ForEachSocket(table, [&](const SocketEntry& entry) {
        exact = entry.local == local && (!stream || entry.remote == remote);
        // An unconnected UDP socket bound to every address of its port.
        const bool onPort = !stream && !out.found && entry.local.IsUnspecified() && entry.local.Port() == local.Port();
        if (exact || onPort) {
            out.found = true;
            out.uid = entry.uid;
            out.inode = entry.inode;
        }
        return !exact;
    });
    return out.found;
}

bool ParseSocketLine(const std::string& line, SocketEntry& out)
{
    // "sl local rem st tx:rx tr:when retr uid timeout inode ..."
    const std::vector<std::string> w = Words(line);
    if (w.size() < 10 || w[0].empty() || w[0].back() != ':')
        return false;
    if (!ParseHexAddress(w[1], out.local) || !ParseHexAddress(w[2], out.remote))
        return false;
    if (!IsNumber(w[7].c_str()) || !IsNumber(w[9].c_str()))
        return false;
    out.uid = static_cast<std::uint32_t>(std::strtoul(w[7].c_str(), nullptr, 10));
    out.inode = std::strtoul(w[9].c_str(), nullptr, 10);
    return true;
}

std::string BaseName(const std::string& path)
{
    std::string name = path;
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
        name.erase(name.size() - deleted.size());
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    return name;
}

std::string ReadProcFile(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return std::string();
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(fd.Get(), chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

std::string OwnerFinder::ProgramName(int pid) const
{
    const std::string base = "/proc/" + std::to_string(pid);
    char path[4096];
    const ssize_t n = readlink((base + "/exe").c_str(), path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        const std::string name = BaseName(path);
        if (!name.empty())
            return name;
    }
    std::string comm = ReadProcFile(base + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
        comm.pop_back();
    return comm;
}

bool OwnerFinder::Scan(int pid, std::unordered_set<unsigned long>& wanted, std::map<unsigned long, int>& found)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (!dir)
        return false;
    // One descriptor: true when it was a wanted socket.
    const auto look = [&](int fd) {
        char name[16];
        char link[64];
        std::snprintf(name, sizeof name, "%d", fd);
        const ssize_t n = readlinkat(dirfd(dir), name, link, sizeof link - 1);
        if (n <= 0)
            return false;
        link[n] = '\0';
        const unsigned long inode = SocketInode(link);
        if (inode == 0)
            return false;
        Remember(inode, pid);
        if (wanted.erase(inode) == 0)
            return false;
        found[inode] = pid;
        lastMatch_[pid] = fd;
        return true;
    };
    // A program's next socket mostly takes the number its last one had
    // (closed since) or one just above it: those few are tried first, each
    // one call, before the whole table is listed (which costs the kernel
    // work for every descriptor the program holds).
    const auto last = lastMatch_.find(pid);
    if (last != lastMatch_.end()) {
        const int around = last->second;
        for (int step = 0; step <= 2 * kNearbyDescriptors && !wanted.empty(); ++step) {
            const int fd = around + (step % 2 ? (step + 1) / 2 : -(step / 2));
            if (fd >= 0)
                look(fd);
        }
    }
    if (!wanted.empty()) {
        for (const int fd : DescriptorsNewestFirst(dir)) {
            if (look(fd) && wanted.empty())
                break;
        }
    }
    closedir(dir);
    return wanted.empty();
}

void OwnerFinder::Remember(unsigned long inode, int pid)
{
    if (socketOwners_.size() >= kRememberedSockets)
        socketOwners_.clear();
    socketOwners_[inode] = pid;
}

std::vector<std::string> OwnerFinder::Find(const std::vector<SocketOwner>& sockets)
{
    std::vector<std::string> names(sockets.size());
    std::unordered_set<unsigned long> wanted;
    std::unordered_set<std::uint32_t> users;
    std::map<unsigned long, int> owners;
    for (const SocketOwner& socket : sockets) {
        if (!socket.found || socket.inode == 0)
            continue;
        // A socket seen before in a process that is still there.
        const auto known = socketOwners_.find(socket.inode);
        if (known != socketOwners_.end() && kill(known->second, 0) == 0) {
            owners[socket.inode] = known->second;
            continue;
        }
        wanted.insert(socket.inode);
        users.insert(socket.uid);
    }
    for (std::size_t i = 0; i < recentPids_.size() && !wanted.empty(); ++i)
        Scan(recentPids_[i], wanted, owners);
    if (!wanted.empty()) {
        if (DIR* proc = opendir("/proc")) {
            while (dirent* entry = readdir(proc)) {
                if (!IsNumber(entry->d_name))
                    continue;
                // Only the processes of the sockets' users can hold them.
                struct stat st { };
                if (fstatat(dirfd(proc), entry->d_name, &st, 0) != 0 || users.count(st.st_uid) == 0)
                    continue;
                if (Scan(std::atoi(entry->d_name), wanted, owners))
                    break;
            }
            closedir(proc);
        }
    }

    if (lastMatch_.size() > 4 * kRecentPids) {
        // Forget the processes no longer among the recent ones.
        for (auto it = lastMatch_.begin(); it != lastMatch_.end();) {
            if (std::find(recentPids_.begin(), recentPids_.end(), it->first) == recentPids_.end())
                it = lastMatch_.erase(it);
            else
                ++it;
        }
    }

    std::map<int, std::string> nameOf;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const auto owner = owners.find(sockets[i].inode);
        if (!sockets[i].found || owner == owners.end())
            continue;
        const int pid = owner->second;
        auto known = nameOf.find(pid);
        if (known == nameOf.end())
            known = nameOf.emplace(pid, ProgramName(pid)).first;
        names[i] = known->second;
        const auto recent = std::find(recentPids_.begin(), recentPids_.end(), pid);
        if (recent != recentPids_.end())
            recentPids_.erase(recent);
        recentPids_.push_front(pid);
        if (recentPids_.size() > kRecentPids)
            recentPids_.pop_back();
    }
    return names;
}

} // namespace svc::procfs
