#include "workers.h"

#include "procowner.h"
#include "uniquefd.h"

#include <cstring>
#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace svc {

// Shared with helper threads that may outlive the loop's objects: it owns
// the eventfd, so a late writer never hits a reused descriptor.
struct Completions::Shared {
    std::mutex mutex;
    std::vector<std::function<void()>> queue;
    UniqueFd fd;
    void Post(std::function<void()> callback)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(callback));
        }
        const std::uint64_t one = 1;
        (void)!write(fd.Get(), &one, sizeof one);
    }
};

Completions::Completions()
    : shared_(std::make_shared<Shared>())
{
    shared_->fd.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

Completions::~Completions()
{
    // Callbacks still queued refer to the loop's objects: drop them here,
    // while those objects are known to be about to go.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queue.clear();
}

void Completions::Post(std::function<void()> callback)
{
    shared_->Post(std::move(callback));
}

int Completions::Descriptor() const
{
    return shared_->fd.Get();
}

void Completions::RunPending()
{
    std::uint64_t count;
    (void)!read(shared_->fd.Get(), &count, sizeof count);
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ready.swap(shared_->queue);
    }
    for (auto& callback : ready)
        callback();
}

// --- Resolver ------------------------------------------------------------------

struct Resolver::State {
    std::mutex mutex;
    std::condition_variable wake;
    struct Job {
        std::string name;
        std::uint16_t port;
        bool stream;
        Done done;
    };
    std::deque<Job> jobs;
    bool stopping = false;
    std::shared_ptr<Completions::Shared> completions;
};

namespace {

void ResolveLoop(std::shared_ptr<Resolver::State> state)
{
    for (;;) {
        Resolver::State::Job job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping)
                return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = job.stream ? SOCK_STREAM : SOCK_DGRAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* list = nullptr;
        const int error = getaddrinfo(job.name.c_str(), nullptr, &hints, &list);
        std::vector<SockAddr> addresses;
        if (error == 0) {
            for (addrinfo* ai = list; ai; ai = ai->ai_next) {
                if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
                    continue;
                SockAddr a = SockAddr::From(ai->ai_addr, ai->ai_addrlen);
                a.SetPort(job.port);
                addresses.push_back(a);
            }
            freeaddrinfo(list);
        }
        const int result = error != 0 ? error : (addresses.empty() ? EAI_NONAME : 0);
        Resolver::Done done = std::move(job.done);
        state->completions->Post([done, addresses, result]() { done(addresses, result); });
    }
}

} // namespace

Resolver::Resolver(Completions& completions, int threads)
    : state_(std::make_shared<State>())
{
    state_->completions = completions.shared_;
    for (int i = 0; i < threads; ++i)
        std::thread(ResolveLoop, state_).detach();
}

Resolver::~Resolver()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
    state_->wake.notify_all();
}

void Resolver::Resolve(const std::string& name, std::uint16_t port, bool streamSockets, Done done)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->jobs.push_back({ name, port, streamSockets, std::move(done) });
    state_->wake.notify_one();
}

// --- Identifier ----------------------------------------------------------------

struct Identifier::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::pair<procfs::SocketOwner, Done>> pending;
    bool stopping = false;
    std::shared_ptr<Completions::Shared> completions;
};

namespace {

void IdentifyLoop(std::shared_ptr<Identifier::State> state)
{
    procfs::OwnerFinder finder;
    for (;;) {
        std::vector<std::pair<procfs::SocketOwner, Identifier::Done>> batch;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
            if (state->stopping)
                return;
            batch.swap(state->pending);
        }
        std::vector<procfs::SocketOwner> sockets;
        sockets.reserve(batch.size());
        for (const auto& request : batch)
            sockets.push_back(request.first);
        const std::vector<std::string> names = finder.Find(sockets);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Identifier::Done done = std::move(batch[i].second);
            std::string name = names[i];
            state->completions->Post([done, name]() { done(name); });
        }
    }
}

} // namespace

Identifier::Identifier(Completions& completions)
    : state_(std::make_shared<State>())
{
    state_->completions = completions.shared_;
    std::thread(IdentifyLoop, state_).detach();
}

Identifier::~Identifier()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->pending.clear();
    state_->wake.notify_all();
}

void Identifier::Identify(const procfs::SocketOwner& socket, Done done)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pending.emplace_back(socket, std::move(done));
    state_->wake.notify_one();
}

} // namespace svc
