#include "traffic.h"

#include <cstring>

namespace svc {
namespace {

std::uint32_t Clamp32(std::uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

void Fill(contract::TrafficCounters& out, const ProgramTraffic& p)
{
    contract::TrafficCounters c {};
    c.udpBytesA = Clamp32(p.udpReceived);
    c.udpBytesB = Clamp32(p.udpSent);
    c.udpRate = p.udpRate;
    c.udpConnects = p.udpOpen;
    c.tcpBytesA = Clamp32(p.tcpReceived);
    c.tcpBytesB = Clamp32(p.tcpSent);
    c.tcpRate = p.tcpRate;
    c.tcpConnects = p.tcpOpen;
    std::memcpy(&out, &c, sizeof c);
}

void UpdateRates(ProgramTraffic& p, std::uint64_t elapsedMs)
{
    const std::uint64_t tcp = p.tcpReceived + p.tcpSent;
    const std::uint64_t udp = p.udpReceived + p.udpSent;
    const std::uint64_t ms = elapsedMs == 0 ? 1 : elapsedMs;
    p.tcpRate = Clamp32((tcp - p.tcpMark) * 1000 / ms);
    p.udpRate = Clamp32((udp - p.udpMark) * 1000 / ms);
    p.tcpMark = tcp;
    p.udpMark = udp;
}

} // namespace

ProgramTraffic* Traffic::Program(const std::string& rawName)
{
    // The block holds 31 characters and a terminator; entries are keyed by
    // what the client will see.
    std::string name = rawName.empty() ? "(unknown)" : rawName;
    if (name.size() >= contract::kProgramNameSize)
        name.resize(contract::kProgramNameSize - 1);
    const auto it = byName_.find(name);
    if (it != byName_.end())
        return it->second;
    if (order_.size() >= contract::kMaxPrograms)
        ForgetIdle();
    order_.push_back(std::make_unique<ProgramTraffic>());
    ProgramTraffic* p = order_.back().get();
    p->name = name;
    p->lastActive = round_;
    byName_[name] = p;
    return p;
}

// Makes room by dropping programs without open connections, least recently
// active first, down to three quarters of the block.
void Traffic::ForgetIdle()
{
    while (order_.size() >= contract::kMaxPrograms * 3 / 4) {
        auto oldest = order_.end();
        for (auto it = order_.begin(); it != order_.end(); ++it) {
            const ProgramTraffic& p = **it;
            if (p.tcpOpen == 0 && p.udpOpen == 0 && (oldest == order_.end() || p.lastActive < (*oldest)->lastActive))
                oldest = it;
        }
        if (oldest == order_.end())
            return;
        byName_.erase((*oldest)->name);
        order_.erase(oldest);
    }
}

void Traffic::AddTcp(ProgramTraffic* p, std::uint64_t received, std::uint64_t sent)
{
    p->tcpReceived += received;
    p->tcpSent += sent;
    p->lastActive = round_;
    totals_.tcpReceived += received;
    totals_.tcpSent += sent;
}

void Traffic::AddUdp(ProgramTraffic* p, std::uint64_t received, std::uint64_t sent)
{
    p->udpReceived += received;
    p->udpSent += sent;
    p->lastActive = round_;
    totals_.udpReceived += received;
    totals_.udpSent += sent;
}

void Traffic::OpenTcp(ProgramTraffic* p, int delta)
{
    p->tcpOpen = static_cast<std::uint32_t>(static_cast<int>(p->tcpOpen) + delta);
    totals_.tcpOpen = static_cast<std::uint32_t>(static_cast<int>(totals_.tcpOpen) + delta);
    p->lastActive = round_;
}

void Traffic::OpenUdp(ProgramTraffic* p, int delta)
{
    p->udpOpen = static_cast<std::uint32_t>(static_cast<int>(p->udpOpen) + delta);
    totals_.udpOpen = static_cast<std::uint32_t>(static_cast<int>(totals_.udpOpen) + delta);
    p->lastActive = round_;
}

void Traffic::Publish(contract::StatBlock* block, std::uint64_t elapsedMs)
{
    ++round_;
    UpdateRates(totals_, elapsedMs);
    std::uint32_t count = 0;
    for (const auto& entry : order_) {
        ProgramTraffic& p = *entry;
        UpdateRates(p, elapsedMs);
        if (count >= contract::kMaxPrograms)
            continue;
        contract::ProgramStat& slot = block->programs[count++];
        char name[contract::kProgramNameSize] = {};
        std::memcpy(name, p.name.data(), p.name.size());
        std::memcpy(slot.name, name, sizeof name);
        Fill(slot.counters, p);
    }
    Fill(block->totals, totals_);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    block->programCount = count;
}

} // namespace svc
