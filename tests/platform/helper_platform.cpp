// A child process for the platform tests. It takes a named object or a
// listener, signals "ready" by creating a file, and then waits to be killed.
//
//   hold-mutex <name> <ready-file>
//   hold-shm <name> <size> <fill-byte> <ready-file>
//   open-shm-loop <name> <ready-file>          opens without create, again and again
//   serve <handle> <answer> <ready-file>       answers every activation request
//   stall <handle> <ready-file> <got-file>     takes a request and never answers
//   launch <program> <argument-line>           LaunchDetached, then exits at once
//
// A helper that nobody kills ends by itself after a minute, so a crashed test
// leaves nothing running for long.
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <csignal>
#endif
#endif

namespace {

constexpr auto kLifetime = std::chrono::seconds(60);

bool SignalReady(const std::string& path)
{
    std::ofstream out(path, std::ios::trunc);
    out << "ready\n";
    return static_cast<bool>(out);
}

int WaitToBeKilled()
{
    std::this_thread::sleep_for(kLifetime);
    return 3;
}

#ifndef _WIN32
// Serves activation requests until the lifetime ends.
int ServeRequests(platform::ActivationListener& listener, const platform::ActivationListener::Handler& handler)
{
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (std::chrono::steady_clock::now() < end) {
        pollfd pfd {listener.Descriptor(), POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0)
            listener.ServePending(handler);
    }
    return 3;
}
#endif

int Usage()
{
    std::fprintf(stderr, "platform_helper: bad arguments\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
#endif
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];

    if (mode == "hold-mutex" && argc == 4) {
        platform::NamedMutex mutex(argv[2]);
        if (!mutex.Create())
            return 1;
        return SignalReady(argv[3]) ? WaitToBeKilled() : 1;
    }
    if (mode == "hold-shm" && argc == 6) {
        platform::SharedMemory memory;
        if (!memory.Open(argv[2], std::strtoul(argv[3], nullptr, 10), true))
            return 1;
        std::memset(memory.Data(), std::atoi(argv[4]), memory.Size());
        return SignalReady(argv[5]) ? WaitToBeKilled() : 1;
    }
    if (mode == "open-shm-loop" && argc == 4) {
        bool ready = false;
        const auto end = std::chrono::steady_clock::now() + kLifetime;
        while (std::chrono::steady_clock::now() < end) {
            platform::SharedMemory memory;
            memory.Open(argv[2], 1, false);
            if (!ready)
                ready = SignalReady(argv[3]);
        }
        return 3;
    }
    if (mode == "launch" && argc == 4)
        return platform::LaunchDetached(argv[2], argv[3], false) ? 0 : 1;
#ifndef _WIN32
    if (mode == "serve" && argc == 5) {
        platform::ActivationListener listener;
        if (!listener.Listen(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))))
            return 1;
        const long answer = std::atol(argv[3]);
        if (!SignalReady(argv[4]))
            return 1;
        return ServeRequests(listener, [answer](unsigned) { return answer; });
    }
    if (mode == "stall" && argc == 5) {
        platform::ActivationListener listener;
        if (!listener.Listen(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))))
            return 1;
        if (!SignalReady(argv[3]))
            return 1;
        const std::string gotFile = argv[4];
        // Like a hung window: the request is taken, the answer never comes.
        return ServeRequests(listener, [&gotFile](unsigned) -> long {
            SignalReady(gotFile);
            return WaitToBeKilled();
        });
    }
#endif
    return Usage();
}
