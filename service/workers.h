// Work that would block the event loop runs on helper threads: host name
// look-ups (getaddrinfo) and finding the program behind a local connection
// (a walk through /proc). Results come back to the loop thread through
// Completions, whose descriptor the loop watches.
#pragma once

#include "netaddr.h"
#include "procowner.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svc {

class Completions {
public:
    Completions();
    ~Completions();
    // Any thread: queue `callback` for the loop thread.
    void Post(std::function<void()> callback);
    // Loop thread: the descriptor that turns readable when callbacks wait.
    int Descriptor() const;
    // Loop thread: runs every queued callback.
    void RunPending();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    friend class Resolver;
    friend class Identifier;
};

// Host names to addresses, on a few threads so one slow name does not hold
// up the others. Threads still busy at exit are left to the process end
// (getaddrinfo cannot be interrupted).
class Resolver {
public:
    using Done = std::function<void(std::vector<SockAddr> addresses, int error)>;
    Resolver(Completions& completions, int threads);
    ~Resolver();
    // `done` runs on the loop thread; error is a getaddrinfo code, 0 on success.
    void Resolve(const std::string& name, std::uint16_t port, bool streamSockets, Done done);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The program behind an accepted local connection. Requests that arrive
// while a walk runs are answered together by the next walk, so a burst of
// connections costs one pass over /proc, not one each.
class Identifier {
public:
    using Done = std::function<void(std::string programName)>;
    explicit Identifier(Completions& completions);
    ~Identifier();
    // `socket` is what the kernel told of the program's end of the
    // connection; `done` gets its executable's base name, or "" when it
    // cannot be told.
    void Identify(const procfs::SocketOwner& socket, Done done);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace svc
