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
// serve and stall write the handle they answer on into the ready file: on
// POSIX the <handle> given, on Windows that of a hidden top-level window of
// their own (the argument is not used there).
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

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <csignal>
#endif
#endif

namespace {

constexpr auto kLifetime = std::chrono::seconds(60);

// The file appears with its whole content or not at all.
bool SignalReady(const std::string& path, const std::string& content = "ready")
{
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << content << "\n";
        if (!out)
            return false;
    }
    return std::rename(part.c_str(), path.c_str()) == 0;
}

int WaitToBeKilled()
{
    std::this_thread::sleep_for(kLifetime);
    return 3;
}

using Handler = platform::ActivationListener::Handler;

#ifndef _WIN32
// Serves activation requests until the lifetime ends.
int ServeRequests(std::uint32_t handle, const std::string& readyFile, const Handler& handler)
{
    platform::ActivationListener listener;
    if (!listener.Listen(handle) || !SignalReady(readyFile, std::to_string(handle)))
        return 1;
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (std::chrono::steady_clock::now() < end) {
        pollfd pfd { listener.Descriptor(), POLLIN, 0 };
        if (poll(&pfd, 1, 100) > 0)
            listener.ServePending(handler);
    }
    return 3;
}
#else
Handler g_windowHandler;

LRESULT CALLBACK ServingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER && g_windowHandler)
        return g_windowHandler(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Like the main window of a running instance: a top-level window that is
// never shown, answering from its window procedure until the lifetime ends.
int ServeRequests(std::uint32_t, const std::string& readyFile, const Handler& handler)
{
    g_windowHandler = handler;
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = ServingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TarnwickPlatformHelperWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Tarnwick", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
        CW_USEDEFAULT, 400, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        std::fprintf(stderr, "platform_helper: no window (error %lu)\n", GetLastError());
        return 4;
    }
    const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
    if (!SignalReady(readyFile, std::to_string(handle)))
        return 1;
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (std::chrono::steady_clock::now() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 3;
}
#endif

int Usage()
{
    std::fprintf(stderr, "platform_helper: bad arguments\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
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
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "launch" && argc == 4)
        return platform::LaunchDetached(argv[2], argv[3], false) ? 0 : 1;
    if (mode == "serve" && argc == 5) {
        const long answer = std::atol(argv[3]);
        return ServeRequests(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), argv[4],
            [answer](unsigned) { return answer; });
    }
    if (mode == "stall" && argc == 5) {
        const std::string gotFile = argv[4];
        // Like a hung window: the request is taken, the answer never comes.
        return ServeRequests(
            static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), argv[3], [&gotFile](unsigned) -> long {
                SignalReady(gotFile);
                return WaitToBeKilled();
            });
    }
    return Usage();
}
