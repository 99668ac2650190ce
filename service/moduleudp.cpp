/*
 * Keeps one entry per sending address of a diverted UDP socket, keyed by that address as text, and
 * moves each entry through Identifying, Opening, Ready or Refused. The first datagram checks that
 * the socket belongs to this user, makes the entry and asks which program owns it. OnIdentified
 * then decides the route: it either opens a direct association at once or starts a ProxyUdpControl
 * whose callbacks later call Open or End. Datagrams that arrive before Ready are queued and
 * replayed by Open. Callbacks hold the key, never an Entry pointer, so an entry ended in the
 * meantime is simply not found.
 */
#include "moduleudp.h"

#include "blockview.h"
#include "namemap.h"
#include "peerowners.h"
#include "proxyheader.h"
#include "proxyudp.h"
#include "routing.h"
#include "service.h"
#include "svclog.h"
#include "traffic.h"
#include "udprelay.h"
#include "workers.h"

namespace svc {
namespace {

// Datagrams kept per socket while its association is being made.
constexpr std::size_t kMaxQueued = 16;
// A socket whose datagrams were refused may ask again after this long.
constexpr std::uint64_t kRefusedMs = 5000;
// More sockets than this at once: the newest are turned away.
constexpr std::size_t kMaxEntries = 4096;

} // namespace

ModuleUdp::ModuleUdp(Service& service)
    : service_(service)
{
}

ModuleUdp::~ModuleUdp()
{
    // End erases the entry it is given, so this loop shrinks the map until it is empty.
    while (!entries_.empty())
        End(entries_.begin()->first, "service stopping");
}

ModuleUdp::Entry* ModuleUdp::Find(const std::string& key)
{
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
}

void ModuleUdp::OnDatagram(const std::uint8_t* data, std::size_t size, const SockAddr& from)
{
    // Controls ended during an earlier call are destroyed here, now that none of them can be on
    // the stack.
    retired_.clear();
    proxyheader::Request header;
    if (proxyheader::Parse(data, size, header) != socks5::Parse::Done
        || (header.kind != proxyheader::Request::Kind::Datagram
            && header.kind != proxyheader::Request::Kind::DatagramConnect))
        return;
    Target target = header.target;
    // An address that stands for a name: the name goes on, never the address.
    if (!service_.NameMapping().PutNameBack(target))
        return;
    // The DNS flag comes from the datagram that creates the entry. An existing entry keeps its own
    // flag.
    Entry* entry = EntryFor(from, target.port == 53);
    if (!entry)
        return;
    // A connect announcement carries no payload. If the association exists, answers go back bare
    // from now on; otherwise Open does this once the entry is ready.
    if (header.kind == proxyheader::Request::Kind::DatagramConnect) {
        entry->connected = true;
        entry->connectedTo = target;
        if (entry->association != 0)
            service_.Udp().SetBareAnswers(entry->association);
        return;
    }
    Accept(*entry, target, std::string(reinterpret_cast<const char*>(data + header.size), size - header.size));
}

bool ModuleUdp::OnBareDatagram(const std::uint8_t* data, std::size_t size, const SockAddr& from)
{
    Entry* entry = Find(from.ToString());
    if (!entry || !entry->connected)
        return false;
    Accept(*entry, entry->connectedTo, std::string(reinterpret_cast<const char*>(data), size));
    return true;
}

ModuleUdp::Entry* ModuleUdp::EntryFor(const SockAddr& from, bool dns)
{
    const std::string key = from.ToString();
    if (Entry* known = Find(key))
        return known;
    // Past 4096 entries, datagrams from new sockets are dropped. Known sockets were already
    // returned above.
    if (entries_.size() >= kMaxEntries)
        return nullptr;
    // Only this service's user: the datagram must come from a socket of theirs.
    const procfs::SocketOwner owner = service_.Owners().OfDatagram(from, service_.Udp().PublicAddress());
    if (!service_.IsOwnUser(owner, from, "diverted datagram"))
        return nullptr;
    auto fresh = std::make_unique<Entry>();
    fresh->program = from;
    fresh->inode = owner.inode;
    fresh->dns = dns;
    Entry* entry = fresh.get();
    entries_.emplace(key, std::move(fresh));
    // The callback holds the service and the key, not the entry, because the entry may end before
    // identification finishes.
    Service* service = &service_;
    service_.Programs().Identify(
        owner, [service, key](std::string name) { service->ModuleDatagrams().OnIdentified(key, name); });
    return entry;
}

void ModuleUdp::Accept(Entry& entry, const Target& target, std::string payload)
{
    switch (entry.state) {
    case Entry::State::Ready:
        Forward(entry, target, payload);
        return;
    case Entry::State::Identifying:
    case Entry::State::Opening:
        // At most 16 datagrams wait, and any more are dropped while the association is pending.
        if (entry.queued.size() < kMaxQueued)
            entry.queued.emplace_back(target, std::move(payload));
        return;
    case Entry::State::Refused:
        return; // dropped, as a network without a way there would
    }
}

void ModuleUdp::OnIdentified(const std::string& key, const std::string& program)
{
    Entry* entry = Find(key);
    if (!entry || entry->state != Entry::State::Identifying)
        return;
    // As for a SOCKS5 UDP ASSOCIATE of this program; a DNS query counts as
    // UDP while DNS redirection is on.
    Switches switches = service_.Block().ReadSwitches();
    // A first datagram to port 53 is routed as if UDP redirection were on, as long as DNS
    // redirection is on.
    if (entry->dns && switches.redirectDns)
        switches.redirectUdp = true;
    const bool wantsProxy = switches.connected && switches.redirectUdp;
    const bool selected = wantsProxy && service_.Block().IsSelected(program, switches);
    const ProxySettings proxy = wantsProxy ? service_.Block().ReadProxy() : ProxySettings();
    const RouteDecision route = DecideRoute(switches, true, selected, false, proxy);
    if (Log::Verbose())
        Log::Detail("diverted datagrams of \"" + program + "\" from " + entry->program.ToString() + ": " + route.why);
    if (route.kind == RouteDecision::Kind::Refuse) {
        Refuse(*entry, route.why);
        return;
    }
    if (route.kind == RouteDecision::Kind::Direct) {
        // A direct route opens at once, with no relay address and no per-program counting.
        Open(key, SockAddr(), false, program);
        return;
    }
    entry->state = Entry::State::Opening;
    Service* service = &service_;
    entry->control = std::make_unique<ProxyUdpControl>(
        service_, proxy,
        [service, key, program](const SockAddr& relay) { service->ModuleDatagrams().Open(key, relay, true, program); },
        [service, key](const std::string& why) { service->ModuleDatagrams().End(key, why); });
    entry->control->Start();
}

void ModuleUdp::Open(const std::string& key, const SockAddr& relay, bool proxied, const std::string& program)
{
    Entry* entry = Find(key);
    if (!entry)
        return;
    const ProxySettings proxy = service_.Block().ReadProxy();
    const Switches switches = service_.Block().ReadSwitches();
    ProgramTraffic* counted = proxied ? service_.Stats().Program(program) : nullptr;
    // Switches and proxy are read again, since they may have changed while the relay was being set
    // up. Traffic is counted per program only when proxied.
    entry->association = service_.Udp().CreateForModule(
        entry->program, relay, counted, proxied && (switches.redirectDns || proxy.namesToProxy));
    if (entry->association == 0) {
        Refuse(*entry, "cannot open a UDP socket");
        return;
    }
    entry->state = Entry::State::Ready;
    entry->proxied = proxied;
    if (entry->connected)
        service_.Udp().SetBareAnswers(entry->association);
    // The queue is moved out before forwarding, and clear() gives the moved-from vector a defined
    // empty state. Datagrams go out in arrival order.
    std::vector<std::pair<Target, std::string>> queued = std::move(entry->queued);
    entry->queued.clear();
    for (const auto& datagram : queued)
        Forward(*entry, datagram.first, datagram.second);
}

void ModuleUdp::Forward(Entry& entry, const Target& target, const std::string& payload)
{
    service_.Udp().ForwardForModule(entry.association, target, payload);
}

void ModuleUdp::Refuse(Entry& entry, const std::string& why)
{
    Log::Detail("refused the diverted datagrams from " + entry.program.ToString() + ": " + why);
    entry.state = Entry::State::Refused;
    entry.queued.clear();
    // The entry stays so that later datagrams are dropped without a new lookup. Tick ends it after
    // 5 s, and the next datagram starts over.
    entry.refusedUntil = NowMs() + kRefusedMs;
}

void ModuleUdp::End(const std::string& key, const std::string& why)
{
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return;
    // The entry leaves the map before cleanup, so any lookup of the key during cleanup finds
    // nothing.
    std::unique_ptr<Entry> entry = std::move(it->second);
    entries_.erase(it);
    if (Log::Verbose())
        Log::Detail("diverted datagrams from " + key + " end: " + why);
    if (entry->association != 0)
        service_.Udp().Remove(entry->association);
    // The control may be the caller: it goes once the loop has moved on.
    if (entry->control)
        retired_.push_back(std::move(entry->control));
}

void ModuleUdp::Tick(std::uint64_t nowMs)
{
    retired_.clear();
    // Not connected means no proxy: what went through it ends, and the
    // program's next datagram is decided afresh.
    const bool connected = service_.Block().ReadSwitches().connected;
    // Keys are collected and ended after the loop, because End erases from entries_ while it is
    // being walked.
    std::vector<std::string> gone;
    for (auto& item : entries_) {
        Entry& entry = *item.second;
        // Without a connected client, proxied associations and proxy setups still in progress end.
        // Direct ones go on.
        if (!connected && (entry.proxied || entry.control)) {
            gone.push_back(item.first);
            continue;
        }
        if (entry.state == Entry::State::Refused && nowMs >= entry.refusedUntil) {
            gone.push_back(item.first);
            continue;
        }
        if (entry.control)
            entry.control->CheckTimers(nowMs);
        // A closed socket, or another socket now at the same address (a different inode), ends the
        // entry.
        const procfs::SocketOwner owner = service_.Owners().OfDatagram(entry.program, service_.Udp().PublicAddress());
        if (!owner.found || owner.inode != entry.inode)
            gone.push_back(item.first);
    }
    for (const std::string& key : gone)
        End(key, "the program's socket is gone");
}

} // namespace svc
