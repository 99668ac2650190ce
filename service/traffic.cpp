/*
 * Keeps traffic counters per program and in total, and once per Publish call turns them into
 * smoothed rates and copies them into the shared statistics block. Program finds or makes an entry
 * keyed by its truncated name, and makes room by dropping idle entries when the block is full. The
 * Add and Open calls update an entry and totals_ together and mark the entry active in the current
 * round. Publish advances round_ and records the time and each entry's cumulative byte sum in that
 * round's ring slot.
 */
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
    // The record is built in a local copy and then copied into the block in one memcpy, so the
    // block only ever receives a complete record.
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

using History = std::array<std::uint64_t, kRateHistory>;

std::size_t Slot(std::uint64_t round)
{
    return static_cast<std::size_t>(round % kRateHistory);
}

// Bytes per second from the byte sums and times of the last rounds.
std::uint32_t SmoothedRate(const History& sums, const History& times, std::uint64_t round)
{
    std::uint64_t total = 0;
    for (std::size_t window = 0; window < kRateWindows; ++window) {
        // For window w, newer is the slot of round - w and older is the slot of round - w - 5.
        // Adding kRateHistory first keeps the subtraction from going below zero in the first
        // rounds. With round 10 and w 0, the slots are 2 and 5, which hold rounds 10 and 5.
        const std::uint64_t end = round + kRateHistory - window; // kept positive
        const std::size_t newer = Slot(end);
        const std::size_t older = Slot(end - kRateWindowRounds);
        // A span that did not advance counts as 1 ms instead of dividing by zero. For example,
        // 5000 bytes over 5000 ms adds 1000 B/s to the total.
        const std::uint64_t ms = times[newer] > times[older] ? times[newer] - times[older] : 1;
        total += (sums[newer] - sums[older]) * 1000 / ms;
    }
    return Clamp32((total + kRateWindows / 2) / kRateWindows);
}

void UpdateRates(ProgramTraffic& p, const History& times, std::uint64_t round)
{
    p.tcpSums[Slot(round)] = p.tcpReceived + p.tcpSent;
    p.udpSums[Slot(round)] = p.udpReceived + p.udpSent;
    p.tcpRate = SmoothedRate(p.tcpSums, times, round);
    p.udpRate = SmoothedRate(p.udpSums, times, round);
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
    // Idle entries are dropped first. If none is idle, the list still grows past kMaxPrograms, and
    // Publish lists only the first kMaxPrograms entries.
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
            // Each pass scans the whole list for the idle entry with the smallest lastActive;
            // because the comparison is strict, the earliest-seen entry wins a tie. The loop stops
            // early when no entry is idle.
            if (p.tcpOpen == 0 && p.udpOpen == 0 && (oldest == order_.end() || p.lastActive < (*oldest)->lastActive))
                oldest = it;
        }
        if (oldest == order_.end())
            return;
        // This frees the entry and its name key. Only entries whose open TCP and UDP counts are
        // both zero are picked.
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

void Traffic::Publish(contract::StatBlock* block, std::uint64_t nowMs)
{
    // Times are kept shifted, so that the rounds before the first one
    // (nothing counted, taken a second apart) need no negative time.
    constexpr std::uint64_t kShift = 1000 * kRateHistory;
    // On the first publication, the slots of rounds 2 to 8 (rounds -6 to 0 modulo 8) get times
    // seven down to one second before now. The first rates therefore divide by a 5000 ms span
    // instead of 1 ms.
    if (round_ == 0) {
        for (std::uint64_t back = 1; back < kRateHistory; ++back)
            times_[Slot(1 + kRateHistory - back)] = nowMs + kShift - 1000 * back;
    }
    ++round_;
    times_[Slot(round_)] = nowMs + kShift;
    UpdateRates(totals_, times_, round_);
    std::uint32_t count = 0;
    for (const auto& entry : order_) {
        ProgramTraffic& p = *entry;
        UpdateRates(p, times_, round_);
        if (count >= contract::kMaxPrograms)
            continue;
        contract::ProgramStat& slot = block->programs[count++];
        // Program truncates the name below kProgramNameSize, so this zeroed buffer always keeps a
        // terminator and clears the unused bytes.
        char name[contract::kProgramNameSize] = {};
        std::memcpy(name, p.name.data(), p.name.size());
        std::memcpy(slot.name, name, sizeof name);
        Fill(slot.counters, p);
    }
    Fill(block->totals, totals_);
    // Release fence before programCount is stored, so a reader that loads the count with acquire
    // order sees the entries written above.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    block->programCount = count;
}

} // namespace svc
