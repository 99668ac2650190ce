/*
 * Runs the local service behind the SOCKS5 port. Start raises the descriptor limit, claims the
 * named mutex and opens the shared data and statistics blocks. It then binds TCP and UDP on the
 * loopback port and puts the signal, listening and helper-queue descriptors into one event loop.
 * Run drives that loop until a signal or Fatal stops it, and Stop then takes everything down.
 * OnAccept admits only the service's own user and, when descriptors run short, closes the oldest
 * connection still in its handshake. Once a second, Tick publishes traffic, follows changed
 * switches, refreshes the rules and runs every session's timers.
 */
#include "service.h"

#include "moduleudp.h"
#include "session.h"
#include "svclog.h"
#include "udprelay.h"
#include "workers.h"

#include "contract/sharedata.h"
#include "contract/statblock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svc {
namespace {

constexpr std::uint64_t kTickMs = 1000;
// After running out of descriptors, accepting waits this long, so the
// waiting connection does not spin the loop.
constexpr std::uint64_t kAcceptPauseMs = 200;
// Caps one OnAccept pass, so a flood of connections cannot hold up the loop's other descriptors.
constexpr int kAcceptsPerWake = 128;
constexpr int kResolverThreads = 4;
// Descriptors sessions never take: the service's own files, its look-ups
// and UDP sockets stay possible when connections have taken all the rest.
constexpr std::size_t kReservedDescriptors = 64;
constexpr std::uint64_t kLogEveryMs = 60 * 1000;
// How far the session count must fall below its last high mark before Tick calls malloc_trim.
constexpr std::size_t kSessionsBeforeTrim = 64;

// As many descriptors as the hard limit allows: each relayed connection
// holds two. Returns the limit now in force.
std::size_t RaiseDescriptorLimit()
{
    rlimit limit {};
    // When the limit cannot be read, 1024 is taken as the limit.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // If raising fails, the limit is read again, so the value returned is the one really in
        // force.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    // RLIM_INFINITY, or any limit above 2^24, counts as 2^24.
    constexpr rlim_t kLargest = 1 << 24;
    return static_cast<std::size_t>(
        limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kLargest ? kLargest : limit.rlim_cur);
}

bool IsPassingAcceptError(int error)
{
    // Errors that concern only the connection that failed, or an interrupted call: OnAccept goes
    // on to the next accept instead of pausing or stopping.
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// " (error code 11, UDP BIND)": the number the block holds and the name the client shows.
std::string CodeText(contract::ServiceError code)
{
    return " (error code " + std::to_string(contract::ToCode(code)) + ", "
        + contract::ServiceErrorName(contract::ToCode(code)) + ")";
}

std::string ProxyText(const ProxySettings& p)
{
    return p.protocolName + "://" + (p.user.empty() ? "" : p.user + "@") + p.host + ":" + std::to_string(p.port);
}

} // namespace

Service::Service(contract::ServiceArguments arguments)
    : args_(std::move(arguments))
    , mutex_(args_.serviceMutexName)
    , rules_(args_.rulesFile)
{
}

Service::~Service()
{
    Stop();
}

int Service::Run()
{
    // A failed Start still goes through Stop, so whatever it opened before failing is closed. Its
    // code becomes the exit code.
    const int started = Start();
    if (started != 0) {
        Stop();
        return started;
    }
    const bool ok = loop_.Run([this] { OnWake(); }, [this] { return NextWakeMs(); });
    // A false return from the loop is reported through Fatal, which sets exitCode_ to the
    // UdpSelect code.
    if (!ok)
        Fatal(contract::ServiceError::UdpSelect, std::string("event loop failed: ") + std::strerror(errno));
    Stop();
    Log::Write(exitCode_ == 0 ? "Stopped" : "Stopped after error code " + std::to_string(exitCode_));
    return exitCode_;
}

int Service::Start()
{
    Log::Write("Starting on 127.0.0.1:" + std::to_string(args_.port) + " (data block \"" + args_.dataBlockName
        + "\", statistics \"" + args_.statBlockName + "\", mutex \"" + args_.serviceMutexName + "\")");
    const std::size_t descriptorLimit = RaiseDescriptorLimit();
    // A limit of 4096 leaves 4032 descriptors for sessions. A limit of 100, which is not above
    // 128, leaves 50.
    descriptorBudget_
        = descriptorLimit > 2 * kReservedDescriptors ? descriptorLimit - kReservedDescriptors : descriptorLimit / 2;
    ownUid_ = static_cast<std::uint32_t>(geteuid());
    // TARNWICKSVR_RELAY=copy: bulk transfers are copied as small ones are
    // (the benchmark measures both ways).
    const char* relay = std::getenv("TARNWICKSVR_RELAY");
    splice_ = !(relay && std::strcmp(relay, "copy") == 0);
    // A write to a closed socket then fails with EPIPE instead of ending the process. This matters
    // for splice, which has no MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);

    if (!loop_.IsValid()) {
        Log::Write(std::string("Cannot create the event loop: ") + std::strerror(errno));
        return kExitCannotStart;
    }
    // The check comes before Create, so a second instance stops here without touching the first
    // one's blocks.
    if (platform::NamedMutex::Exists(args_.serviceMutexName)) {
        Log::Write("Another tarnwicksvr holds \"" + args_.serviceMutexName + "\"; not starting a second one");
        return kExitCannotStart;
    }
    if (!mutex_.Create()) {
        Log::Write("Cannot create the mutex \"" + args_.serviceMutexName + "\"");
        return kExitCannotStart;
    }
    // The data block must already exist and be at least kShareDataSize. Without it the service
    // cannot start.
    if (!dataMemory_.Open(args_.dataBlockName, contract::kShareDataSize, false)
        || dataMemory_.Size() < contract::kShareDataSize) {
        Log::Write("The data block \"" + args_.dataBlockName + "\" does not exist (error "
            + std::to_string(dataMemory_.LastError()) + "); the client creates it before starting the service");
        return kExitCannotStart;
    }
    block_ = std::make_unique<BlockView>(static_cast<contract::ShareData*>(dataMemory_.Data()));
    if (!statMemory_.Open(args_.statBlockName, contract::kStatBlockFullSize, true)
        || statMemory_.Size() < contract::kStatBlockSize) {
        Log::Write("Cannot open the statistics block \"" + args_.statBlockName + "\" (error "
            + std::to_string(statMemory_.LastError()) + ")");
        return kExitCannotStart;
    }
    stat_ = static_cast<contract::StatBlock*>(statMemory_.Data());

    // Signals arrive as events, so a stop never interrupts a half-done step.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The signals are blocked before signalfd, so they wait on the descriptor instead of running
    // their default action.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signalFd_.Reset(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    signalWatch_.service = this;
    signalWatch_.handler = &Service::OnSignal;
    if (!signalFd_.IsOpen() || !loop_.Add(signalFd_.Get(), EPOLLIN, &signalWatch_)) {
        Log::Write(std::string("Cannot watch for signals: ") + std::strerror(errno));
        return kExitCannotStart;
    }

    // TCP first, then UDP. Without TCP there is no service; without UDP,
    // TCP still serves and the UDP error stays in the block.
    const SockAddr local = SockAddr::Loopback4(args_.port);
    local_ = local;
    listenFd_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (listenFd_.IsOpen())
        setsockopt(listenFd_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const auto tcpFailed = [&] {
        // errno is saved first, because reporting and formatting may change it before strerror
        // reads it.
        const int error = errno;
        block_->ReportError(contract::ServiceError::TcpBind, args_.port, 0);
        Log::Write("TCP bind to " + local.ToString() + " failed: " + std::strerror(error)
            + CodeText(contract::ServiceError::TcpBind));
        return contract::ToCode(contract::ServiceError::TcpBind);
    };
    if (!listenFd_.IsOpen() || bind(listenFd_.Get(), local.Raw(), local.length) != 0)
        return tcpFailed();
    udp_ = std::make_unique<UdpRelay>(*this);
    moduleUdp_ = std::make_unique<ModuleUdp>(*this);
    // A nonzero result is an errno value. TCP carries on without UDP.
    const int udpError = udp_->Bind(args_.port);
    // The block is settled before the port accepts: whoever gets through
    // reads the final word.
    block_->ClearError();
    if (udpError != 0) {
        block_->ReportError(contract::ServiceError::UdpBind, 0, args_.port);
        Log::Write("UDP bind to " + local.ToString() + " failed: " + std::strerror(udpError)
            + CodeText(contract::ServiceError::UdpBind) + "; TCP serves on, UDP ASSOCIATE is refused");
    }
    if (listen(listenFd_.Get(), SOMAXCONN) != 0)
        return tcpFailed();
    listenWatch_.service = this;
    listenWatch_.handler = &Service::OnAccept;
    if (!loop_.Add(listenFd_.Get(), EPOLLIN, &listenWatch_)) {
        Log::Write(std::string("Cannot watch the TCP socket: ") + std::strerror(errno));
        return kExitCannotStart;
    }
    // accepting_ mirrors whether the listening descriptor is in the loop. PauseAccepting clears it
    // and OnWake sets it again.
    accepting_ = true;

    completions_ = std::make_unique<Completions>();
    completionsWatch_.service = this;
    completionsWatch_.handler = &Service::OnCompletions;
    if (completions_->Descriptor() < 0 || !loop_.Add(completions_->Descriptor(), EPOLLIN, &completionsWatch_)) {
        Log::Write("Cannot create the helper queue");
        return kExitCannotStart;
    }
    resolver_ = std::make_unique<Resolver>(*completions_, kResolverThreads);
    identifier_ = std::make_unique<Identifier>(*completions_);

    // A rules file that cannot be read is only logged. Every destination then goes through the
    // usual route.
    if (!args_.rulesFile.empty() && !rules_.Refresh())
        Log::Write("Rules list " + args_.rulesFile + " not found; no direct destinations");
    // Seeded from the block, so the first LogSettingsChanges logs only when connected, because the
    // proxy text then differs from the empty one stored before.
    lastSwitches_ = block_->ReadSwitches();
    Log::SetVerbose(lastSwitches_.debug);
    LogSettingsChanges();
    const std::uint64_t now = NowMs();
    nextTickAt_ = now + kTickMs;
    traffic_.Publish(stat_, now);
    PublishProxyHealth();
    Log::Write("Running");
    return 0;
}

void Service::Stop()
{
    // Closing retires: take the sessions out of the map first.
    auto sessions = std::move(sessions_);
    // A moved-from map is valid but unspecified, so clear() makes it surely empty. Retire then
    // finds nothing, and the local map keeps owning each session while it closes.
    sessions_.clear();
    for (auto& entry : sessions)
        entry.second->Close("service stopping");
    sessions.clear();
    retired_.clear();
    // The UDP parts go after the sessions, and the queue goes after the resolver and identifier
    // that were built on it.
    moduleUdp_.reset();
    udp_.reset();
    listenFd_.Reset();
    signalFd_.Reset();
    if (stat_) {
        // A last publish, so the statistics block shows the final totals.
        traffic_.Publish(stat_, NowMs());
        stat_ = nullptr;
    }
    identifier_.reset();
    resolver_.reset();
    completions_.reset();
    mutex_.Close();
}

Session* Service::FindSession(std::uint64_t id)
{
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
}

void Service::Retire(Session* session)
{
    const auto it = sessions_.find(session->Id());
    // Ids are unique. The pointer check also skips a session that is no longer in the map, as
    // after Stop has moved them all out.
    if (it == sessions_.end() || it->second.get() != session)
        return;
    retired_.push_back(std::move(it->second));
    sessions_.erase(it);
}

void Service::Fatal(contract::ServiceError code, const std::string& why)
{
    // block_ is null when Start failed before opening the data block. The error then goes only to
    // the log.
    if (block_)
        block_->ReportError(code, args_.port, args_.port);
    Log::Write(why + CodeText(code));
    exitCode_ = contract::ToCode(code);
    // Stopping the loop brings Run back, and Run calls Stop.
    loop_.Stop();
}

// Not connected means no proxy: connections still open through the old one
// are ended, and their programs connect again, direct.
void Service::CloseProxiedSessions()
{
    // Pointers are gathered first, because Close may Retire a session and erase it from the map
    // while it is being walked.
    std::vector<Session*> proxied;
    for (auto& entry : sessions_) {
        if (entry.second->IsProxied())
            proxied.push_back(entry.second.get());
    }
    for (Session* session : proxied)
        session->Close("disconnected from the proxy");
    if (!proxied.empty())
        Log::Write("Disconnected: closed " + std::to_string(proxied.size()) + " connections through the proxy");
}

void Service::PauseAccepting(std::uint64_t nowMs)
{
    if (!accepting_)
        return;
    // Until OnWake adds it back, new connections wait in the kernel's backlog.
    loop_.Remove(listenFd_.Get());
    accepting_ = false;
    resumeAcceptAt_ = nowMs + kAcceptPauseMs;
}

bool Service::Throttled::ShouldLog(std::uint64_t nowMs)
{
    ++count;
    // The first call always logs, because lastLogMs starts at 0. Later calls log at most once a
    // minute, while count grows every time. Calls at 5 s, 30 s and 65 s log at 5 s and at 65 s,
    // the second time with a count of 3.
    if (lastLogMs != 0 && nowMs - lastLogMs < kLogEveryMs)
        return false;
    lastLogMs = nowMs;
    return true;
}

bool Service::IsOwnUser(const procfs::SocketOwner& owner, const SockAddr& peer, const char* what)
{
    if (owner.found && owner.uid == ownUid_)
        return true;
    const std::string who = owner.found ? "user " + std::to_string(owner.uid) : "an unknown user";
    // Each refusal goes to the detailed log. The main log gets at most one line a minute, with the
    // running total.
    Log::Detail("refused a " + std::string(what) + " of " + who + " from " + peer.ToString());
    if (refused_.ShouldLog(NowMs())) {
        Log::Write("Refused a " + std::string(what) + " of " + who + " from " + peer.ToString() + " ("
            + std::to_string(refused_.count) + " refused since the start): this service serves user "
            + std::to_string(ownUid_) + " only");
    }
    return false;
}

std::size_t Service::DescriptorsInUse() const
{
    // Two per session (client and far side), plus udp_->Count(), plus two per open pipe.
    return 2 * sessions_.size() + (udp_ ? udp_->Count() : 0) + 2 * RelayBuffer::PipesOpen();
}

bool Service::MakeRoom()
{
    // The +2 is the new connection's pair. Each pass closes the oldest session still in its
    // handshake until that pair fits in the budget.
    while (DescriptorsInUse() + 2 > descriptorBudget_) {
        Session* oldest = nullptr;
        while (!handshakes_.empty() && !oldest) {
            oldest = FindSession(handshakes_.front());
            // Ids at the front whose session is gone or past its handshake are dropped, so the
            // front ends up as the oldest session still handshaking.
            if (!oldest || !oldest->IsHandshaking()) {
                oldest = nullptr;
                handshakes_.pop_front();
            }
        }
        // No handshaking session is left to close. The caller drops the new descriptor, and
        // UniqueFd closes it.
        if (!oldest)
            return false;
        handshakes_.pop_front();
        oldest->Close("its descriptors were needed for a newer connection");
        if (shed_.ShouldLog(NowMs())) {
            Log::Write("Out of descriptors: closed a connection still in its handshake to serve a new one ("
                + std::to_string(shed_.count) + " since the start)");
        }
    }
    return true;
}

void Service::OnAccept()
{
    // The switches are read once for the whole batch of accepts.
    const Switches switches = block_->ReadSwitches();
    owners_.NewBatch();
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_storage storage {};
        socklen_t length = sizeof storage;
        UniqueFd fd(
            accept4(listenFd_.Get(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.IsOpen()) {
            const int error = errno;
            // The backlog is empty, and this pass is done.
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (IsPassingAcceptError(error))
                continue;
            // Out of descriptors or memory: accepting pauses instead of retrying at once, which
            // would spin the loop.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                Log::Detail(std::string("accept paused: ") + std::strerror(error));
                PauseAccepting(NowMs());
                return;
            }
            Fatal(contract::ServiceError::TcpAccept, std::string("TCP accept failed: ") + std::strerror(error));
            return;
        }
        const SockAddr peer = SockAddr::From(reinterpret_cast<sockaddr*>(&storage), length);
        // Before a byte is read: another user's connection is closed at
        // once and counts nowhere.
        const procfs::SocketOwner owner = owners_.OfStream(peer, local_);
        if (!IsOwnUser(owner, peer, "connection"))
            continue;
        if (!MakeRoom())
            continue; // every descriptor is relaying: this one is closed
        const std::uint64_t id = nextSessionId_++;
        auto session = std::make_unique<Session>(*this, id, std::move(fd), peer, owner);
        // A session that closed while being built is dropped here, and its descriptor goes with
        // it.
        if (session->IsClosed())
            continue;
        Session* raw = session.get();
        sessions_.emplace(id, std::move(session));
        // Ids go in accept order. MakeRoom and Tick read this list from the front.
        handshakes_.push_back(id);
        // Look the program up at once while connected: the look-up then
        // runs while the client sends its request.
        if (switches.connected)
            raw->StartIdentify();
    }
}

void Service::OnSignal()
{
    signalfd_siginfo info {};
    // Reads every queued signal, so a burst of signals is handled in one wake.
    while (read(signalFd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        Log::Write("Stopping on signal " + std::to_string(info.ssi_signo));
    exitCode_ = 0;
    loop_.Stop();
}

void Service::OnCompletions()
{
    completions_->RunPending();
}

void Service::OnWake()
{
    // Sessions retired during the last events are destroyed here, and again at the end of the wake
    // for those that Tick retired.
    retired_.clear();
    const std::uint64_t now = NowMs();
    // After a pause the listening descriptor is added back. If that fails, the next try is another
    // 200 ms later.
    if (!accepting_ && now >= resumeAcceptAt_ && listenFd_.IsOpen()) {
        if (loop_.Add(listenFd_.Get(), EPOLLIN, &listenWatch_))
            accepting_ = true;
        else
            resumeAcceptAt_ = now + kAcceptPauseMs;
    }
    if (now >= nextTickAt_) {
        Tick();
        // The next tick is timed from now, not from nextTickAt_, so a late tick does not bring on
        // a burst of catch-up ticks.
        nextTickAt_ = now + kTickMs;
    }
    retired_.clear();
}

int Service::NextWakeMs() const
{
    const std::uint64_t now = NowMs();
    std::uint64_t next = nextTickAt_;
    if (!accepting_ && resumeAcceptAt_ < next)
        next = resumeAcceptAt_;
    // With now at 1000, the tick due at 1900 and accepting paused until 1200, the loop waits 200
    // ms. A time already past gives 0.
    return next <= now ? 0 : static_cast<int>(next - now);
}

void Service::Tick()
{
    const std::uint64_t now = NowMs();
    traffic_.Publish(stat_, now);
    LogSettingsChanges();
    PublishProxyHealth();
    rules_.Refresh();
    // CheckTimers may retire a session, which changes the map.
    std::vector<Session*> sessions;
    sessions.reserve(sessions_.size());
    for (auto& entry : sessions_)
        sessions.push_back(entry.second.get());
    for (Session* session : sessions)
        session->CheckTimers(now);
    // Many sessions gone: their small allocations go back to the system
    // too (the relay buffers already did, being mapped of their own).
    if (sessions_.size() + kSessionsBeforeTrim <= sessionsAtTrim_) {
        malloc_trim(0);
        sessionsAtTrim_ = sessions_.size();
    } else if (sessions_.size() > sessionsAtTrim_) {
        sessionsAtTrim_ = sessions_.size();
    }
    moduleUdp_->Tick(now);
    // Drops ids at the front that no longer belong to a handshaking session, so the list does not
    // keep finished ids.
    while (!handshakes_.empty()) {
        Session* first = FindSession(handshakes_.front());
        if (first && first->IsHandshaking())
            break;
        handshakes_.pop_front();
    }
}

void Service::PublishProxyHealth()
{
    // While not connected, empty settings give proxyHealth_ no host to follow.
    const ProxySettings proxy = lastSwitches_.connected ? block_->ReadProxy() : ProxySettings();
    proxyHealth_.Follow(proxy.host, proxy.port);
    proxyHealth_.Publish(statMemory_.Data(), statMemory_.Size());
}

void Service::LogSettingsChanges()
{
    const Switches s = block_->ReadSwitches();
    // Runs on every call while not connected, not only when the state changes, so proxied sessions
    // still open are closed.
    if (!s.connected)
        CloseProxiedSessions();
    if (s.debug != lastSwitches_.debug)
        Log::SetVerbose(s.debug);
    const std::string proxy = s.connected ? ProxyText(block_->ReadProxy()) : std::string();
    if (proxy != lastProxyText_ || s.redirectTcp != lastSwitches_.redirectTcp
        || s.redirectUdp != lastSwitches_.redirectUdp || s.redirectDns != lastSwitches_.redirectDns
        || s.redirectAll != lastSwitches_.redirectAll || lastProxyText_.empty() != proxy.empty()) {
        Log::Write(s.connected ? "Connected through " + proxy : std::string("Not connected: traffic goes direct"));
        Log::Write(std::string("Redirect TCP ") + (s.redirectTcp ? "on" : "off") + ", UDP "
            + (s.redirectUdp ? "on" : "off") + ", DNS " + (s.redirectDns ? "on" : "off") + ", "
            + (s.redirectAll ? "all programs" : std::to_string(block_->ReadPrograms().size()) + " listed programs"));
    }
    // Stored only after the comparison, so the next call detects changes against this call's
    // state.
    lastSwitches_ = s;
    lastProxyText_ = proxy;
}

} // namespace svc
