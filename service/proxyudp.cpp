/*
 * Opens and keeps the TCP control connection of a SOCKS5 UDP association. Start either parses the
 * proxy host as a number or resolves it, and ConnectNext tries each address in turn. After that, a
 * state machine runs Method, then Auth if the proxy picks password login, then Reply, then Open;
 * it is driven by OnEvents, which calls Receive and Flush. ready_ gets the relay address once, and
 * End calls ended_ once with a reason. The shared alive_ flag lets the resolver callback see that
 * the control was destroyed, and CheckTimers ends any handshake still running after 30 seconds.
 */
#include "proxyudp.h"

#include "keepalive.h"
#include "service.h"
#include "socks5.h"
#include "workers.h"

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svc {
namespace {

// The proxy's answer to the whole handshake, as for a SOCKS5 client's.
constexpr std::uint64_t kHandshakeMs = 30 * 1000;

} // namespace

ProxyUdpControl::ProxyUdpControl(Service& service, ProxySettings proxy, Ready ready, Ended ended)
    : service_(service)
    , proxy_(std::move(proxy))
    , ready_(std::move(ready))
    , ended_(std::move(ended))
{
}

ProxyUdpControl::~ProxyUdpControl()
{
    *alive_ = false;
    if (watched_)
        service_.Loop().Remove(fd_.Get());
}

void ProxyUdpControl::Start()
{
    // The deadline covers resolving, connecting and the whole SOCKS5 exchange.
    deadlineMs_ = NowMs() + kHandshakeMs;
    SockAddr numeric;
    if (SockAddr::ParseNumeric(proxy_.host, proxy_.port, numeric)) {
        addresses_ = { numeric };
        ConnectNext();
        return;
    }
    // The resolver may call back after this object is gone; the weak pointer expires when the
    // destructor runs.
    std::weak_ptr<bool> alive = alive_;
    service_.Names().Resolve(proxy_.host, proxy_.port, true, [this, alive](std::vector<SockAddr> found, int) {
        if (alive.expired())
            return;
        if (found.empty()) {
            End("cannot resolve the proxy " + proxy_.host);
            return;
        }
        addresses_ = std::move(found);
        ConnectNext();
    });
}

void ProxyUdpControl::ConnectNext()
{
    while (next_ < addresses_.size()) {
        const SockAddr& address = addresses_[next_++];
        // The previous attempt's descriptor leaves the loop before Reset closes it.
        if (watched_) {
            service_.Loop().Remove(fd_.Get());
            watched_ = false;
        }
        fd_.Reset(socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd_.IsOpen())
            continue;
        if (connect(fd_.Get(), address.Raw(), address.length) == 0) {
            OnConnected();
            return;
        }
        // A connect that fails outright, rather than pending, moves on to the next address.
        if (errno == EINPROGRESS) {
            state_ = State::Connecting;
            Watch(EPOLLOUT);
            return;
        }
    }
    End("cannot reach the proxy");
}

void ProxyUdpControl::OnConnected()
{
    WatchForDeadPeer(fd_.Get());
    out_ = socks5::BuildGreeting(!proxy_.user.empty());
    state_ = State::Method;
    Flush();
}

void ProxyUdpControl::OnEvents(std::uint32_t events)
{
    if (state_ == State::Ended)
        return;
    if (state_ == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR gives the outcome of the pending non-blocking connect; on failure the next
        // address is tried.
        getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || (events & (EPOLLERR | EPOLLHUP)))
            ConnectNext();
        else if (events & EPOLLOUT)
            OnConnected();
        return;
    }
    if (events & EPOLLERR) {
        End("the proxy's control connection failed");
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
        Receive();
    // Receive may have ended the control, closing fd_, so Flush runs only if it is still alive.
    if (state_ != State::Ended && (events & EPOLLOUT))
        Flush();
}

void ProxyUdpControl::Flush()
{
    while (!out_.empty()) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
        const ssize_t n = send(fd_.Get(), out_.data(), out_.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            End(std::string("proxy: ") + std::strerror(errno));
            return;
        }
        out_.erase(0, static_cast<std::size_t>(n));
    }
    // EPOLLOUT is asked for only while bytes are still waiting to be sent.
    Watch(EPOLLIN | (out_.empty() ? 0u : std::uint32_t(EPOLLOUT)));
}

void ProxyUdpControl::Receive()
{
    char buffer[512];
    const ssize_t n = recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        End(state_ == State::Open ? "the proxy ended the UDP association" : "the proxy closed during its handshake");
        return;
    }
    // Once open, incoming bytes are read and dropped; only end of stream or an error matters.
    if (state_ == State::Open)
        return; // nothing is expected; the connection only has to stay
    in_.append(buffer, static_cast<std::size_t>(n));
    // No reply this class parses should exceed 1024 bytes, so more means a broken proxy.
    if (in_.size() > 1024) {
        End("the proxy sends too much");
        return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(in_.data());
    if (state_ == State::Method) {
        std::uint8_t method = 0;
        const auto result = socks5::ParseMethodChoice(data, in_.size(), method);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            End("the proxy does not speak SOCKS5");
            return;
        }
        // The method choice is two bytes: version and method.
        in_.erase(0, 2);
        // Password login is accepted only when a user is configured; otherwise only no-auth is.
        if (method == socks5::kMethodPassword && !proxy_.user.empty()) {
            out_ = socks5::BuildPasswordAuth(proxy_.user, proxy_.password);
            state_ = State::Auth;
        } else if (method == socks5::kMethodNoAuth) {
            out_ = socks5::BuildRequest(socks5::kCmdUdpAssociate, Target {});
            state_ = State::Reply;
        } else {
            End("the proxy accepts none of our authentication methods");
            return;
        }
        Flush();
        return;
    }
    if (state_ == State::Auth) {
        bool accepted = false;
        const auto result = socks5::ParseAuthReply(data, in_.size(), accepted);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad || !accepted) {
            End("the proxy rejected the user name or password");
            return;
        }
        in_.erase(0, 2);
        out_ = socks5::BuildRequest(socks5::kCmdUdpAssociate, Target {});
        state_ = State::Reply;
        Flush();
        return;
    }
    if (state_ == State::Reply) {
        std::size_t used = 0;
        std::uint8_t code = 0;
        SockAddr relay;
        const auto result = socks5::ParseReply(data, in_.size(), used, code, relay);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad || code != socks5::kSucceeded) {
            End("the proxy refused the UDP association");
            return;
        }
        in_.clear();
        // A relay address of zeros means "the proxy's own address".
        if (!relay.IsSet() || relay.IsUnspecified()) {
            const std::uint16_t port = relay.Port();
            // next_ was advanced past the address in use, so next_ - 1 is the proxy this
            // connection reached.
            relay = addresses_[next_ - 1];
            relay.SetPort(port);
        }
        state_ = State::Open;
        // A deadline of 0 turns off CheckTimers for the open association.
        deadlineMs_ = 0;
        // The callback is moved out and cleared before it is called, so it runs at most once even
        // if it ends or deletes this control.
        Ready ready = std::move(ready_);
        ready_ = nullptr;
        if (ready)
            ready(relay); // may end this control
    }
}

void ProxyUdpControl::Watch(std::uint32_t events)
{
    if (!fd_.IsOpen())
        return;
    // The first Watch adds the descriptor to the loop, and later ones change its events.
    const bool ok
        = watched_ ? service_.Loop().Modify(fd_.Get(), events, this) : service_.Loop().Add(fd_.Get(), events, this);
    if (!ok) {
        End("epoll refused the proxy's control connection");
        return;
    }
    watched_ = true;
}

void ProxyUdpControl::CheckTimers(std::uint64_t nowMs)
{
    // An open or ended control never times out.
    if (deadlineMs_ != 0 && nowMs >= deadlineMs_ && state_ != State::Open && state_ != State::Ended)
        End("the proxy's UDP handshake took too long");
}

void ProxyUdpControl::End(const std::string& why)
{
    // Repeated calls do nothing, so ended_ is called once.
    if (state_ == State::Ended)
        return;
    state_ = State::Ended;
    if (watched_) {
        service_.Loop().Remove(fd_.Get());
        watched_ = false;
    }
    fd_.Reset();
    // As with ready_, the callback is taken out first, since it may destroy this object.
    Ended ended = std::move(ended_);
    ended_ = nullptr;
    if (ended)
        ended(why); // may delete this control
}

} // namespace svc
