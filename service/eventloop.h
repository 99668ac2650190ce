// The service's one event loop: epoll, level-triggered, plus a deadline the
// owner sets (used for the one-second tick and for resuming accepts).
#pragma once

#include "uniquefd.h"

#include <cstdint>
#include <functional>

namespace svc {

class EventLoop {
public:
    class Watcher {
    public:
        virtual void OnEvents(std::uint32_t events) = 0;

    protected:
        ~Watcher() = default;
    };

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool IsValid() const { return epoll_.IsOpen(); }
    bool Add(int fd, std::uint32_t events, Watcher* watcher);
    bool Modify(int fd, std::uint32_t events, Watcher* watcher);
    void Remove(int fd);

    // Runs until Stop(). `onWake` runs after every wait (events or timeout);
    // `nextWakeMs` tells how long the next wait may last. Returns false when
    // epoll itself fails (errno tells why).
    bool Run(const std::function<void()>& onWake, const std::function<int()>& nextWakeMs);
    void Stop() { running_ = false; }

private:
    UniqueFd epoll_;
    bool running_ = false;
};

// Milliseconds on the monotonic clock.
std::uint64_t NowMs();

} // namespace svc
