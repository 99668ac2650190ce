// One local SOCKS5 client connection: its handshake, the decision where it
// goes, the way there (direct, or through the proxy's own handshake), then
// the relay of bytes both ways with bounded buffers and half-close. A UDP
// ASSOCIATE keeps its session as the association's control connection.
#pragma once

#include "blockview.h"
#include "eventloop.h"
#include "netaddr.h"
#include "procowner.h"
#include "relaybuffer.h"
#include "routing.h"
#include "socks5.h"
#include "tlsclient.h"
#include "uniquefd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace svc {

class Service;
struct ProgramTraffic;

class Session {
public:
    // `owner`: what the kernel told of the client's socket at accept time.
    Session(
        Service& service, std::uint64_t id, UniqueFd clientFd, const SockAddr& peer, const procfs::SocketOwner& owner);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint64_t Id() const { return id_; }
    // Starts the program look-up early, while the client still talks.
    void StartIdentify();
    // Called once a second: gives up handshakes and dead half-closed relays.
    void CheckTimers(std::uint64_t nowMs);
    bool IsClosed() const { return state_ == State::Closed; }
    // Not yet relaying: its handshake, look-ups or connect are under way.
    bool IsHandshaking() const
    {
        return state_ != State::Relaying && state_ != State::UdpControl && state_ != State::Closed;
    }
    // Carried through the proxy (relaying or an association through it).
    bool IsProxied() const { return route_.kind == RouteDecision::Kind::Proxy && state_ != State::Closed; }
    // Ends the session at once (an association's end, service shutdown).
    void Close(const char* why);

private:
    enum class State {
        Greeting,
        Request,
        Deciding, // waiting for the program's name
        Resolving, // waiting for a host name
        Connecting,
        ProxyMethod,
        ProxyAuth,
        ProxyReply,
        TlsHandshake, // with an https proxy, before its HTTP CONNECT
        HttpReply,
        Relaying,
        UdpControl,
        Failing, // sending a failure reply, then closing
        Closed,
    };

    // One end of the session: the local client, or the upstream (the
    // destination itself or the proxy).
    struct Side final : EventLoop::Watcher {
        Session* session = nullptr;
        bool upstream = false;
        UniqueFd fd;
        std::uint32_t mask = 0;
        bool registered = false;
        std::string pending; // handshake bytes, sent before relayed ones
        bool eof = false; // it sends nothing more
        bool shut = false; // we told it we send nothing more
        void OnEvents(std::uint32_t events) override;
    };

    // Bytes on their way from one side to the other. While relaying, the
    // buffer is the backpressure; during a handshake it holds what the
    // parsers have not taken yet.
    struct Direction {
        Direction(Side& source, Side& sink);
        Side& from;
        Side& to;
        RelayBuffer buffer;
        // Bytes moved by which the next switch to a pipe is tried.
        std::uint64_t spliceAt;
    };

    void OnSideEvents(Side& side, std::uint32_t events);
    // Reads what `side` sent into the direction leaving it.
    void Receive(Side& side);
    // Sends `side` its pending handshake bytes, then the relayed ones.
    void Send(Side& side);
    Direction& Leaving(Side& side) { return side.upstream ? fromUpstream_ : fromClient_; }
    Direction& Arriving(Side& side) { return side.upstream ? fromClient_ : fromUpstream_; }
    void ProcessClientHandshake();
    void ProcessUpstreamHandshake();
    // A connection the redirect module diverted: its header instead of a
    // SOCKS5 handshake (sessionheader.cpp).
    void ProcessRedirectHeader();
    // Sends the module its answer, then closes.
    void Answer(const std::string& answer);
    // Ends the connection with a reset: what a program whose destination
    // cannot be reached sees on a diverted connection.
    void Reset(const std::string& why);

    void OnIdentified(const std::string& name);
    void Decide();
    void ResolveTarget();
    void ResolveProxy();
    // Looks `host` up on a helper thread. Should this session still wait
    // for the answer, it fails with `code` and `why` where nothing was
    // found, else `found` goes on with the addresses.
    void ResolveThen(const std::string& host, std::uint16_t port, std::uint8_t code, std::string why,
        std::function<void(Session& session, std::vector<SockAddr> addresses)> found);
    // Tries `addresses` in order.
    void ConnectTo(std::vector<SockAddr> addresses);
    void ConnectNext();
    void OnConnected();
    void SendProxyRequest();
    void ContinueTls();
    void BeginRelay();
    void BeginUdp(const SockAddr& proxyRelay);
    void Fail(std::uint8_t code, const std::string& why);
    // The opening through the proxy ended, for the proxy's counts; once.
    void NoteProxyOpening(bool worked);
    // The upstream broke while relaying: the client's connection is reset.
    void UpstreamBroke(const char* why);
    void CloseSide(Side& side);
    // Closes the sockets and gives back what the session holds.
    void Release();
    void UpdateInterest();
    void SetMask(Side& side, std::uint32_t mask);
    bool FlushPending(Side& side);
    void Detail(const std::string& text) const;

    Service& service_;
    std::uint64_t id_;
    SockAddr peer_;
    procfs::SocketOwner owner_;
    State state_ = State::Greeting;
    Side client_;
    Side upstream_;
    std::unique_ptr<TlsClient> tls_; // the link to an https proxy
    Direction fromClient_;
    Direction fromUpstream_;

    socks5::Request request_;
    Switches switches_;
    ProxySettings proxy_;
    RouteDecision route_;
    bool identifyStarted_ = false;
    bool identified_ = false;
    std::string program_;
    ProgramTraffic* counted_ = nullptr; // set only for proxied traffic
    bool openCounted_ = false;
    Target upstreamTarget_; // what the proxy is asked for
    std::vector<SockAddr> addresses_; // where to connect, tried in order
    std::size_t nextAddress_ = 0;
    std::uint8_t lastConnectCode_ = socks5::kGeneralFailure;
    bool proxyTried_ = false; // the opening through the proxy has begun
    bool proxyNoted_ = false; // and its outcome has been counted
    std::uint64_t udpAssociation_ = 0;
    bool diverted_ = false; // came with the module's header: no SOCKS5 replies
    int relayRounds_ = 0; // reads taken in a row since the last event

    std::uint64_t deadlineMs_;
    std::uint64_t lastActivityMs_;
};

} // namespace svc
