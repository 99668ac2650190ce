/*
 * Carries one accepted client connection from its first bytes to its end. The client sends either
 * a SOCKS5 greeting and request or something proxyheader::StartsLikeHeader recognises; Decide then
 * picks a route, names are resolved, and the target or proxy is connected. A proxy's own handshake
 * follows (SOCKS5, or HTTP CONNECT, over TLS when the proxy asks for it), and the session ends in
 * a two-way relay or a UDP association. The client and upstream Sides are epoll watchers whose
 * events reach OnSideEvents, which dispatches on state_ to Receive and Send; each Direction pairs
 * a source Side, a sink Side and a RelayBuffer. Identification and resolution call back by session
 * id through Service::FindSession, so a session that has closed is never touched. After each event
 * UpdateInterest recomputes both epoll masks, and Close hands the session to Service::Retire once
 * Release has given back its descriptors and counters.
 */
#include "session.h"

#include "httpconnect.h"
#include "keepalive.h"
#include "proxyheader.h"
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
// given up, and its descriptors with it: its peer has gone without a word.
constexpr std::uint64_t kHalfClosedIdleMs = 45 * 1000;
// A relay with no byte moving for this long gives its buffers back; they
// grow again with the next bytes.
constexpr std::uint64_t kBufferIdleMs = 2000;
// A direction that has carried this much is a bulk transfer: its bytes go
// through a pipe from then on (no copy through this process), while the
// descriptors allow.
constexpr std::uint64_t kSpliceAfterBytes = 1024 * 1024;
// Reads a relay takes in a row before it goes back to the event loop.
constexpr int kRoundsPerEvent = 16;
// A failed TLS opening with an https proxy is logged at most this often.
constexpr std::uint64_t kTlsFailureLogMs = 60 * 1000;

// Maps a failed connect's errno to a SOCKS5 reply code: ECONNREFUSED becomes connection refused
// and ETIMEDOUT becomes TTL expired; any errno not listed, including 0, becomes general failure.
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

// Turns off Nagle's algorithm so that small handshake messages and relayed bytes leave at once; a
// failing setsockopt is ignored.
void SetNoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The address of our end of the upstream connection, which goes into the success reply; an unset
// SockAddr when getsockname fails.
SockAddr LocalAddress(int fd)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return SockAddr();
    return SockAddr::From(reinterpret_cast<sockaddr*>(&storage), length);
}

// Reads the socket's pending error through SO_ERROR, which is how a non-blocking connect reports
// its outcome; 0 when there is none, or when getsockopt itself fails, since `error` starts at 0.
int SocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

} // namespace

// Each Side passes its events to the session, because handling them needs both sides and the
// session's state.
void Session::Side::OnEvents(std::uint32_t events)
{
    session->OnSideEvents(*this, events);
}

// Bytes are read from `source` into the buffer and written from it to `sink`; each direction
// starts with the first bulk threshold.
Session::Direction::Direction(Side& source, Side& sink)
    : from(source)
    , to(sink)
    , buffer(kRelayBufferBytes)
    , spliceAt(kSpliceAfterBytes)
{
}

Session::Session(
    Service& service, std::uint64_t id, UniqueFd clientFd, const SockAddr& peer, const procfs::SocketOwner& owner)
    : service_(service)
    , id_(id)
    , peer_(peer)
    , owner_(owner)
    , fromClient_(client_, upstream_)
    , fromUpstream_(upstream_, client_)
{
    client_.session = this;
    client_.fd = std::move(clientFd);
    upstream_.session = this;
    upstream_.upstream = true;
    // The handshake deadline runs from accept: a session accepted at 1000 ms must be relaying by
    // 31000 ms or CheckTimers closes it.
    lastActivityMs_ = NowMs();
    deadlineMs_ = lastActivityMs_ + kHandshakeMs;
    SetNoDelay(client_.fd.Get());
    // Registers the client socket with the loop according to the starting state.
    UpdateInterest();
}

Session::~Session()
{
    // Release can run twice: CloseSide skips closed descriptors, and the openCounted_ and
    // udpAssociation_ checks undo each counter only once.
    Release();
}

void Session::Detail(const std::string& text) const
{
    // The text is only built when verbose logging is on.
    if (Log::Verbose())
        Log::Detail("#" + std::to_string(id_) + " " + peer_.ToString() + " " + text);
}

// --- events ----------------------------------------------------------------------

void Session::OnSideEvents(Side& side, std::uint32_t events)
{
    // A closed session waits in the retired list until the current events are handled, so events
    // can still arrive for it.
    if (state_ == State::Closed)
        return;
    // While connecting, SO_ERROR tells whether the non-blocking connect worked; a failure moves on
    // to the next resolved address.
    if (side.upstream && state_ == State::Connecting) {
        const int error = SocketError(side.fd.Get());
        if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) {
            // A hang-up with no error code is treated as a refusal.
            lastConnectCode_ = ReplyCodeFor(error ? error : ECONNREFUSED);
            // ConnectNext has already advanced nextAddress_, so the address being tried is at
            // nextAddress_ - 1.
            Detail("connect to " + addresses_[nextAddress_ - 1].ToString()
                + " failed: " + std::strerror(error ? error : ECONNREFUSED));
            CloseSide(side);
            ConnectNext();
        } else if (events & EPOLLOUT) {
            OnConnected();
        }
        // ConnectNext or OnConnected may have changed state, so the masks are recomputed.
        if (state_ != State::Closed)
            UpdateInterest();
        return;
    }
    // The TLS handshake may need either readability or writability; an error goes on to the
    // EPOLLERR branch instead.
    if (side.upstream && state_ == State::TlsHandshake && !(events & EPOLLERR)) {
        ContinueTls();
        if (state_ != State::Closed)
            UpdateInterest();
        return;
    }
    // Before relaying, an upstream error still gets the client a SOCKS5 reply; during relaying the
    // client is reset; any other error simply closes.
    if (events & EPOLLERR) {
        const int error = SocketError(side.fd.Get());
        const std::string why = error ? std::strerror(error)
            : side.upstream           ? "upstream socket error"
                                      : "client socket error";
        // Before relaying, a broken proxy connection still gets the client a reply.
        if (side.upstream && state_ != State::Relaying && state_ != State::UdpControl)
            Fail(ReplyCodeFor(error), "proxy: " + why);
        else if (side.upstream && state_ == State::Relaying)
            UpstreamBroke(why.c_str());
        else
            Close(why.c_str());
        return;
    }
    // A TLS read may have waited for room to send.
    const bool tlsReadWaits = side.upstream && tls_ && tls_->WantsWrite() && (events & EPOLLOUT);
    // Hang-ups go through Receive as well, so that the read returns 0 or an error and the end is
    // recorded.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP) || tlsReadWaits)
        Receive(side);
    // Receive may have closed the session, hence the checks.
    if (state_ != State::Closed && (events & EPOLLOUT))
        Send(side);
    if (state_ != State::Closed)
        UpdateInterest();
}

void Session::Receive(Side& side)
{
    // During a UDP association the TCP connections only signal its end; any bytes that arrive are
    // read and dropped.
    if (state_ == State::UdpControl) {
        // Nothing more is expected on either control connection; the end
        // of one ends the association.
        std::uint8_t scratch[512];
        const ssize_t n = recv(side.fd.Get(), scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            Close(side.upstream ? "proxy ended the UDP association" : "UDP control connection closed");
        return;
    }
    // The direction this side feeds: its bytes go into that buffer and on to direction.to.
    Direction& direction = Leaving(side);
    // A full buffer is the back-pressure: this side stays unread until the sink drains it, and
    // UpdateInterest drops EPOLLIN meanwhile.
    if (side.eof || direction.buffer.Full())
        return;
    TlsClient* tls = side.upstream ? tls_.get() : nullptr;
    // The proxy's bytes go through TLS when it is in use; the client is always read from the plain
    // socket.
    ssize_t n = tls ? direction.buffer.ReadFrom(*tls) : direction.buffer.ReadFrom(side.fd.Get());
    // TLS may hold decrypted bytes that no socket event will announce.
    while (tls && n > 0 && tls->HasPending() && !direction.buffer.Full()) {
        const ssize_t more = direction.buffer.ReadFrom(*tls);
        if (more <= 0)
            break;
        n += more;
    }
    // Nothing to read yet; the next event retries.
    if (n == RelayBuffer::kWouldBlock)
        return;
    // Any upstream read before Relaying belongs to the proxy's handshake, whatever the exact
    // state.
    const bool clientHandshake = !side.upstream && (state_ == State::Greeting || state_ == State::Request);
    const bool proxyHandshake = side.upstream && state_ != State::Relaying;
    // A read error in the proxy's handshake becomes a SOCKS5 reply to the client; on a relayed
    // upstream the client is reset; on the client it just closes.
    if (n < 0) {
        if (proxyHandshake)
            Fail(ReplyCodeFor(errno), std::string("proxy: ") + std::strerror(errno));
        else if (side.upstream)
            UpstreamBroke(std::strerror(errno));
        else
            Close(std::strerror(errno));
        return;
    }
    lastActivityMs_ = NowMs();
    // An end of stream during either handshake ends the session. While relaying it is only
    // recorded: Send forwards it as a half-close once the buffer drains.
    if (n == 0) {
        side.eof = true;
        if (clientHandshake) {
            Close("client closed during the handshake");
            return;
        }
        if (proxyHandshake) {
            Fail(socks5::kGeneralFailure, "proxy closed the connection during its handshake");
            return;
        }
    }
    // Relayed bytes are pushed on at once; handshake bytes are parsed from the buffer they were
    // read into.
    if (state_ == State::Relaying)
        Send(direction.to);
    else if (clientHandshake)
        ProcessClientHandshake();
    else if (proxyHandshake)
        ProcessUpstreamHandshake();
}

void Session::Send(Side& side)
{
    // The side may have been closed already, for example the upstream after a failure.
    if (!side.fd.IsOpen())
        return;
    // Handshake bytes in `pending` always go before relayed bytes; relayed data waits until
    // pending has fully left.
    if (!FlushPending(side) || !side.pending.empty())
        return;
    // In Failing, the client's reply has now been sent in full, so the session can end.
    if (!side.upstream && state_ == State::Failing) {
        Close("failure reported");
        return;
    }
    if (state_ != State::Relaying)
        return;
    // The direction whose sink is this side.
    Direction& direction = Arriving(side);
    // Remembered so that room opening in a full buffer can restart reading its source below.
    const bool wasFull = direction.buffer.Full();
    TlsClient* tls = side.upstream ? tls_.get() : nullptr;
    const ssize_t n = tls ? direction.buffer.WriteTo(*tls) : direction.buffer.WriteTo(side.fd.Get());
    // A would-block leaves the bytes for the next EPOLLOUT; any other error ends the session.
    if (n < 0 && n != RelayBuffer::kWouldBlock) {
        Close(std::strerror(errno));
        return;
    }
    if (n > 0) {
        lastActivityMs_ = NowMs();
        if (counted_) {
            // Towards the client is what the program received.
            const auto bytes = static_cast<std::uint64_t>(n);
            // For example, 1000 bytes written to the client count as 1000 received by the program
            // and 0 sent.
            service_.Stats().AddTcp(counted_, side.upstream ? 0 : bytes, side.upstream ? bytes : 0);
        }
    }
    // Bytes through TLS must pass through here to be sealed or opened. No
    // pipe to be had (the user's pipe memory spent): tried again only after
    // as many bytes more, not at every write.
    if (direction.buffer.Empty() && !direction.buffer.Splicing() && direction.buffer.Moved() >= direction.spliceAt
        && !tls_ && service_.MaySplice() && !direction.buffer.StartSplicing())
        direction.spliceAt = direction.buffer.Moved() + kSpliceAfterBytes;
    // The source has ended and everything it sent is delivered, so the end is passed on with a
    // half-close; when this side has also ended, its socket is closed.
    if (direction.buffer.Empty() && direction.from.eof && !side.shut) {
        if (tls)
            tls->Shutdown();
        shutdown(side.fd.Get(), SHUT_WR);
        side.shut = true;
        if (side.eof)
            CloseSide(side);
    }
    // Both sides half-closed means both directions are done.
    if (client_.shut && upstream_.shut) {
        Close("finished");
        return;
    }
    // Room again: the other side may have more waiting. Taken at once only
    // a few rounds deep: a source and a sink that both keep up would go on
    // reading and writing here, each round deeper in the stack, while every
    // other session waits. Epoll reports the rest (level-triggered); bytes
    // TLS has already opened get no event, so those are always taken.
    if (wasFull && !direction.buffer.Full() && !direction.from.eof) {
        // Decrypted bytes held by TLS get no epoll event, so they are taken even past the depth
        // limit.
        const bool tlsHolds = direction.from.upstream && tls_ && tls_->HasPending();
        if (relayRounds_ < kRoundsPerEvent || tlsHolds) {
            ++relayRounds_;
            Receive(direction.from);
            --relayRounds_;
        }
    }
}

// Writes the side's handshake bytes. It returns false only when a send error closed the session; a
// would-block returns true with bytes left over.
bool Session::FlushPending(Side& side)
{
    std::string& pending = side.pending;
    while (!pending.empty()) {
        TlsClient* tls = side.upstream ? tls_.get() : nullptr;
        const ssize_t n = tls ? tls->Write(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size())
                              : send(side.fd.Get(), pending.data(), pending.size(), MSG_NOSIGNAL);
        // The TLS writer reports would-block with its own value rather than errno.
        if (n == ByteStream::kWouldBlock)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            Close(std::strerror(errno));
            return false;
        }
        // A partial write keeps the unsent tail for the next EPOLLOUT.
        pending.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// --- the client's handshake ---------------------------------------------------------

void Session::ProcessClientHandshake()
{
    // Only the first bytes of a connection are checked for this header; once past Greeting
    // everything is read as SOCKS5.
    if (state_ == State::Greeting
        && proxyheader::StartsLikeHeader(fromClient_.buffer.Data(), fromClient_.buffer.Size())) {
        ProcessRedirectHeader();
        return;
    }
    if (state_ == State::Greeting) {
        std::size_t used = 0;
        bool noAuth = false;
        const auto result = socks5::ParseGreeting(fromClient_.buffer.Data(), fromClient_.buffer.Size(), used, noAuth);
        // Parse::Incomplete waits for more bytes, which the next read appends to the buffer.
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Close("not a SOCKS5 greeting");
            return;
        }
        // Only the greeting's bytes are consumed; a request sent in the same packet stays in the
        // buffer and is parsed below in this same call.
        fromClient_.buffer.Consume(used);
        if (!noAuth) {
            // No method we accept was offered: the refusal is sent and Send closes the session
            // once it has gone out.
            client_.pending = std::string { char(socks5::kVersion), char(socks5::kMethodNone) };
            state_ = State::Failing;
            Send(client_);
            return;
        }
        client_.pending = std::string { char(socks5::kVersion), char(socks5::kMethodNoAuth) };
        state_ = State::Request;
        Send(client_);
        // Send may have closed the session on a write error.
        if (state_ == State::Closed)
            return;
    }
    // Reached in the same call when the request came together with the greeting, or later when its
    // bytes arrive.
    if (state_ == State::Request) {
        std::size_t used = 0;
        std::uint8_t code = 0;
        const auto result
            = socks5::ParseRequest(fromClient_.buffer.Data(), fromClient_.buffer.Size(), used, request_, code);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Fail(code, "malformed SOCKS5 request");
            return;
        }
        fromClient_.buffer.Consume(used);
        // Only CONNECT and UDP ASSOCIATE are served.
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
    // Identification is started at most once per session.
    if (identifyStarted_)
        return;
    identifyStarted_ = true;
    Service* service = &service_;
    const std::uint64_t id = id_;
    // The callback captures the service and the id, not the session: if the session has closed
    // meanwhile, FindSession returns null and the result is dropped.
    service_.Programs().Identify(owner_, [service, id](std::string name) {
        if (Session* s = service->FindSession(id))
            s->OnIdentified(name);
    });
}

void Session::OnIdentified(const std::string& name)
{
    identified_ = true;
    program_ = name;
    // The result only resumes a session still waiting in Deciding.
    if (state_ == State::Deciding) {
        Decide();
        if (state_ != State::Closed)
            UpdateInterest();
    }
}

void Session::Decide()
{
    const bool udp = request_.command == socks5::kCmdUdpAssociate;
    // Switches are read from the block for each session, so a change applies to the next request.
    switches_ = service_.Block().ReadSwitches();
    if (udp && !switches_.redirectUdp) {
        Fail(socks5::kCommandNotSupported, "UDP redirection is off");
        return;
    }
    if (udp && !service_.Udp().IsBound()) {
        Fail(socks5::kGeneralFailure, "no UDP relay: its port could not be bound");
        return;
    }
    // The program only matters when a proxy could be used; otherwise no identification is waited
    // for.
    const bool wantsProxy = switches_.connected && (udp ? switches_.redirectUdp : switches_.redirectTcp);
    if (wantsProxy && !identified_) {
        StartIdentify();
        return; // OnIdentified comes back here
    }
    const bool selected = wantsProxy && service_.Block().IsSelected(program_, switches_);
    // The rules list is consulted only for TCP.
    const bool directByRules = !udp && service_.Rules().IsDirect(request_.target);
    // Without a proxy wanted, proxy_ is reset to default settings.
    proxy_ = wantsProxy ? service_.Block().ReadProxy() : ProxySettings();
    route_ = DecideRoute(switches_, udp, selected, directByRules, proxy_);
    Detail("program \"" + program_ + "\": " + route_.why);
    if (route_.kind == RouteDecision::Kind::Refuse) {
        Log::Write("Refused a connection of \"" + program_ + "\": " + route_.why);
        Fail(route_.refuseCode, route_.why);
        return;
    }
    // Only proxied traffic is counted per program.
    if (route_.kind == RouteDecision::Kind::Proxy)
        counted_ = service_.Stats().Program(program_);

    if (udp) {
        if (route_.kind == RouteDecision::Kind::Direct) {
            // A direct association has no proxy relay, hence the unset address.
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
    // Host names reach the proxy unresolved when DNS redirection is on or the proxy settings ask
    // for it.
    const bool namesToProxy = proxied && (switches_.redirectDns || proxy_.namesToProxy);
    // Nothing to resolve: the target is an address, or its name goes to the proxy as it is.
    if (target.kind == Target::Kind::Address || namesToProxy) {
        if (proxied)
            ResolveProxy();
        else
            ConnectTo({ target.address });
        return;
    }
    ResolveThen(target.name, target.port, socks5::kHostUnreachable, "cannot resolve " + target.name,
        [proxied](Session& s, std::vector<SockAddr> found) {
            if (!proxied) {
                s.ConnectTo(std::move(found));
                return;
            }
            // The proxy is then given the first address found, as an address.
            s.upstreamTarget_.kind = Target::Kind::Address;
            s.upstreamTarget_.address = found.front();
            s.upstreamTarget_.name.clear();
            // Rules may match an address that the name alone did not; such traffic goes direct and
            // is no longer counted.
            if (s.service_.Rules().IsDirect(s.upstreamTarget_)) {
                // The rules list sends this address direct after all.
                s.route_.kind = RouteDecision::Kind::Direct;
                s.counted_ = nullptr;
                s.ConnectTo(std::move(found));
            } else {
                s.ResolveProxy();
            }
        });
}

void Session::ResolveProxy()
{
    // Marks that the proxy is being contacted, so NoteProxyOpening reports on it.
    proxyTried_ = true;
    SockAddr numeric;
    // A numeric proxy host needs no look-up.
    if (SockAddr::ParseNumeric(proxy_.host, proxy_.port, numeric)) {
        ConnectTo({ numeric });
        return;
    }
    ResolveThen(proxy_.host, proxy_.port, socks5::kGeneralFailure, "cannot resolve the proxy " + proxy_.host,
        [](Session& s, std::vector<SockAddr> found) { s.ConnectTo(std::move(found)); });
}

void Session::ResolveThen(const std::string& host, std::uint16_t port, std::uint8_t code, std::string why,
    std::function<void(Session& session, std::vector<SockAddr> addresses)> found)
{
    // The callback acts only while the state is still Resolving; a session that has failed or
    // closed meanwhile ignores the answer.
    state_ = State::Resolving;
    Service* service = &service_;
    const std::uint64_t id = id_;
    service_.Names().Resolve(host, port, true,
        [service, id, code, why = std::move(why), found = std::move(found)](
            std::vector<SockAddr> addresses, int error) {
            Session* s = service->FindSession(id);
            if (!s || s->state_ != State::Resolving)
                return;
            // An empty answer fails like an error, so `found` always gets at least one address.
            if (error != 0 || addresses.empty())
                s->Fail(code, why);
            else
                found(*s, std::move(addresses));
            if (s->state_ != State::Closed)
                s->UpdateInterest();
        });
}

void Session::ConnectTo(std::vector<SockAddr> addresses)
{
    addresses_ = std::move(addresses);
    nextAddress_ = 0;
    ConnectNext();
}

void Session::ConnectNext()
{
    // Tries each address in turn until one connects immediately or is still in progress.
    while (nextAddress_ < addresses_.size()) {
        const SockAddr& address = addresses_[nextAddress_++];
        const int fd = socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket that cannot be created skips this address.
        if (fd < 0) {
            lastConnectCode_ = socks5::kGeneralFailure;
            continue;
        }
        upstream_.fd.Reset(fd);
        // A connect that succeeds at once goes straight on.
        if (connect(fd, address.Raw(), address.length) == 0) {
            OnConnected();
            return;
        }
        // The outcome comes later as EPOLLOUT or an error, handled in OnSideEvents.
        if (errno == EINPROGRESS) {
            state_ = State::Connecting;
            return;
        }
        lastConnectCode_ = ReplyCodeFor(errno);
        Detail("connect to " + address.ToString() + " failed: " + std::strerror(errno));
        // The failed socket is closed before the next address gets a new one.
        CloseSide(upstream_);
    }
    // Every address failed; the reply carries the code of the last failure.
    Fail(lastConnectCode_,
        route_.kind == RouteDecision::Kind::Proxy ? "cannot reach the proxy"
                                                  : "cannot reach " + request_.target.ToString());
}

// --- the proxy's handshake ----------------------------------------------------------

void Session::OnConnected()
{
    SetNoDelay(upstream_.fd.Get());
    // The connection to the target or the proxy gets watched for a peer that disappears silently.
    WatchForDeadPeer(upstream_.fd.Get());
    if (route_.kind == RouteDecision::Kind::Direct) {
        BeginRelay();
        return;
    }
    // A TLS proxy always speaks HTTP CONNECT: ContinueTls sends that request once the handshake is
    // done.
    if (proxy_.tls) {
        tls_ = std::make_unique<TlsClient>();
        if (!tls_->Start(upstream_.fd.Get(), proxy_.host)) {
            Fail(socks5::kGeneralFailure, "TLS with the proxy: " + tls_->Error());
            return;
        }
        state_ = State::TlsHandshake;
        ContinueTls();
        return;
    }
    // The request waits in `pending`, and Send writes what the socket takes now.
    if (proxy_.protocol == ProxySettings::Protocol::Http) {
        upstream_.pending = httpconnect::BuildRequest(upstreamTarget_, proxy_.user, proxy_.password);
        state_ = State::HttpReply;
    } else {
        upstream_.pending = socks5::BuildGreeting(!proxy_.user.empty());
        state_ = State::ProxyMethod;
    }
    Send(upstream_);
}

void Session::ContinueTls()
{
    // Run again on each upstream event until the handshake finishes or fails.
    switch (tls_->Handshake()) {
    case TlsClient::Step::WantRead:
    case TlsClient::Step::WantWrite:
        return; // UpdateInterest waits for what it needs
    case TlsClient::Step::Failed: {
        // Said in the log even without debug logging (at most once a
        // minute): an https proxy that never works should say why.
        static std::uint64_t loggedAtMs = 0;
        const std::uint64_t now = NowMs();
        if (loggedAtMs == 0 || now - loggedAtMs >= kTlsFailureLogMs) {
            loggedAtMs = now;
            Log::Write(
                "TLS with the proxy " + proxy_.host + ":" + std::to_string(proxy_.port) + " failed: " + tls_->Error());
        }
        Fail(socks5::kGeneralFailure, "TLS with the proxy failed: " + tls_->Error());
        return;
    }
    case TlsClient::Step::Done:
        break;
    }
    Detail("TLS with the proxy: " + tls_->Version());
    // Over TLS the CONNECT request is written through tls_ by FlushPending.
    upstream_.pending = httpconnect::BuildRequest(upstreamTarget_, proxy_.user, proxy_.password);
    state_ = State::HttpReply;
    Send(upstream_);
}

void Session::SendProxyRequest()
{
    if (request_.command == socks5::kCmdUdpAssociate) {
        // The address we will send from is not known yet; zeros say so.
        Target any;
        any.address = SockAddr::IPv4(reinterpret_cast<const std::uint8_t*>("\0\0\0\0"), 0);
        upstream_.pending = socks5::BuildRequest(socks5::kCmdUdpAssociate, any);
    } else {
        upstream_.pending = socks5::BuildRequest(socks5::kCmdConnect, upstreamTarget_);
    }
    state_ = State::ProxyReply;
    Send(upstream_);
}

void Session::ProcessUpstreamHandshake()
{
    // An HTTP proxy answers CONNECT with a status line and headers; the header is consumed and any
    // bytes after it stay for the relay.
    if (state_ == State::HttpReply) {
        std::size_t headerLength = 0;
        int status = 0;
        const auto result = httpconnect::ParseResponse(reinterpret_cast<const char*>(fromUpstream_.buffer.Data()),
            fromUpstream_.buffer.Size(), headerLength, status);
        if (result == httpconnect::Parse::Incomplete)
            return;
        if (result == httpconnect::Parse::Bad) {
            Fail(socks5::kGeneralFailure, "the HTTP proxy's answer is not HTTP");
            return;
        }
        fromUpstream_.buffer.Consume(headerLength);
        // Only status 407, a refused login, counts against the proxy; any other answer shows it is
        // working.
        NoteProxyOpening(status != 407); // it answered; only a refused login is its failure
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
        const auto result = socks5::ParseMethodChoice(fromUpstream_.buffer.Data(), fromUpstream_.buffer.Size(), method);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Fail(socks5::kGeneralFailure, "the proxy does not speak SOCKS5");
            return;
        }
        // The method choice is a fixed two bytes.
        fromUpstream_.buffer.Consume(2);
        if (method == socks5::kMethodNoAuth) {
            SendProxyRequest();
        } else if (method == socks5::kMethodPassword && !proxy_.user.empty()) {
            upstream_.pending = socks5::BuildPasswordAuth(proxy_.user, proxy_.password);
            state_ = State::ProxyAuth;
            Send(upstream_);
        } else {
            Fail(socks5::kGeneralFailure, "the proxy accepts none of our authentication methods");
        }
        return;
    }
    if (state_ == State::ProxyAuth) {
        bool accepted = false;
        const auto result = socks5::ParseAuthReply(fromUpstream_.buffer.Data(), fromUpstream_.buffer.Size(), accepted);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad || !accepted) {
            Fail(socks5::kGeneralFailure, "the proxy rejected the user name or password");
            return;
        }
        // The authentication reply is a fixed two bytes.
        fromUpstream_.buffer.Consume(2);
        SendProxyRequest();
        return;
    }
    if (state_ == State::ProxyReply) {
        std::size_t used = 0;
        std::uint8_t code = 0;
        SockAddr bound;
        const auto result
            = socks5::ParseReply(fromUpstream_.buffer.Data(), fromUpstream_.buffer.Size(), used, code, bound);
        if (result == socks5::Parse::Incomplete)
            return;
        if (result == socks5::Parse::Bad) {
            Fail(socks5::kGeneralFailure, "malformed reply from the proxy");
            return;
        }
        fromUpstream_.buffer.Consume(used);
        NoteProxyOpening(true); // it answered, whatever the destination did
        if (code != socks5::kSucceeded) {
            // Codes above kAddressNotSupported are not defined SOCKS5 replies, so the client gets
            // general failure for them.
            Fail(code <= socks5::kAddressNotSupported ? code : socks5::kGeneralFailure,
                "the proxy refused with code " + std::to_string(code));
            return;
        }
        if (request_.command == socks5::kCmdUdpAssociate) {
            // A relay address of zeros means "the proxy's own address".
            if (!bound.IsSet() || bound.IsUnspecified()) {
                // The proxy's answer keeps its port, but its address becomes the one we connected
                // to, found at nextAddress_ - 1.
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
    // A diverted session never spoke SOCKS5, so it gets no reply.
    if (!diverted_)
        client_.pending += socks5::BuildReply(socks5::kSucceeded, LocalAddress(upstream_.fd.Get()));
    state_ = State::Relaying;
    // Relaying has no deadline; idle timers in CheckTimers take over.
    deadlineMs_ = 0;
    // Counted as an open connection only for proxied traffic, and undone once in Release.
    if (counted_) {
        service_.Stats().OpenTcp(counted_, +1);
        openCounted_ = true;
    }
    Detail("relaying via " + std::string(counted_ ? "proxy" : "direct"));
    // The client's reply goes first; then any client bytes buffered during the handshake go
    // upstream.
    Send(client_);
    if (state_ == State::Relaying)
        Send(upstream_);
}

void Session::BeginUdp(const SockAddr& proxyRelay)
{
    // The client's datagram source is known in advance only when its request named an address.
    SockAddr expected;
    if (request_.target.kind == Target::Kind::Address)
        expected = request_.target.address;
    udpAssociation_ = service_.Udp().Create(id_, expected, proxyRelay, counted_,
        route_.kind == RouteDecision::Kind::Proxy && (switches_.redirectDns || proxy_.namesToProxy));
    // Create returns 0 when it could not open the association.
    if (udpAssociation_ == 0) {
        Fail(socks5::kGeneralFailure, "cannot open a UDP socket");
        return;
    }
    // The client is told the address of our UDP relay, not the proxy's.
    client_.pending += socks5::BuildReply(socks5::kSucceeded, service_.Udp().PublicAddress());
    state_ = State::UdpControl;
    deadlineMs_ = 0;
    Send(client_);
}

void Session::NoteProxyOpening(bool worked)
{
    // Noted at most once per session, and only when a proxy was contacted.
    if (!proxyTried_ || proxyNoted_)
        return;
    proxyNoted_ = true;
    service_.ProxyHealth().Note(proxy_.host, proxy_.port, worked);
}

void Session::UpstreamBroke(const char* why)
{
    // Before both sockets close, the client's socket goes through ResetOnClose, so the break
    // upstream is passed on to the client as more than a normal end.
    if (client_.fd.IsOpen())
        ResetOnClose(client_.fd.Get());
    Close(why);
}

void Session::Fail(std::uint8_t code, const std::string& why)
{
    NoteProxyOpening(false); // no-op unless the proxy's opening was under way
    // A diverted session has no SOCKS5 reply to send, so it is reset instead.
    if (diverted_) {
        Reset(why);
        return;
    }
    Detail("failed: " + why);
    CloseSide(upstream_);
    // Failure replies carry an unset bound address.
    client_.pending += socks5::BuildReply(code, SockAddr());
    state_ = State::Failing;
    // For example, a failure at 10000 ms closes the session at 15000 ms even if the reply was
    // never read.
    deadlineMs_ = NowMs() + 5000; // a client that does not read is not waited for
    Send(client_);
    if (state_ != State::Closed)
        UpdateInterest();
}

void Session::CheckTimers(std::uint64_t nowMs)
{
    if (state_ == State::Closed)
        return;
    if (deadlineMs_ != 0 && nowMs >= deadlineMs_) {
        // A deadline passing during the proxy's handshake counts against the proxy; in Failing the
        // failure has already been noted.
        if (state_ != State::Failing)
            NoteProxyOpening(false);
        Close("handshake took too long");
        return;
    }
    // For example, with the client ended and no byte moving since 100 s, the relay closes at 145
    // s.
    if (state_ == State::Relaying && (client_.eof || upstream_.eof) && nowMs - lastActivityMs_ >= kHalfClosedIdleMs) {
        Close("half-closed and idle");
        return;
    }
    // Buffers idle for 2 s are released; they grow again with the next bytes.
    if (!IsHandshaking() && nowMs - lastActivityMs_ >= kBufferIdleMs) {
        fromClient_.buffer.Release();
        fromUpstream_.buffer.Release();
    }
}

// --- sockets ----------------------------------------------------------------------

void Session::SetMask(Side& side, std::uint32_t mask)
{
    if (!side.fd.IsOpen())
        return;
    // A socket we want nothing from leaves epoll: a hung-up socket would
    // otherwise report EPOLLHUP on every wait.
    if (mask == 0) {
        // Leaving epoll is also how a side with nothing wanted stops being woken.
        if (side.registered) {
            service_.Loop().Remove(side.fd.Get());
            side.registered = false;
        }
        side.mask = 0;
        return;
    }
    // Unchanged masks need no epoll call.
    if (side.registered && side.mask == mask)
        return;
    const bool ok = side.registered ? service_.Loop().Modify(side.fd.Get(), mask, &side)
                                    : service_.Loop().Add(side.fd.Get(), mask, &side);
    // An epoll failure ends the session, since its socket could no longer be served.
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
    // Unsent handshake bytes need writability in any state.
    if (!client_.pending.empty())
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
    case State::TlsHandshake:
    case State::HttpReply:
        // Client bytes sent early are read and kept, as far as the buffer holds, until the relay
        // starts.
        if (!client_.eof && !fromClient_.buffer.Full())
            clientMask |= EPOLLIN;
        // A connect in progress signals through writability; in Deciding and Resolving there is no
        // upstream socket yet.
        if (state_ == State::Connecting)
            upstreamMask |= EPOLLOUT;
        else if (state_ != State::Deciding && state_ != State::Resolving)
            upstreamMask |= EPOLLIN | (upstream_.pending.empty() ? 0u : std::uint32_t(EPOLLOUT));
        break;
    case State::Relaying:
        if (!client_.eof && !fromClient_.buffer.Full())
            clientMask |= EPOLLIN;
        // Each direction wants writability on its sink while its buffer holds bytes, and
        // readability on its source while there is room.
        if (!fromUpstream_.buffer.Empty())
            clientMask |= EPOLLOUT;
        if (!upstream_.eof && !fromUpstream_.buffer.Full())
            upstreamMask |= EPOLLIN;
        if (!upstream_.pending.empty() || !fromClient_.buffer.Empty())
            upstreamMask |= EPOLLOUT;
        break;
    case State::UdpControl:
        // Watched only to notice either control connection ending.
        clientMask |= EPOLLIN;
        upstreamMask |= EPOLLIN;
        break;
    case State::Failing:
    case State::Closed:
        break;
    }
    // TLS may need to write before a read can go on.
    if (tls_ && tls_->WantsWrite() && upstreamMask != 0)
        upstreamMask |= EPOLLOUT;
    SetMask(client_, clientMask);
    // SetMask on the client may have closed the session.
    if (state_ != State::Closed)
        SetMask(upstream_, upstreamMask);
}

void Session::CloseSide(Side& side)
{
    if (!side.fd.IsOpen())
        return;
    // The descriptor leaves epoll before it is closed.
    if (side.registered)
        service_.Loop().Remove(side.fd.Get());
    side.fd.Reset();
    side.registered = false;
    side.mask = 0;
}

void Session::Close(const char* why)
{
    // Close runs at most once; Retire then deletes the session after the current events.
    if (state_ == State::Closed)
        return;
    Detail(std::string("closed: ") + why);
    Release();
    service_.Retire(this);
}

void Session::Release()
{
    // Closed is set first, so callbacks and events that arrive during the teardown are ignored.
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
