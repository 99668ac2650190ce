// Small facts about the system: folders, the executable's path, 64-bit
// tests, debugger output and the tick counter.
#include "check.h"
#include "platform/platform.h"
#include "testutil.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <functional>
#endif

TEST_CASE(TickCountIsMonotonic)
{
    std::uint32_t previous = platform::TickCount();
    for (int i = 0; i < 10000; ++i) {
        const std::uint32_t now = platform::TickCount();
        // Unsigned subtraction is taken mod 2^32, so a difference below 2^31 means forward even
        // across a wrap: previous 0xFFFFFFF0 and now 0x10 give 0x20.
        REQUIRE(std::uint32_t(now - previous) < 0x80000000u); // never backwards, across a wrap too
        previous = now;
    }
    const std::uint32_t before = platform::TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint32_t passed = platform::TickCount() - before;
    // A 50 ms sleep must show at least 40 ticks, which leaves 10 ms of slack for a coarse tick.
    // The upper bound is one minute.
    CHECK(passed >= 40); // it counts milliseconds, not seconds or microseconds
    CHECK(passed < 60000);
}

TEST_CASE(ExecutablePathIsThisProgram)
{
    const std::string path = platform::ExecutablePath();
    CHECK(platform::PathExists(path));
    // The part after the last separator must be this test binary's own file name.
    const std::size_t cut = path.find_last_of(platform::PathSeparator());
    REQUIRE(cut != std::string::npos);
#ifdef _WIN32
    CHECK_EQ(path.substr(cut + 1), "platform_test_system.exe");
#else
    CHECK_EQ(path.substr(cut + 1), "platform_test_system");
#endif
}

TEST_CASE(PathExistsForFilesAndFolders)
{
    testutil::ScratchFolder scratch;
    REQUIRE(testutil::WriteFile(scratch.File("file"), "x"));
    CHECK(platform::PathExists(scratch.File("file")));
    CHECK(platform::PathExists(scratch.Path()));
    CHECK(!platform::PathExists(scratch.File("missing")));
    // An empty path never counts as existing.
    CHECK(!platform::PathExists(""));
}

TEST_CASE(SixtyFourBitBuildRunsOnSixtyFourBitSystem)
{
    // Pointer size gives the build's bitness. A 32-bit Windows process runs under WOW64 exactly
    // when the system is 64-bit, and outside Windows IsWow64 is always false.
    if (sizeof(void*) == 8) {
        CHECK(platform::Is64BitSystem());
        CHECK(!platform::IsWow64()); // a 64-bit process is never the 32-bit layer
    } else {
#ifdef _WIN32
        CHECK_EQ(platform::IsWow64(), platform::Is64BitSystem());
#else
        CHECK(!platform::IsWow64());
#endif
    }
}

#ifndef _WIN32

TEST_CASE(FoldersFollowXdgVariables)
{
    testutil::ScratchFolder home;
    testutil::EnvOverride homeEnv("HOME", home.Path().c_str());
    struct Case {
        const char* label;
        const char* data;
        const char* config;
        std::string expectedData;
        std::string expectedConfig;
    };
    // XDG variables are used only when absolute. When unset (nullptr), empty or relative, the
    // roots fall back to HOME/.local/share and HOME/.config under the scratch HOME.
    const Case cases[] = {
        { "absolute variables", "/xdg/data", "/xdg/config", "/xdg/data", "/xdg/config" },
        { "unset", nullptr, nullptr, home.Path() + "/.local/share", home.Path() + "/.config" },
        { "empty", "", "", home.Path() + "/.local/share", home.Path() + "/.config" },
        { "relative ones are ignored", "rel/data", "rel/config", home.Path() + "/.local/share",
            home.Path() + "/.config" },
    };
    for (const Case& c : cases) {
        check::Row row(c.label);
        // Both overrides are undone at the end of each row, so the cases do not leak into each
        // other.
        testutil::EnvOverride data("XDG_DATA_HOME", c.data);
        testutil::EnvOverride config("XDG_CONFIG_HOME", c.config);
        CHECK_EQ(platform::AppDataRoot(), c.expectedData);
        CHECK_EQ(platform::ConfigRoot(), c.expectedConfig);
        // The debug switch file always sits under the config root, whichever way that root was
        // chosen.
        CHECK_EQ(platform::DebugSwitchPath(), c.expectedConfig + "/Tarnwick/debug/_yydebug.txt");
    }
    CHECK_EQ(platform::PathSeparator(), '/');
}

TEST_CASE(DebugOutputGoesToStderr)
{
    testutil::StderrCapture output;
    platform::DebugOutput("CreateFileMappingW error: 5");
    platform::DebugOutput("second line");
    // Each call yields its text followed by exactly one newline.
    CHECK_EQ(output.Text(), "CreateFileMappingW error: 5\nsecond line\n");
}

#else

namespace {

// The listening end of the debugger-output protocol (what DebugView does):
// a 4 KiB block holding the sender's process id and its text, handed over
// with two events.
class DebugOutputListener {
public:
    DebugOutputListener()
    {
        // Both events are auto-reset and start unsignalled, so each SetEvent lets exactly one
        // waiter through.
        bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        buffer_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
        // The view is mapped only if the mapping was created. Otherwise Ready() stays false and
        // the test stops at REQUIRE.
        if (buffer_)
            view_ = static_cast<const char*>(MapViewOfFile(buffer_, FILE_MAP_READ, 0, 0, 4096));
    }
    ~DebugOutputListener()
    {
        if (view_)
            UnmapViewOfFile(view_);
        // Closes in the reverse order of creation, skipping handles that were never created.
        for (HANDLE handle : { buffer_, dataReady_, bufferReady_ })
            if (handle)
                CloseHandle(handle);
    }
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    bool Ready() const { return bufferReady_ && dataReady_ && view_; }

    // Runs `send` and gives what reached the debugger: "<process id>:<text>",
    // or "<nothing>".
    std::string Receive(const std::function<void()>& send)
    {
        // The buffer must be marked free before sending, since the sender waits for this event
        // before writing and then signals dataReady_.
        SetEvent(bufferReady_);
        send();
        if (WaitForSingleObject(dataReady_, 5000) != WAIT_OBJECT_0)
            return "<nothing>";
        DWORD processId = 0;
        // The block begins with the sender's DWORD process id. The text follows, bounded by
        // strnlen to the 4092 bytes that remain.
        std::memcpy(&processId, view_, sizeof processId);
        const char* text = view_ + sizeof processId;
        return std::to_string(processId) + ":" + std::string(text, strnlen(text, 4096 - sizeof processId));
    }

private:
    HANDLE bufferReady_ = nullptr;
    HANDLE dataReady_ = nullptr;
    HANDLE buffer_ = nullptr;
    const char* view_ = nullptr;
};

} // namespace

TEST_CASE(DebugOutputReachesTheDebugger)
{
    DebugOutputListener debugger;
    REQUIRE(debugger.Ready());
    // Every message must carry this process's own id.
    const std::string self = std::to_string(GetCurrentProcessId()) + ":";
    for (const std::string text : { "CreateFileMappingW error: 5", "second line" }) {
        check::Row row(text);
        CHECK_EQ(debugger.Receive([&] { platform::DebugOutput(text); }), self + text);
    }
}

TEST_CASE(WindowsFolders)
{
    CHECK_EQ(platform::PathSeparator(), '\\');
    // On Windows the debug switch path is fixed, not derived from AppDataRoot.
    CHECK_EQ(platform::DebugSwitchPath(), "c:\\debug\\_yydebug.txt");
    const std::string appData = platform::AppDataRoot();
    CHECK(!appData.empty());
    CHECK(platform::PathExists(appData));
    // On Windows configuration lives in the same root as application data.
    CHECK_EQ(platform::ConfigRoot(), appData);
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
