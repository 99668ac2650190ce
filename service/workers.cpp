/*
 * Runs blocking work on detached helper threads and hands the results back to the event-loop
 * thread. Each job queue is shared by its owner and by every helper thread, so a thread still
 * inside getaddrinfo or a /proc walk when its owner goes finds a stopped queue rather than freed
 * memory. A finished job posts a callback to Completions::Shared, which queues it under the mutex
 * and raises an eventfd counter. The loop thread, woken by that descriptor, drains the queue in
 * RunPending. Resolver threads take one job at a time, while the single Identifier thread takes
 * every waiting request as one batch.
 */
#include "workers.h"

#include "procowner.h"
#include "uniquefd.h"

#include <cstring>
#include <iterator>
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
        // The callback is queued before the counter is raised, so the loop thread that wakes on
        // the readable descriptor always finds it; several posts before one read still cost a
        // single wake-up.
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
    // The read resets the eventfd counter to zero, so the descriptor stays quiet until the next
    // post. It comes before the swap, so a callback posted in between is either taken by this swap
    // or raises the counter again. The descriptor is non-blocking, so a read with nothing counted
    // returns at once.
    std::uint64_t count;
    (void)!read(shared_->fd.Get(), &count, sizeof count);
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Callbacks run outside the lock, so one that posts more work cannot deadlock; whatever it
        // posts waits for the next wake-up.
        ready.swap(shared_->queue);
    }
    for (auto& callback : ready)
        callback();
}

namespace {

// Jobs the loop thread hands to helper threads, shared with those threads:
// they may outlive the owner, which only stops the queue as it goes.
template <typename Job> struct JobQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    std::shared_ptr<Completions::Shared> completions;

    void Push(Job job)
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        wake.notify_one();
    }

    // Drops what waits; every helper returns at its next look.
    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        jobs.clear();
        wake.notify_all();
    }

    // Waits for work and takes the oldest job, or with `all` every job
    // waiting; false once the queue is stopped.
    bool Take(std::vector<Job>& taken, bool all)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping)
            return false;
        // Here jobs is never empty, so count is at least 1. With `all` and 3 jobs waiting, all 3
        // move out and the deque is left empty.
        const std::size_t count = all ? jobs.size() : 1;
        taken.assign(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.begin() + count));
        jobs.erase(jobs.begin(), jobs.begin() + count);
        return true;
    }
};

struct ResolveJob {
    std::string name;
    std::uint16_t port;
    bool stream;
    Resolver::Done done;
};

} // namespace

// --- Resolver ------------------------------------------------------------------

struct Resolver::State : JobQueue<ResolveJob> { };

namespace {

void ResolveLoop(std::shared_ptr<Resolver::State> state)
{
    std::vector<ResolveJob> taken;
    while (state->Take(taken, false)) {
        ResolveJob& job = taken.front();
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = job.stream ? SOCK_STREAM : SOCK_DGRAM;
        // AI_ADDRCONFIG leaves out address families the host has no configured address for. No
        // service name is passed, so the port is set on each result afterwards.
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
        // A look-up that succeeds but yields no IPv4 or IPv6 address is reported as EAI_NONAME, so
        // `done` never gets 0 with an empty list.
        const int result = error != 0 ? error : (addresses.empty() ? EAI_NONAME : 0);
        // The callback holds its own copies of `done` and the addresses, because `taken` is
        // overwritten by the next Take.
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
    // Stop does not join the threads: one inside getaddrinfo still posts its result, then ends at
    // its next Take.
    state_->Stop();
}

void Resolver::Resolve(const std::string& name, std::uint16_t port, bool streamSockets, Done done)
{
    state_->Push({ name, port, streamSockets, std::move(done) });
}

// --- Identifier ----------------------------------------------------------------

struct Identifier::State : JobQueue<std::pair<procfs::SocketOwner, Identifier::Done>> { };

namespace {

void IdentifyLoop(std::shared_ptr<Identifier::State> state)
{
    procfs::OwnerFinder finder;
    std::vector<std::pair<procfs::SocketOwner, Identifier::Done>> batch;
    while (state->Take(batch, true)) {
        std::vector<procfs::SocketOwner> sockets;
        sockets.reserve(batch.size());
        for (const auto& request : batch)
            sockets.push_back(request.first);
        // One Find call covers the whole batch; the loop below reads names[i] as the answer to
        // request i.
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
    // There is only one thread, so requests pushed while it runs Find pile up and are taken
    // together by the next Take.
    std::thread(IdentifyLoop, state_).detach();
}

Identifier::~Identifier()
{
    state_->Stop();
}

void Identifier::Identify(const procfs::SocketOwner& socket, Done done)
{
    state_->Push({ socket, std::move(done) });
}

} // namespace svc
