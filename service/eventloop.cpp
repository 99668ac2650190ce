/*
 * Drives one epoll instance in which each registration carries a Watcher pointer. Run asks
 * nextWakeMs for each wait's timeout, hands up to 256 events to their watchers, then calls onWake
 * once per wait, timeouts included. Once running_ is cleared, the rest of the batch is skipped,
 * onWake still runs, and Run returns true.
 */
#include "eventloop.h"

#include <cerrno>
#include <ctime>
#include <sys/epoll.h>

namespace svc {

// Monotonic milliseconds, unaffected by clock changes: 5 s plus 250000000 ns gives 5250.
std::uint64_t NowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

EventLoop::EventLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC))
{
}

EventLoop::~EventLoop() = default;

// The watcher pointer is dereferenced on every event for `fd`, so it must stay valid until Remove.
bool EventLoop::Add(int fd, std::uint32_t events, Watcher* watcher)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.ptr = watcher;
    return epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventLoop::Modify(int fd, std::uint32_t events, Watcher* watcher)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.ptr = watcher;
    return epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::Remove(int fd)
{
    epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
}

// A wait error other than EINTR ends Run with false.
bool EventLoop::Run(const std::function<void()>& onWake, const std::function<int()>& nextWakeMs)
{
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    running_ = true;
    while (running_) {
        const int n = epoll_wait(epoll_.Get(), events, kBatch, nextWakeMs());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (int i = 0; i < n && running_; ++i)
            static_cast<Watcher*>(events[i].data.ptr)->OnEvents(events[i].events);
        onWake();
    }
    return true;
}

} // namespace svc
