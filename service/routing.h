// Where one connection or UDP association goes.
#pragma once

#include "blockview.h"

#include <cstdint>
#include <string>

namespace svc {

struct RouteDecision {
    enum class Kind { Direct, Proxy, Refuse };
    Kind kind = Kind::Direct;
    std::uint8_t refuseCode = 0; // SOCKS5 reply code for Refuse
    std::string why; // for the log
};

// Through the proxy only while connected, with the switch of that kind of
// traffic on, for a selected program and a destination the rules list does
// not send direct. A selected program is refused rather than sent direct
// when the proxy record cannot be used (unknown protocol, no host or port),
// or for UDP through an HTTP proxy, which cannot carry datagrams: its
// traffic must not leave unproxied.
RouteDecision DecideRoute(
    const Switches& switches, bool udp, bool selected, bool directByRules, const ProxySettings& proxy);

} // namespace svc
