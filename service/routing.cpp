/*
 * Tries the cases in a fixed order and returns the first that applies, with its reason for the
 * log. The direct cases (not connected, that kind of redirection off, program not selected, rules
 * list) come first. An unusable record or UDP through HTTP then refuses with a SOCKS5 reply code,
 * and everything else goes to the proxy.
 */
#include "routing.h"

#include "socks5.h"

namespace svc {

RouteDecision DecideRoute(
    const Switches& switches, bool udp, bool selected, bool directByRules, const ProxySettings& proxy)
{
    RouteDecision d;
    if (!switches.connected) {
        d.why = "not connected";
        return d;
    }
    if (udp ? !switches.redirectUdp : !switches.redirectTcp) {
        d.why = udp ? "UDP redirection off" : "TCP redirection off";
        return d;
    }
    if (!selected) {
        d.why = "program not selected";
        return d;
    }
    if (directByRules) {
        d.why = "rules list";
        return d;
    }
    // Refusal is checked only after every direct case, so a bad record never touches unselected
    // programs.
    if (!proxy.IsUsable()) {
        d.kind = RouteDecision::Kind::Refuse;
        d.refuseCode = socks5::kNotAllowed;
        d.why = "proxy record unusable (protocol \"" + proxy.protocolName + "\")";
        return d;
    }
    if (udp && proxy.protocol == ProxySettings::Protocol::Http) {
        d.kind = RouteDecision::Kind::Refuse;
        d.refuseCode = socks5::kCommandNotSupported;
        d.why = "an HTTP proxy carries no UDP";
        return d;
    }
    d.kind = RouteDecision::Kind::Proxy;
    d.why = "proxy";
    return d;
}

} // namespace svc
