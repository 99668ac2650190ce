// A UDP association with the SOCKS5 proxy for datagrams the redirect module
// diverted: the TCP control connection (greeting, user and password when
// the record has them, UDP ASSOCIATE), the relay address the proxy names,
// and the connection kept open for as long as the association lives. The
// module's datagrams have no control connection of the program's to ride on,
// so the service keeps this one for them.
#pragma once

#include "blockview.h"
#include "eventloop.h"
#include "netaddr.h"
#include "relaybuffer.h"
#include "uniquefd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace svc {

class Service;

class ProxyUdpControl final : public EventLoop::Watcher {
public:
    // `ready` gets the relay address once the proxy has answered; `ended`
    // runs when the association cannot be had or the proxy ends it (each
    // runs at most once, `ended` also after `ready`).
    using Ready = std::function<void(const SockAddr& relay)>;
    using Ended = std::function<void(const std::string& why)>;
    ProxyUdpControl(Service& service, ProxySettings proxy, Ready ready, Ended ended);
    ~ProxyUdpControl();
    ProxyUdpControl(const ProxyUdpControl&) = delete;
    ProxyUdpControl& operator=(const ProxyUdpControl&) = delete;

    // Starts: resolves the proxy's host when it is a name, then connects.
    void Start();
    // Gives up a handshake that takes too long (the loop's tick calls it).
    void CheckTimers(std::uint64_t nowMs);

    void OnEvents(std::uint32_t events) override;

private:
    enum class State { Resolving, Connecting, Method, Auth, Reply, Open, Ended };

    void ConnectNext();
    void OnConnected();
    void Receive();
    void Flush();
    void Watch(std::uint32_t events);
    void End(const std::string& why);

    Service& service_;
    ProxySettings proxy_;
    Ready ready_;
    Ended ended_;
    State state_ = State::Resolving;
    std::vector<SockAddr> addresses_;
    std::size_t next_ = 0;
    UniqueFd fd_;
    bool watched_ = false;
    std::string out_;
    std::string in_;
    std::uint64_t deadlineMs_ = 0;
    // Tells a resolver answer that arrives after this control is gone to do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace svc
