#include "session.h"

#include "httpconnect.h"
#include "service.h"
#include "svclog.h"
#include "traffic.h"
#include "udprelay.h"
#include "workers.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svc {
namespace {

// Each direction holds at most this much; a side is not read while the
// buffer towards the other side is full.
constexpr std::size_t kRelayBufferBytes = 256 * 1024;
// From accept to relaying: the client's handshake, the look-ups, the
// connect and the proxy's handshake together.
constexpr std::uint64_t kHandshakeMs = 30 * 1000;
// A relay with one direction finished and no byte moving for this long is
// given up: its peer has gone without a word.
constexpr std::uint64_t kHalfClosedIdleMs = 5 * 60 * 1000;

std::uint8_t ReplyCodeFor(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return socks5::kConnectionRefused;
    case ENETUNREACH:
    case ENETDOWN:
        return socks5::kNetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return socks5::kHostUnreachable;
    case ETIMEDOUT:
        return socks5::kTtlExpired;
    default:
        return socks5::kGeneralFailure;
    }
}

void SetNoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

SockAddr LocalAddress(int fd)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return SockAddr();
    return SockAddr::From(reinterpret_cast<sockaddr*>(&storage), length);
}

} // namespace

void Session::Side::OnEvents(std::uint32_t events)
{
    if (upstream)
        session->OnUpstreamEvents(events);
    else
        session->OnClientEvents(events);
}

Session::Session(Service& service, std::uint64_t id, int clientFd, const SockAddr& peer)
    : service_(service)
    , id_(id)
    , peer_(peer)
    , fromClient_(kRelayBufferBytes)
    , fromUpstream_(kRelayBufferBytes)
{
    client_.session = this;
    client_.fd = clientFd;
    upstream_.session = this;
    upstream_.upstream = true;
    lastActivityMs_ = NowMs();
    deadlineMs_ = lastActivityMs_ + kHandshakeMs;
    SetNoDelay(clientFd);
    UpdateInterest();
}

Session::~Session()
{
    Release();
}

void Session::Detail(const std::string& text) const
{
    if (Log::Verbose())
        Log::Detail("#" + std::to_string(id_) + " " + peer_.ToString() + " " + text);
}

// --- events ----------------------------------------------------------------------

void Session::OnClientEvents(std::uint32_t events)
{
    if (state_ == State::Closed)
        return;
    if (events & EPOLLERR) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(client_.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        Close(error ? std::strerror(error) : "client socket error");
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
        ReadClient();
    if (state_ != State::Closed && (events & EPOLLOUT))
        WriteClient();
    if (state_ != State::Closed)
        UpdateInterest();
}

void Session::OnUpstreamEvents(std::uint32_t events)
{
    if (state_ == State::Closed)
        return;
    if (state_ == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(upstream_.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) {
            lastConnectCode_ = ReplyCodeFor(error ? error : ECONNREFUSED);
            Detail("connect to " + addresses_[nextAddress_ - 1].ToString()
                + " failed: " + std::strerror(error ? error : ECONNREFUSED));
            CloseSide(upstream_);
            ConnectNext();
        } else if (events & EPOLLOUT) {
            OnConnected();
        }
        if (state_ != State::Closed)
            UpdateInterest();
        return;
    }
    if (events & EPOLLERR) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(upstream_.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        const std::string why = error ? std::strerror(error) : "upstream socket error";
        if (state_ == State::Relaying || state_ == State::UdpControl)
            Close(why.c_str());
        else
            Fail(ReplyCodeFor(error), "proxy: " + why);
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
        ReadUpstream();
    if (state_ != State::Closed && (events & EPOLLOUT))
        WriteUpstream();
    if (state_ != State::Closed)
        UpdateInterest();
}

void Session::ReadClient()
{
    if (state_ == State::UdpControl) {
        // Nothing more is expected on the control connection; its end ends
        // the association.
        std::uint8_t scratch[512];
        const ssize_t n = recv(client_.fd, scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            Close("UDP control connection closed");
        return;
    }
    if (clientEof_ || fromClient_.Full())
        return;
    const ssize_t n = fromClient_.ReadFrom(client_.fd);
    if (n == RelayBuffer::kWouldBlock)
        return;
    if (n < 0) {
        Close(std::strerror(errno));
        return;
    }
    lastActivityMs_ = NowMs();
    if (n == 0) {
        clientEof_ = true;
        if (state_ == State::Greeting || state_ == State::Request) {
            Close("client closed during the handshake");
            return;
        }
    }
    if (state_ == State::Greeting || state_ == State::Request)
        ProcessClientHandshake();
    else if (state_ == State::Relaying)
        WriteUpstream();
}

void Session::WriteClient()
{
    if (!FlushPending(client_, clientOut_))
        return;
    if (!clientOut_.empty())
        return;
    if (state_ == State::Failing) {
        Close("failure reported");
        return;
    }
    if (state_ != State::Relaying)
        return;
    const bool wasFull = fromUpstream_.Full();
    const ssize_t n = fromUpstream_.WriteTo(client_.fd);
    if (n < 0 && n != RelayBuffer::kWouldBlock) {
        Close(std::strerror(errno));
        return;
    }
    if (n > 0) {
        lastActivityMs_ = NowMs();
        if (counted_)
            service_.Stats().AddTcp(counted_, static_cast<std::uint64_t>(n), 0);
    }
    if (fromUpstream_.Empty() && upstreamEof_ && !clientShut_) {
        shutdown(client_.fd, SHUT_WR);
        clientShut_ = true;
        if (clientEof_)
            CloseSide(client_);
    }
    if (clientShut_ && upstreamShut_) {
        Close("finished");
        return;
    }
    // Room again: the upstream may have more waiting.
    if (wasFull && !fromUpstream_.Full() && !upstreamEof_)
        ReadUpstream();
}

void Session::ReadUpstream()
{
    if (state_ == State::UdpControl) {
        std::uint8_t scratch[512];
        const ssize_t n = recv(upstream_.fd, scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            Close("proxy ended the UDP association");
        return;
    }
    if (upstreamEof_ || fromUpstream_.Full())
        return;
    const ssize_t n = fromUpstream_.ReadFrom(upstream_.fd);
    if (n == RelayBuffer::kWouldBlock)
        return;
    if (n < 0) {
        if (state_ == State::Relaying)
            Close(std::strerror(errno));
        else
            Fail(ReplyCodeFor(errno), std::string("proxy: ") + std::strerror(errno));
        return;
    }
    lastActivityMs_ = NowMs();
    if (n == 0) {
        upstreamEof_ = true;
        if (state_ != State::Relaying) {
            Fail(socks5::kGeneralFailure, "proxy closed the connection during its handshake");
            return;
        }
    }
    if (state_ == State::Relaying)
        WriteClient();
    else
        ProcessUpstreamHandshake();
}

void Session::WriteUpstream()
{
    if (upstream_.fd < 0)
        return;
    if (!FlushPending(upstream_, upstreamOut_))
        return;
    if (state_ != State::Relaying || !upstreamOut_.empty())
        return;
    const bool wasFull = fromClient_.Full();
    const ssize_t n = fromClient_.WriteTo(upstream_.fd);
    if (n < 0 && n != RelayBuffer::kWouldBlock) {
        Close(std::strerror(errno));
        return;
    }
    if (n > 0) {
        lastActivityMs_ = NowMs();
        if (counted_)
            service_.Stats().AddTcp(counted_, 0, static_cast<std::uint64_t>(n));
    }
    if (fromClient_.Empty() && clientEof_ && !upstreamShut_) {
        shutdown(upstream_.fd, SHUT_WR);
        upstreamShut_ = true;
        if (upstreamEof_)
            CloseSide(upstream_);
    }
    if (clientShut_ && upstreamShut_) {
        Close("finished");
        return;
    }
    if (wasFull && !fromClient_.Full() && !clientEof_)
        ReadClient();
}

bool Session::FlushPending(Side& side, std::string& pending)
{
    while (!pending.empty()) {
        const ssize_t n = send(side.fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            Close(std::strerror(errno));
            return false;
        }
        pending.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// --- the client's handshake ---------------------------------------------------------

void Session::ProcessClientHandshake()
{
    if (state_ == State::Greeting) {
        std::size_t used = 0;
        bool noAuth = false;
        const auto result = socks5::ParseGreeting(fromClient_.Data(), fromClient_.Size(), used, noAuth);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Close("not a SOCKS5 greeting");
            return;
        }
        fromClient_.Consume(used);
        if (!noAuth) {
            clientOut_ = std::string { char(socks5::kVersion), char(socks5::kMethodNone) };
            state_ = State::Failing;
            WriteClient();
            return;
        }
        clientOut_ = std::string { char(socks5::kVersion), char(socks5::kMethodNoAuth) };
        state_ = State::Request;
        WriteClient();
        if (state_ == State::Closed)
            return;
    }
    if (state_ == State::Request) {
        std::size_t used = 0;
        std::uint8_t code = 0;
        const auto result = socks5::ParseRequest(fromClient_.Data(), fromClient_.Size(), used, request_, code);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Fail(code, "malformed SOCKS5 request");
            return;
        }
        fromClient_.Consume(used);
        if (request_.command != socks5::kCmdConnect && request_.command != socks5::kCmdUdpAssociate) {
            Fail(socks5::kCommandNotSupported, "unsupported command " + std::to_string(request_.command));
            return;
        }
        state_ = State::Deciding;
        Detail(std::string(request_.command == socks5::kCmdConnect ? "CONNECT " : "UDP ASSOCIATE ")
            + request_.target.ToString());
        Decide();
    }
}

// --- deciding ---------------------------------------------------------------------

void Session::StartIdentify()
{
    if (identifyStarted_)
        return;
    identifyStarted_ = true;
    Service* service = &service_;
    const std::uint64_t id = id_;
    service_.Programs().Identify(peer_, [service, id](std::string name) {
        if (Session* s = service->FindSession(id))
            s->OnIdentified(name);
    });
}

void Session::OnIdentified(const std::string& name)
{
    identified_ = true;
    program_ = name;
    if (state_ == State::Deciding) {
        Decide();
        if (state_ != State::Closed)
            UpdateInterest();
    }
}

void Session::Decide()
{
    const bool udp = request_.command == socks5::kCmdUdpAssociate;
    switches_ = service_.Block().ReadSwitches();
    if (udp && !switches_.redirectUdp) {
        Fail(socks5::kCommandNotSupported, "UDP redirection is off");
        return;
    }
    const bool wantsProxy = switches_.connected && (udp ? switches_.redirectUdp : switches_.redirectTcp);
    if (wantsProxy && !identified_) {
        StartIdentify();
        return; // OnIdentified comes back here
    }
    const bool selected = wantsProxy && service_.Block().IsSelected(program_, switches_);
    const bool directByRules = !udp && service_.Rules().IsDirect(request_.target);
    proxy_ = wantsProxy ? service_.Block().ReadProxy() : ProxySettings();
    route_ = DecideRoute(switches_, udp, selected, directByRules, proxy_);
    Detail("program \"" + program_ + "\": " + route_.why);
    if (route_.kind == RouteDecision::Kind::Refuse) {
        Log::Write("Refused a connection of \"" + program_ + "\": " + route_.why);
        Fail(route_.refuseCode, route_.why);
        return;
    }
    if (route_.kind == RouteDecision::Kind::Proxy)
        counted_ = service_.Stats().Program(program_);

    if (udp) {
        if (route_.kind == RouteDecision::Kind::Direct) {
            BeginUdp(SockAddr());
            return;
        }
        ResolveProxy();
        return;
    }
    upstreamTarget_ = request_.target;
    ResolveTarget();
}

// Direct traffic needs an address; so does proxied traffic when host names
// are not handed to the proxy (DNS redirection off).
void Session::ResolveTarget()
{
    const Target& target = request_.target;
    const bool proxied = route_.kind == RouteDecision::Kind::Proxy;
    const bool namesToProxy = proxied && (switches_.redirectDns || proxy_.namesToProxy);
    if (target.kind == Target::Kind::Address || namesToProxy) {
        if (proxied) {
            ResolveProxy();
        } else {
            addresses_ = { target.address };
            nextAddress_ = 0;
            ConnectNext();
        }
        return;
    }
    state_ = State::Resolving;
    Service* service = &service_;
    const std::uint64_t id = id_;
    service_.Names().Resolve(
        target.name, target.port, true, [service, id, proxied](std::vector<SockAddr> found, int error) {
            Session* s = service->FindSession(id);
            if (!s || s->state_ != State::Resolving)
                return;
            if (error != 0 || found.empty()) {
                s->Fail(socks5::kHostUnreachable, "cannot resolve " + s->request_.target.name);
            } else if (proxied) {
                s->upstreamTarget_.kind = Target::Kind::Address;
                s->upstreamTarget_.address = found.front();
                s->upstreamTarget_.name.clear();
                if (s->service_.Rules().IsDirect(s->upstreamTarget_)) {
                    // The rules list sends this address direct after all.
                    s->route_.kind = RouteDecision::Kind::Direct;
                    s->counted_ = nullptr;
                    s->addresses_ = std::move(found);
                    s->nextAddress_ = 0;
                    s->ConnectNext();
                } else {
                    s->ResolveProxy();
                }
            } else {
                s->addresses_ = std::move(found);
                s->nextAddress_ = 0;
                s->ConnectNext();
            }
            if (s->state_ != State::Closed)
                s->UpdateInterest();
        });
}

void Session::ResolveProxy()
{
    SockAddr numeric;
    if (SockAddr::ParseNumeric(proxy_.host, proxy_.port, numeric)) {
        addresses_ = { numeric };
        nextAddress_ = 0;
        ConnectNext();
        return;
    }
    state_ = State::Resolving;
    Service* service = &service_;
    const std::uint64_t id = id_;
    service_.Names().Resolve(proxy_.host, proxy_.port, true, [service, id](std::vector<SockAddr> found, int error) {
        Session* s = service->FindSession(id);
        if (!s || s->state_ != State::Resolving)
            return;
        if (error != 0 || found.empty()) {
            s->Fail(socks5::kGeneralFailure, "cannot resolve the proxy " + s->proxy_.host);
        } else {
            s->addresses_ = std::move(found);
            s->nextAddress_ = 0;
            s->ConnectNext();
        }
        if (s->state_ != State::Closed)
            s->UpdateInterest();
    });
}

void Session::ConnectNext()
{
    while (nextAddress_ < addresses_.size()) {
        const SockAddr& address = addresses_[nextAddress_++];
        const int fd = socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastConnectCode_ = socks5::kGeneralFailure;
            continue;
        }
        upstream_.fd = fd;
        if (connect(fd, address.Raw(), address.length) == 0) {
            OnConnected();
            return;
        }
        if (errno == EINPROGRESS) {
            state_ = State::Connecting;
            return;
        }
        lastConnectCode_ = ReplyCodeFor(errno);
        Detail("connect to " + address.ToString() + " failed: " + std::strerror(errno));
        CloseSide(upstream_);
    }
    Fail(lastConnectCode_,
        route_.kind == RouteDecision::Kind::Proxy ? "cannot reach the proxy"
                                                  : "cannot reach " + request_.target.ToString());
}

// --- the proxy's handshake ----------------------------------------------------------

void Session::OnConnected()
{
    SetNoDelay(upstream_.fd);
    if (route_.kind == RouteDecision::Kind::Direct) {
        BeginRelay();
        return;
    }
    if (proxy_.protocol == ProxySettings::Protocol::Http) {
        upstreamOut_ = httpconnect::BuildRequest(upstreamTarget_, proxy_.user, proxy_.password);
        state_ = State::HttpReply;
    } else {
        upstreamOut_ = socks5::BuildGreeting(!proxy_.user.empty());
        state_ = State::ProxyMethod;
    }
    WriteUpstream();
}

void Session::SendProxyRequest()
{
    if (request_.command == socks5::kCmdUdpAssociate) {
        // The address we will send from is not known yet; zeros say so.
        Target any;
        any.address = SockAddr::IPv4(reinterpret_cast<const std::uint8_t*>("\0\0\0\0"), 0);
        upstreamOut_ = socks5::BuildRequest(socks5::kCmdUdpAssociate, any);
    } else {
        upstreamOut_ = socks5::BuildRequest(socks5::kCmdConnect, upstreamTarget_);
    }
    state_ = State::ProxyReply;
    WriteUpstream();
}

void Session::ProcessUpstreamHandshake()
{
    if (state_ == State::HttpReply) {
        std::size_t headerLength = 0;
        int status = 0;
        const auto result = httpconnect::ParseResponse(
            reinterpret_cast<const char*>(fromUpstream_.Data()), fromUpstream_.Size(), headerLength, status);
        if (result == httpconnect::Parse::Incomplete)
            return;
        if (result == httpconnect::Parse::Bad) {
            Fail(socks5::kGeneralFailure, "the HTTP proxy's answer is not HTTP");
            return;
        }
        fromUpstream_.Consume(headerLength);
        if (status >= 200 && status < 300) {
            BeginRelay();
        } else if (status == 403 || status == 407) {
            Fail(socks5::kNotAllowed, "the HTTP proxy refused: " + std::to_string(status));
        } else if (status == 502 || status == 503 || status == 504) {
            Fail(socks5::kHostUnreachable, "the HTTP proxy could not connect: " + std::to_string(status));
        } else {
            Fail(socks5::kGeneralFailure, "the HTTP proxy answered " + std::to_string(status));
        }
        return;
    }
    if (state_ == State::ProxyMethod) {
        std::uint8_t method = 0;
        const auto result = socks5::ParseMethodChoice(fromUpstream_.Data(), fromUpstream_.Size(), method);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Fail(socks5::kGeneralFailure, "the proxy does not speak SOCKS5");
            return;
        }
        fromUpstream_.Consume(2);
        if (method == socks5::kMethodNoAuth) {
            SendProxyRequest();
        } else if (method == socks5::kMethodPassword && !proxy_.user.empty()) {
            upstreamOut_ = socks5::BuildPasswordAuth(proxy_.user, proxy_.password);
            state_ = State::ProxyAuth;
            WriteUpstream();
        } else {
            Fail(socks5::kGeneralFailure, "the proxy accepts none of our authentication methods");
        }
        return;
    }
    if (state_ == State::ProxyAuth) {
        bool accepted = false;
        const auto result = socks5::ParseAuthReply(fromUpstream_.Data(), fromUpstream_.Size(), accepted);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad || !accepted) {
            Fail(socks5::kGeneralFailure, "the proxy rejected the user name or password");
            return;
        }
        fromUpstream_.Consume(2);
        SendProxyRequest();
        return;
    }
    if (state_ == State::ProxyReply) {
        std::size_t used = 0;
        std::uint8_t code = 0;
        SockAddr bound;
        const auto result = socks5::ParseReply(fromUpstream_.Data(), fromUpstream_.Size(), used, code, bound);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Fail(socks5::kGeneralFailure, "malformed reply from the proxy");
            return;
        }
        fromUpstream_.Consume(used);
        if (code != socks5::kSucceeded) {
            Fail(code <= socks5::kAddressNotSupported ? code : socks5::kGeneralFailure,
                "the proxy refused with code " + std::to_string(code));
            return;
        }
        if (request_.command == socks5::kCmdUdpAssociate) {
            // A relay address of zeros means "the proxy's own address".
            if (!bound.IsSet() || bound.IsUnspecified()) {
                const std::uint16_t port = bound.Port();
                bound = addresses_[nextAddress_ - 1];
                bound.SetPort(port);
            }
            BeginUdp(bound);
        } else {
            BeginRelay();
        }
    }
}

// --- relaying ---------------------------------------------------------------------

void Session::BeginRelay()
{
    const SockAddr local = LocalAddress(upstream_.fd);
    clientOut_ += socks5::BuildReply(socks5::kSucceeded, local);
    state_ = State::Relaying;
    deadlineMs_ = 0;
    if (counted_) {
        service_.Stats().OpenTcp(counted_, +1);
        openCounted_ = true;
    }
    Detail("relaying via " + std::string(counted_ ? "proxy" : "direct"));
    WriteClient();
    if (state_ == State::Relaying)
        WriteUpstream();
}

void Session::BeginUdp(const SockAddr& proxyRelay)
{
    SockAddr expected;
    if (request_.target.kind == Target::Kind::Address)
        expected = request_.target.address;
    udpAssociation_ = service_.Udp().Create(id_, expected, proxyRelay, counted_,
        route_.kind == RouteDecision::Kind::Proxy && (switches_.redirectDns || proxy_.namesToProxy));
    if (udpAssociation_ == 0) {
        Fail(socks5::kGeneralFailure, "cannot open a UDP socket");
        return;
    }
    clientOut_ += socks5::BuildReply(socks5::kSucceeded, service_.Udp().PublicAddress());
    state_ = State::UdpControl;
    deadlineMs_ = 0;
    WriteClient();
}

void Session::Fail(std::uint8_t code, const std::string& why)
{
    Detail("failed: " + why);
    CloseSide(upstream_);
    clientOut_ += socks5::BuildReply(code, SockAddr());
    state_ = State::Failing;
    deadlineMs_ = NowMs() + 5000; // a client that does not read is not waited for
    WriteClient();
    if (state_ != State::Closed)
        UpdateInterest();
}

void Session::CheckTimers(std::uint64_t nowMs)
{
    if (state_ == State::Closed)
        return;
    if (deadlineMs_ != 0 && nowMs >= deadlineMs_) {
        Close("handshake took too long");
        return;
    }
    if (state_ == State::Relaying && (clientEof_ || upstreamEof_) && nowMs - lastActivityMs_ >= kHalfClosedIdleMs)
        Close("half-closed and idle");
}

// --- sockets ----------------------------------------------------------------------

void Session::SetMask(Side& side, std::uint32_t mask)
{
    if (side.fd < 0)
        return;
    // A socket we want nothing from leaves epoll: a hung-up socket would
    // otherwise report EPOLLHUP on every wait.
    if (mask == 0) {
        if (side.registered) {
            service_.Loop().Remove(side.fd);
            side.registered = false;
        }
        side.mask = 0;
        return;
    }
    if (side.registered && side.mask == mask)
        return;
    const bool ok
        = side.registered ? service_.Loop().Modify(side.fd, mask, &side) : service_.Loop().Add(side.fd, mask, &side);
    if (!ok) {
        Close("epoll refused the socket");
        return;
    }
    side.registered = true;
    side.mask = mask;
}

void Session::UpdateInterest()
{
    if (state_ == State::Closed)
        return;
    std::uint32_t clientMask = 0;
    std::uint32_t upstreamMask = 0;
    if (!clientOut_.empty())
        clientMask |= EPOLLOUT;
    switch (state_) {
    case State::Greeting:
    case State::Request:
        clientMask |= EPOLLIN;
        break;
    case State::Deciding:
    case State::Resolving:
    case State::Connecting:
    case State::ProxyMethod:
    case State::ProxyAuth:
    case State::ProxyReply:
    case State::HttpReply:
        if (!clientEof_ && !fromClient_.Full())
            clientMask |= EPOLLIN;
        if (state_ == State::Connecting)
            upstreamMask |= EPOLLOUT;
        else if (state_ != State::Deciding && state_ != State::Resolving)
            upstreamMask |= EPOLLIN | (upstreamOut_.empty() ? 0u : std::uint32_t(EPOLLOUT));
        break;
    case State::Relaying:
        if (!clientEof_ && !fromClient_.Full())
            clientMask |= EPOLLIN;
        if (!fromUpstream_.Empty())
            clientMask |= EPOLLOUT;
        if (!upstreamEof_ && !fromUpstream_.Full())
            upstreamMask |= EPOLLIN;
        if (!upstreamOut_.empty() || !fromClient_.Empty())
            upstreamMask |= EPOLLOUT;
        break;
    case State::UdpControl:
        clientMask |= EPOLLIN;
        upstreamMask |= EPOLLIN;
        break;
    case State::Failing:
    case State::Closed:
        break;
    }
    SetMask(client_, clientMask);
    if (state_ != State::Closed)
        SetMask(upstream_, upstreamMask);
}

void Session::CloseSide(Side& side)
{
    if (side.fd < 0)
        return;
    if (side.registered)
        service_.Loop().Remove(side.fd);
    close(side.fd);
    side.fd = -1;
    side.registered = false;
    side.mask = 0;
}

void Session::Close(const char* why)
{
    if (state_ == State::Closed)
        return;
    Detail(std::string("closed: ") + why);
    Release();
    service_.Retire(this);
}

void Session::Release()
{
    state_ = State::Closed;
    CloseSide(client_);
    CloseSide(upstream_);
    if (openCounted_) {
        service_.Stats().OpenTcp(counted_, -1);
        openCounted_ = false;
    }
    if (udpAssociation_ != 0) {
        service_.Udp().Remove(udpAssociation_);
        udpAssociation_ = 0;
    }
}

} // namespace svc
