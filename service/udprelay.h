// UDP through the service. Local programs send SOCKS5 UDP datagrams to the
// service's UDP port (the address every UDP ASSOCIATE reply names); each
// association, kept alive by its TCP control session, has one outbound
// socket: datagrams go from it straight to their targets, or, through a
// SOCKS5 proxy, to the relay address the proxy gave for the association.
//
// A datagram belongs to the association whose client address it comes from.
// The first datagram of a new association binds that address: the one the
// client named in its request, or, when it named none (zeros), the first
// loopback sender not yet bound, oldest association first.
#pragma once

#include "eventloop.h"
#include "netaddr.h"
#include "uniquefd.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace svc {

class Service;
struct ProgramTraffic;

class UdpRelay final : public EventLoop::Watcher {
public:
    explicit UdpRelay(Service& service);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Binds 127.0.0.1:port; returns 0 or the errno of the failure.
    int Bind(std::uint16_t port);
    int Descriptor() const { return fd_.Get(); }
    SockAddr PublicAddress() const { return SockAddr::Loopback4(port_); }
    bool IsBound() const { return port_ != 0; }

    // `proxyRelay` unset: direct. `counted` is null for traffic not counted.
    // `namesToProxy`: host names go to the proxy unresolved. Returns the
    // association's id, 0 when no socket could be had.
    std::uint64_t Create(std::uint64_t sessionId, const SockAddr& expectedClient, const SockAddr& proxyRelay,
        ProgramTraffic* counted, bool namesToProxy);
    // An association for a socket whose datagrams the redirect module
    // diverted: its address `client` is known from the start, and the
    // datagrams handed back to it carry the module's header.
    std::uint64_t CreateForModule(
        const SockAddr& client, const SockAddr& proxyRelay, ProgramTraffic* counted, bool namesToProxy);
    // The association's socket is connected: its answers go back as they are.
    void SetBareAnswers(std::uint64_t id);
    // Sends `payload` to `target` for the module association `id`.
    void ForwardForModule(std::uint64_t id, const Target& target, const std::string& payload);
    void Remove(std::uint64_t id);
    std::size_t Count() const { return associations_.size(); }

    void OnEvents(std::uint32_t events) override;

private:
    struct Association final : EventLoop::Watcher {
        UdpRelay* relay = nullptr;
        std::uint64_t id = 0;
        std::uint64_t sessionId = 0;
        SockAddr expected;
        SockAddr client; // set by the first datagram
        SockAddr proxyRelay;
        ProgramTraffic* counted = nullptr;
        bool namesToProxy = false;
        bool forModule = false; // answers carry the module's header, not SOCKS5's
        bool bareAnswers = false; // ... or none at all: the program's socket is connected
        UniqueFd fd;
        std::map<std::string, SockAddr> resolved; // name -> address, small
        std::map<std::string, std::vector<std::string>> waiting; // name -> whole datagrams
        std::size_t waitingCount = 0;
        void OnEvents(std::uint32_t events) override;
    };

    void OnClientDatagram(const std::uint8_t* data, std::size_t size, const SockAddr& from);
    void Forward(Association& a, const std::uint8_t* data, std::size_t size);
    void SendDirect(Association& a, const SockAddr& target, const std::uint8_t* payload, std::size_t size);
    void SendToProxy(Association& a, const std::string& datagram, std::size_t payloadSize);
    void OnOutbound(Association& a);
    // Hands a datagram from `source` back to the association's client.
    bool SendToClient(Association& a, const Target& source, const std::uint8_t* payload, std::size_t size);
    void OnResolved(std::uint64_t id, const std::string& name, const std::vector<SockAddr>& found);
    Association* FindByClient(const SockAddr& from);

    Service& service_;
    UniqueFd fd_;
    std::uint16_t port_ = 0;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Association>> associations_; // ordered: oldest first
};

} // namespace svc
