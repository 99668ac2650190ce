// The redirect service as a whole: its named objects, its two loopback
// sockets, the event loop and the sessions it carries.
#pragma once

#include "blockview.h"
#include "destrules.h"
#include "eventloop.h"
#include "namemap.h"
#include "netaddr.h"
#include "peerowners.h"
#include "proxyhealth.h"
#include "traffic.h"
#include "uniquefd.h"

#include "contract/serviceargs.h"
#include "contract/serviceerrors.h"
#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace svc {

class Completions;
class Identifier;
class ModuleUdp;
class Resolver;
class Session;
class UdpRelay;

// Exit status when the service could not start (bad arguments, no data
// block, mutex unusable); fatal errors exit with their error code.
constexpr int kExitCannotStart = 70;

class Service {
public:
    explicit Service(contract::ServiceArguments arguments);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Runs until SIGTERM/SIGINT (returns 0) or a fatal error (returns its code).
    int Run();

    // For the sessions.
    EventLoop& Loop() { return loop_; }
    Resolver& Names() { return *resolver_; }
    // The names the redirect module handed out addresses for.
    NameMap& NameMapping() { return nameMap_; }
    Identifier& Programs() { return *identifier_; }
    Traffic& Stats() { return traffic_; }
    ProxyHealthCounter& ProxyHealth() { return proxyHealth_; }
    BlockView& Block() { return *block_; }
    const DestinationRules& Rules() const { return rules_.Rules(); }
    UdpRelay& Udp() { return *udp_; }
    // Datagrams the redirect module diverted.
    ModuleUdp& ModuleDatagrams() { return *moduleUdp_; }
    PeerOwners& Owners() { return owners_; }
    // Whether a relay may take a pipe (two descriptors) for a bulk transfer.
    bool MaySplice() const { return splice_ && DescriptorsInUse() + 2 <= descriptorBudget_; }
    // True when `owner` is this service's own user; otherwise the refusal
    // of `peer`'s `what` ("connection", "datagram") is noted and logged.
    bool IsOwnUser(const procfs::SocketOwner& owner, const SockAddr& peer, const char* what);
    // A live session, or null once it has closed.
    Session* FindSession(std::uint64_t id);
    // A closing session is deleted once the current events are handled.
    void Retire(Session* session);
    // Writes `code` to the data block, logs, and ends the loop.
    void Fatal(contract::ServiceError code, const std::string& why);

    // Recurring events are logged at most once a minute, with their count.
    struct Throttled {
        std::uint64_t count = 0;
        std::uint64_t lastLogMs = 0;
        bool ShouldLog(std::uint64_t nowMs);
    };

private:
    struct Watch final : EventLoop::Watcher {
        Service* service = nullptr;
        void (Service::*handler)() = nullptr;
        void OnEvents(std::uint32_t) override { (service->*handler)(); }
    };

    int Start();
    void Stop();
    void OnAccept();
    void OnSignal();
    void OnCompletions();
    void OnWake();
    int NextWakeMs() const;
    void Tick();
    void LogSettingsChanges();
    // Follows the proxy in use and writes its counts into the block's tail.
    void PublishProxyHealth();
    void CloseProxiedSessions();
    void PauseAccepting(std::uint64_t nowMs);
    // Frees descriptors for one more session by closing the oldest
    // connections still in their handshake; false when none can go.
    bool MakeRoom();
    std::size_t DescriptorsInUse() const;

    contract::ServiceArguments args_;
    EventLoop loop_;
    platform::NamedMutex mutex_;
    platform::SharedMemory dataMemory_;
    platform::SharedMemory statMemory_;
    std::unique_ptr<BlockView> block_;
    contract::StatBlock* stat_ = nullptr;
    RulesFile rules_;
    Traffic traffic_;
    ProxyHealthCounter proxyHealth_;
    std::unique_ptr<Completions> completions_;
    std::unique_ptr<Resolver> resolver_;
    std::unique_ptr<Identifier> identifier_;
    std::unique_ptr<UdpRelay> udp_;
    std::unique_ptr<ModuleUdp> moduleUdp_;
    PeerOwners owners_;
    std::uint32_t ownUid_ = 0;
    SockAddr local_;
    Throttled refused_;
    Throttled shed_;
    NameMap nameMap_;

    UniqueFd listenFd_;
    UniqueFd signalFd_;
    Watch listenWatch_;
    Watch signalWatch_;
    Watch completionsWatch_;
    bool accepting_ = false;
    std::uint64_t resumeAcceptAt_ = 0;

    std::unordered_map<std::uint64_t, std::unique_ptr<Session>> sessions_;
    std::vector<std::unique_ptr<Session>> retired_;
    std::uint64_t nextSessionId_ = 1;
    // Sessions in accept order, the ones past their handshake dropped lazily.
    std::deque<std::uint64_t> handshakes_;
    std::size_t descriptorBudget_ = 0;
    bool splice_ = true;
    // Sessions open at the last heap trim, or the most since.
    std::size_t sessionsAtTrim_ = 0;

    std::uint64_t nextTickAt_ = 0;
    int exitCode_ = 0;
    Switches lastSwitches_;
    std::string lastProxyText_;
};

} // namespace svc
