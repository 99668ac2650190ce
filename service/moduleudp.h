// Datagrams the redirect module diverted. A selected program's UDP socket
// sends them to the service's UDP port with the module's header in front
// (the destination); each socket gets an association of its own, found by
// the address it sends from: the program is looked up once (the socket's
// owner), the route decided as for a SOCKS5 UDP ASSOCIATE of that program,
// and the datagrams relayed direct or through the proxy's UDP relay. The
// answers go back to the program's socket with a header naming their
// sender. An association lives as long as the program's socket: once a
// second the service asks the kernel whether it is still there.
#pragma once

#include "netaddr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace svc {

class ProxyUdpControl;
class Service;

class ModuleUdp {
public:
    explicit ModuleUdp(Service& service);
    ~ModuleUdp();
    ModuleUdp(const ModuleUdp&) = delete;
    ModuleUdp& operator=(const ModuleUdp&) = delete;

    // A datagram with the module's header arrived from `from`.
    void OnDatagram(const std::uint8_t* data, std::size_t size, const SockAddr& from);
    // A datagram without a header from `from`: true when it is from a socket
    // the module connected (it goes where the socket is connected).
    bool OnBareDatagram(const std::uint8_t* data, std::size_t size, const SockAddr& from);
    // Once a second: associations whose program socket is gone end; refused
    // sockets may ask again.
    void Tick(std::uint64_t nowMs);
    // The associations this user's programs hold (ready or on their way).
    std::size_t Count() const { return entries_.size(); }

private:
    struct Entry {
        enum class State { Identifying, Opening, Ready, Refused };
        State state = State::Identifying;
        SockAddr program; // the socket's address, as the datagrams come from it
        unsigned long inode = 0; // the socket, while it lives
        bool dns = false; // its first datagram was a DNS query
        bool proxied = false; // through the proxy's relay
        bool connected = false; // the socket announced where it is connected
        Target connectedTo;
        std::uint64_t association = 0; // the relay's, once ready
        std::unique_ptr<ProxyUdpControl> control;
        std::vector<std::pair<Target, std::string>> queued; // datagrams waiting for the association
        std::uint64_t refusedUntil = 0;
    };

    // The entry of the socket at `from`, made (and its program looked up)
    // when it is new; null when the socket is not this user's.
    Entry* EntryFor(const SockAddr& from, bool dns);
    void Accept(Entry& entry, const Target& target, std::string payload);
    void OnIdentified(const std::string& key, const std::string& program);
    void Open(const std::string& key, const SockAddr& relay, bool proxied, const std::string& program);
    void Forward(Entry& entry, const Target& target, const std::string& payload);
    void Refuse(Entry& entry, const std::string& why);
    void End(const std::string& key, const std::string& why);
    Entry* Find(const std::string& key);

    Service& service_;
    std::map<std::string, std::unique_ptr<Entry>> entries_; // by the program socket's address
    std::vector<std::unique_ptr<ProxyUdpControl>> retired_; // ended, deleted on the next call
};

} // namespace svc
