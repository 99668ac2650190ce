// Cross-instance activation: a message sent to the published handle is
// answered by the listener's handler (on Windows the window procedure), also
// across processes; nobody there, a hung listener or a stale socket never
// blocks the sender or a new listener for long.
#include "check.h"
#include "contract/names.h"
#include "platform/platform.h"
#include "testutil.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// A handle no other test uses at the same time.
std::uint32_t UniqueHandle()
{
    // Handles are the process id times 64 plus a per-process count, so process 1000 draws 64001,
    // 64002 and so on, and it stays clear of the next process's range while it draws fewer than
    // 64.
    static std::uint32_t counter = 0;
    return static_cast<std::uint32_t>(testutil::ProcessId()) * 64u + ++counter;
}

long TestHandler(unsigned message)
{
    // The activation message gets the agreed reply and any other message its own negation (5 gives
    // -5, 0 gives 0), so each answer shows which message the handler saw.
    return message == contract::kActivateInstanceMessage ? contract::kActivateReply : -static_cast<long>(message);
}

// Starts the helper answering activation requests in a process of its own
// ("serve" or "stall", see helper_platform.cpp) and tells the handle it
// answers on; 0 when it could not start.
std::uint32_t StartServer(
    testutil::ChildProcess& child, const std::vector<std::string>& args, const std::string& readyFile)
{
    if (!testutil::StartHelper(child, args, readyFile))
        return 0;
    // The helper writes its handle into the ready file; an empty or unreadable file parses as 0,
    // the same value as a failed start.
    return static_cast<std::uint32_t>(std::strtoul(testutil::ReadFile(readyFile).c_str(), nullptr, 10));
}

// Wine gives a process a top-level window only when it has a display.
bool SkippedForWantOfDisplay()
{
#ifdef _WIN32
    // Skips only under Wine with DISPLAY unset or empty; the caller then returns without a
    // failure.
    const char* display = std::getenv("DISPLAY");
    if (testutil::RunningUnderWine() && (!display || !*display)) {
        check::Skip("Wine makes no top-level window without a display (scripts/test-win32.sh gives it Xvfb)");
        return true;
    }
#endif
    // Elsewhere there is no reason to skip, so the caller's REQUIRE reports the failed start.
    return false;
}

} // namespace

TEST_CASE(AnotherProcessAnswersActivation)
{
    testutil::ScratchFolder scratch;
    testutil::ChildProcess child;
    // The same ready file is passed to the helper to create and to StartHelper to wait on.
    const std::uint32_t handle = StartServer(child,
        { "serve", std::to_string(UniqueHandle()), std::to_string(contract::kActivateReply), scratch.File("ready") },
        scratch.File("ready"));
    // The display is looked at only after the start failed, so a working setup is never skipped.
    if (handle == 0 && SkippedForWantOfDisplay())
        return;
    REQUIRE(handle != 0);
    CHECK_EQ(platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 5000), contract::kActivateReply);

    // Once the listener is gone, the send must give -1 well inside the 20000 ms time-out; the
    // 10000 ms bound tells a quick failure from a time-out.
    child.Kill(); // its window goes with it
    long result = 0;
    const long long elapsed = testutil::ElapsedMs(
        [&] { result = platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 20000); });
    CHECK_EQ(result, -1L);
    CHECK(elapsed < 10000); // did not sit out the time-out
}

TEST_CASE(HungListenerTimesOut)
{
    testutil::ScratchFolder scratch;
    testutil::ChildProcess child;
    // "stall" takes the request, creates the "got" file and never answers.
    const std::uint32_t handle = StartServer(child,
        { "stall", std::to_string(UniqueHandle()), scratch.File("ready"), scratch.File("got") }, scratch.File("ready"));
    if (handle == 0 && SkippedForWantOfDisplay())
        return;
    REQUIRE(handle != 0);

    long result = 0;
    // With a 300 ms time-out, a result of -1 inside 5000 ms shows the sender gave up rather than
    // waiting on the hung listener.
    const long long elapsed = testutil::ElapsedMs(
        [&] { result = platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 300); });
    CHECK_EQ(result, -1L);
    CHECK(elapsed < 5000);
    // The "got" file shows the request reached the listener, so the -1 came from the time-out and
    // not from nobody listening.
    CHECK(testutil::WaitForFile(scratch.File("got"), 5000)); // the request did reach it
}

#ifndef _WIN32

namespace {

// Serves a listener on a thread of its own, as the main window's event loop
// would.
class ServingThread {
public:
    // thread_ is declared last, so stop_, mutex_ and seen_ are already built when the thread
    // starts using them.
    explicit ServingThread(platform::ActivationListener& listener)
        : thread_([this, &listener] {
            while (!stop_) {
                pollfd pfd { listener.Descriptor(), POLLIN, 0 };
                // The 20 ms poll bounds how long the destructor waits for the loop to notice
                // stop_.
                if (poll(&pfd, 1, 20) > 0)
                    listener.ServePending([this](unsigned message) {
                        // The handler runs on the serving thread while Seen reads from the test
                        // thread, so both hold the mutex.
                        std::lock_guard<std::mutex> lock(mutex_);
                        seen_.push_back(message);
                        return TestHandler(message);
                    });
            }
        })
    {
    }
    // Must run before the listener it serves is closed or destroyed; stopping and joining here
    // ensures no handler call outlives the object.
    ~ServingThread()
    {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy taken under the lock, so the caller can read it without racing the serving
    // thread.
    std::vector<unsigned> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::atomic<bool> stop_ { false };
    std::mutex mutex_;
    std::vector<unsigned> seen_;
    std::thread thread_;
};

std::string SocketPath(std::uint32_t handle)
{
    // Has to match the path the listener binds; the deep-folder test expects it to follow
    // XDG_RUNTIME_DIR.
    return platform::ObjectDir() + "/activate-" + std::to_string(handle) + ".sock";
}

} // namespace

TEST_CASE(ListenerAnswersWithHandlerValue)
{
    const std::uint32_t handle = UniqueHandle();
    platform::ActivationListener listener;
    REQUIRE(listener.Listen(handle));
    CHECK(listener.Descriptor() >= 0);

    struct Case {
        unsigned message;
        long answer;
    };
    // Message 0 answers 0, 5 answers -5, and 70000 checks that a value wider than 16 bits comes
    // back whole.
    const Case cases[]
        = { { contract::kActivateInstanceMessage, contract::kActivateReply }, { 0, 0 }, { 5, -5 }, { 70000, -70000 } };
    {
        // Scoped so the serving thread has stopped before the listener is closed below.
        ServingThread serving(listener);
        for (const Case& c : cases) {
            check::Row row(std::to_string(c.message));
            CHECK_EQ(platform::SendWindowMessage(handle, c.message, 5000), c.answer);
        }
        // Four cases mean four messages, each handled exactly once.
        CHECK_EQ(serving.Seen().size(), std::size_t(4));
    }

    // After Close the descriptor is -1 and the handle no longer answers.
    listener.Close();
    CHECK_EQ(listener.Descriptor(), -1);
    CHECK_EQ(platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 5000), -1L);
}

TEST_CASE(SendToNobodyFailsAtOnce)
{
    long result = 0;
    const long long elapsed = testutil::ElapsedMs(
        [&] { result = platform::SendWindowMessage(UniqueHandle(), contract::kActivateInstanceMessage, 20000); });
    CHECK_EQ(result, -1L);
    CHECK(elapsed < 10000); // did not sit out the time-out
}

TEST_CASE(StaleSocketDoesNotBlockNewListener)
{
    testutil::ScratchFolder scratch;
    const std::uint32_t handle = UniqueHandle();
    {
        testutil::ChildProcess child;
        // The helper answers 42 so its reply can be told from the in-process handler's.
        REQUIRE(testutil::StartHelper(
            child, { "serve", std::to_string(handle), "42", scratch.File("ready") }, scratch.File("ready")));
        CHECK_EQ(platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 5000), 42L);
        child.Kill();
    }
    // SIGKILL gives the helper no chance to remove its socket file.
    CHECK(platform::PathExists(SocketPath(handle))); // left behind by the killed listener
    // The stale file accepts no connection, so the send fails with -1 instead of hanging.
    CHECK_EQ(platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 5000), -1L);

    platform::ActivationListener listener;
    // Listening must succeed over the stale file left at the same path.
    REQUIRE(listener.Listen(handle));
    ServingThread serving(listener);
    CHECK_EQ(platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 5000), contract::kActivateReply);
}

TEST_CASE(SilentSenderDoesNotHoldUpListener)
{
    const std::uint32_t handle = UniqueHandle();
    platform::ActivationListener listener;
    REQUIRE(listener.Listen(handle));

    // A client that connects and sends only half a request, then nothing.
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    REQUIRE(client >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath(handle);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Only two bytes are sent, fewer than a full request.
    const bool sent = connected && send(client, "\x96\x27", 2, 0) == 2;

    int calls = 0;
    // ServePending runs on this thread; it must return within 5000 ms without calling the handler
    // rather than wait for the rest of the request.
    const long long elapsed = testutil::ElapsedMs([&] {
        listener.ServePending([&calls](unsigned) {
            ++calls;
            return 0L;
        });
    });
    // The client stays open until after the measurement, so the partial request was pending the
    // whole time.
    close(client);
    CHECK(connected);
    CHECK(sent);
    CHECK_EQ(calls, 0);
    CHECK(elapsed < 5000);

    // The listener must still answer a proper request after the silent client.
    ServingThread serving(listener);
    CHECK_EQ(platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 5000), contract::kActivateReply);
}

TEST_CASE(DeepObjectFolderStillWorks)
{
    // Socket addresses hold only about 100 bytes of path.
    testutil::ScratchFolder scratch;
    // A 150-character folder name makes the socket path longer than 200 bytes, beyond what a
    // socket address holds.
    const std::string runtime = scratch.File(std::string(150, 'd'));
    REQUIRE(std::filesystem::create_directories(runtime));
    testutil::EnvOverride env("XDG_RUNTIME_DIR", runtime.c_str());
    const std::uint32_t handle = UniqueHandle();
    REQUIRE(SocketPath(handle).size() > 200);

    platform::ActivationListener listener;
    REQUIRE(listener.Listen(handle));
    CHECK(platform::PathExists(SocketPath(handle)));
    {
        ServingThread serving(listener);
        CHECK_EQ(
            platform::SendWindowMessage(handle, contract::kActivateInstanceMessage, 5000), contract::kActivateReply);
    }
    listener.Close();
    // Close removes the socket file it created.
    CHECK(!platform::PathExists(SocketPath(handle)));
}

TEST_CASE(NoWindowMessagesOnPosix)
{
    const unsigned message = contract::kActivateInstanceMessage;
    // On POSIX, no message counts as a window message, not even a matching one.
    CHECK(!platform::IsWindowMessage(&message, message));
}

#else

namespace {

// Messages from WM_USER up go to TestHandler, as in the helper's window procedure; all others get
// default handling.
LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER)
        return TestHandler(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateTestWindow()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TarnwickPlatformTestWindow";
    RegisterClassW(&windowClass); // fails harmlessly when already registered
    // HWND_MESSAGE makes a message-only window that receives sent messages without ever being
    // shown.
    return CreateWindowExW(
        0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
}

std::uint32_t HandleOf(HWND window)
{
    // The same conversion the helper uses to write its window's handle into the ready file.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
}

} // namespace

TEST_CASE(WindowAnswersActivationMessage)
{
    HWND window = CreateTestWindow();
    REQUIRE(window != nullptr);
    CHECK_EQ(platform::SendWindowMessage(HandleOf(window), contract::kActivateInstanceMessage, 5000),
        contract::kActivateReply);
    // A message other than activation answers with its own negation through the window procedure.
    CHECK_EQ(platform::SendWindowMessage(HandleOf(window), WM_USER + 5, 5000), -static_cast<long>(WM_USER + 5));

    DestroyWindow(window);
    // The destroyed window's handle and handle 0 both fail with -1.
    CHECK_EQ(platform::SendWindowMessage(HandleOf(window), contract::kActivateInstanceMessage, 5000), -1L);
    CHECK_EQ(platform::SendWindowMessage(0, contract::kActivateInstanceMessage, 5000), -1L);
}

TEST_CASE(WindowProcedureReceivesMessagesItself)
{
    platform::ActivationListener listener;
    // On Windows Listen succeeds but gives no descriptor, since the window procedure receives
    // messages itself.
    CHECK(listener.Listen(UniqueHandle()));
    CHECK_EQ(listener.Descriptor(), -1);

    MSG message {};
    message.message = contract::kActivateInstanceMessage;
    // True only when the message id matches; a different id or a null message gives false.
    CHECK(platform::IsWindowMessage(&message, contract::kActivateInstanceMessage));
    CHECK(!platform::IsWindowMessage(&message, contract::kActivateInstanceMessage + 1));
    CHECK(!platform::IsWindowMessage(nullptr, contract::kActivateInstanceMessage));
}

#endif

int main(int argc, char** argv)
{
    // Runs every registered test case, or only those whose names contain a command-line argument.
    return check::RunAll(argc, argv);
}
