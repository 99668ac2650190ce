// Watching the machine's network: the watcher wakes its owner for new and
// lost addresses and default routes and stays quiet otherwise; the path
// query tells an address and a default route apart. On Linux the changes
// are made for real in a network namespace of the test's own (an
// unprivileged user namespace), so the host's network is never touched.
#include "check.h"
#include "platform/platform.h"

#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

TEST_CASE(QuietNetworkGivesNoChangeAndNeverBlocks)
{
    platform::NetworkChangeWatcher watcher;
    CHECK(!watcher.IsWatching());
    CHECK(!watcher.TakeChanges()); // not started: nothing, at once
    if (!watcher.Start()) {
        check::Skip(
            "the system offers no network notifications here (error " + std::to_string(watcher.LastError()) + ")");
        return;
    }
    REQUIRE(watcher.IsWatching());
    CHECK(watcher.Start()); // again: still the same watcher
#ifdef _WIN32
    CHECK(watcher.EventHandle() != nullptr);
    CHECK_EQ(watcher.Descriptor(), -1);
#else
    CHECK(watcher.Descriptor() >= 0);
    CHECK(watcher.EventHandle() == nullptr);
#endif
    const auto before = std::chrono::steady_clock::now();
    watcher.TakeChanges(); // whatever the host did meanwhile
    CHECK(!watcher.TakeChanges());
    CHECK(std::chrono::steady_clock::now() - before < std::chrono::seconds(2));

    watcher.Stop();
    CHECK(!watcher.IsWatching());
    CHECK(!watcher.TakeChanges());
    CHECK(watcher.Start()); // and once more after a stop
}

TEST_CASE(PathQueryIsStableWhileNothingChanges)
{
    const platform::NetworkPath first = platform::CurrentNetworkPath();
    const platform::NetworkPath second = platform::CurrentNetworkPath();
    CHECK_EQ(second.fingerprint, first.fingerprint);
    CHECK_EQ(second.hasAddress, first.hasAddress);
    CHECK_EQ(second.hasDefaultRoute, first.hasDefaultRoute);
    CHECK_EQ(first.Usable(), first.hasAddress && first.hasDefaultRoute);
    // Something is listed exactly when there is an address or a route.
    CHECK_EQ(first.fingerprint.empty(), !first.hasAddress && !first.hasDefaultRoute);
}

#ifndef _WIN32

namespace {

// Waits at most `ms` for the watcher to be woken.
bool Woken(const platform::NetworkChangeWatcher& watcher, int ms)
{
    pollfd entry { watcher.Descriptor(), POLLIN, 0 };
    return poll(&entry, 1, ms) == 1;
}

// Runs `body` in a child process with a user and network namespace of its
// own, where it is root. The body returns "" when all went well, "SKIP ..."
// when the system cannot do what it needs, or what went wrong.
std::string InOwnNetwork(std::string (*body)())
{
    int channel[2];
    if (pipe(channel) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t pid = fork();
    if (pid < 0)
        return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        close(channel[0]);
        std::string result;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            result = std::string("SKIP no user and network namespace for the test: ") + std::strerror(errno);
        } else {
            // Root inside, so that the `ip` program keeps its rights.
            auto write = [](const char* path, const std::string& text) {
                FILE* file = std::fopen(path, "w");
                const bool ok = file && std::fputs(text.c_str(), file) >= 0;
                return file && std::fclose(file) == 0 && ok;
            };
            write("/proc/self/setgroups", "deny");
            if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
                || !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                result = "SKIP the user namespace takes no id map";
            else
                result = body();
        }
        [[maybe_unused]] const ssize_t written = ::write(channel[1], result.data(), result.size());
        _exit(0);
    }
    close(channel[1]);
    std::string result;
    char buffer[512];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the namespace child died";
    return result;
}

bool Ip(const std::string& arguments)
{
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits for the watcher to wake and takes what it has: true when it told of
// a change.
bool ChangeSeen(platform::NetworkChangeWatcher& watcher)
{
    return Woken(watcher, 3000) && watcher.TakeChanges();
}

// Loopback comes up: its addresses and routes are host-local, not a way out.
std::string LoopbackIsNoChange()
{
    if (!Ip("-V"))
        return "SKIP the ip program (iproute2) is missing";
    platform::NetworkChangeWatcher watcher;
    if (!watcher.Start())
        return "the watcher did not start in a fresh namespace";
    const platform::NetworkPath empty = platform::CurrentNetworkPath();
    if (empty.hasAddress || empty.hasDefaultRoute || !empty.fingerprint.empty())
        return "a fresh namespace shows a way out: " + empty.fingerprint;
    if (!Ip("link set lo up"))
        return "ip link set lo up failed";
    Woken(watcher, 500);
    if (watcher.TakeChanges())
        return "loopback coming up counted as a change";
    if (platform::CurrentNetworkPath().hasAddress)
        return "a loopback address counted";

    // An address other than 127.x on loopback is global in scope: the
    // watcher tells of it, but it still is no way out.
    if (!Ip("addr add 10.66.0.9/8 dev lo"))
        return "ip addr add on lo failed";
    if (!ChangeSeen(watcher))
        return "an address added to lo was not seen";
    if (platform::CurrentNetworkPath().hasAddress)
        return "an address on loopback counted as a way out";
    return "";
}

// An interface with an address, then a default route through it, then the
// route gone: each is seen, and the path follows.
std::string AddressAndDefaultRoute()
{
    platform::NetworkChangeWatcher watcher;
    if (!watcher.Start())
        return "the watcher did not start in a fresh namespace";
    if (!Ip("link set lo up") || !Ip("link add tw0 type veth peer name tw1"))
        return "SKIP no veth interfaces here (module veth)";
    Ip("link set tw1 up");
    if (!Ip("link set tw0 up") || !Ip("addr add 10.77.0.2/24 dev tw0"))
        return "could not bring tw0 up with an address";
    if (!ChangeSeen(watcher))
        return "the new address was not seen";
    const platform::NetworkPath addressOnly = platform::CurrentNetworkPath();
    if (!addressOnly.hasAddress || addressOnly.hasDefaultRoute || addressOnly.Usable())
        return "address without route: " + addressOnly.fingerprint;
    if (addressOnly.fingerprint.find("10.77.0.2") == std::string::npos)
        return "the address is not in the fingerprint: " + addressOnly.fingerprint;

    // A route to a plain subnet is no default route.
    Ip("route add 10.88.0.0/16 via 10.77.0.1");
    Woken(watcher, 500);
    if (watcher.TakeChanges())
        return "a subnet route counted as a change";

    if (!Ip("route add default via 10.77.0.1 dev tw0"))
        return "ip route add default failed";
    if (!ChangeSeen(watcher))
        return "the default route was not seen";
    const platform::NetworkPath usable = platform::CurrentNetworkPath();
    if (!usable.Usable())
        return "address and default route, yet not usable: " + usable.fingerprint;
    if (usable.fingerprint == addressOnly.fingerprint)
        return "the fingerprint did not change with the route";

    if (!Ip("route del default"))
        return "ip route del default failed";
    if (!ChangeSeen(watcher))
        return "the lost default route was not seen";
    const platform::NetworkPath gone = platform::CurrentNetworkPath();
    if (gone.hasDefaultRoute || gone.Usable())
        return "the default route is still counted";
    if (gone.fingerprint != addressOnly.fingerprint)
        return "back to the same network, yet another fingerprint";
    return "";
}

void Report(const std::string& result)
{
    if (result.rfind("SKIP ", 0) == 0)
        check::Skip(result.substr(5));
    else if (!result.empty())
        check::Fail(__FILE__, __LINE__, result);
}

} // namespace

TEST_CASE(LoopbackAloneIsNoWayOut)
{
    Report(InOwnNetwork(&LoopbackIsNoChange));
}

TEST_CASE(AddressesAndDefaultRoutesAreSeenAndCounted)
{
    Report(InOwnNetwork(&AddressAndDefaultRoute));
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
