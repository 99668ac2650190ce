// Small facts about the system: folders, the executable's path, 64-bit
// tests, debugger output and the tick counter.
#include "check.h"
#include "platform/platform.h"
#include "testutil.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

TEST_CASE(TickCountIsMonotonic)
{
    std::uint32_t previous = platform::TickCount();
    for (int i = 0; i < 10000; ++i) {
        const std::uint32_t now = platform::TickCount();
        REQUIRE(std::uint32_t(now - previous) < 0x80000000u);  // never backwards, across a wrap too
        previous = now;
    }
    const std::uint32_t before = platform::TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint32_t passed = platform::TickCount() - before;
    CHECK(passed >= 40);  // it counts milliseconds, not seconds or microseconds
    CHECK(passed < 60000);
}

TEST_CASE(ExecutablePathIsThisProgram)
{
    const std::string path = platform::ExecutablePath();
    CHECK(platform::PathExists(path));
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
    CHECK(!platform::PathExists(""));
}

TEST_CASE(SixtyFourBitBuildRunsOnSixtyFourBitSystem)
{
    if (sizeof(void*) == 8) {
        CHECK(platform::Is64BitSystem());
        CHECK(!platform::IsWow64());  // a 64-bit process is never the 32-bit layer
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
    const Case cases[] = {
        {"absolute variables", "/xdg/data", "/xdg/config", "/xdg/data", "/xdg/config"},
        {"unset", nullptr, nullptr, home.Path() + "/.local/share", home.Path() + "/.config"},
        {"empty", "", "", home.Path() + "/.local/share", home.Path() + "/.config"},
        {"relative ones are ignored", "rel/data", "rel/config", home.Path() + "/.local/share", home.Path() + "/.config"},
    };
    for (const Case& c : cases) {
        check::Row row(c.label);
        testutil::EnvOverride data("XDG_DATA_HOME", c.data);
        testutil::EnvOverride config("XDG_CONFIG_HOME", c.config);
        CHECK_EQ(platform::AppDataRoot(), c.expectedData);
        CHECK_EQ(platform::ConfigRoot(), c.expectedConfig);
        CHECK_EQ(platform::DebugSwitchPath(), c.expectedConfig + "/Tarnwick/debug/_yydebug.txt");
    }
    CHECK_EQ(platform::PathSeparator(), '/');
}

TEST_CASE(DebugOutputGoesToStderr)
{
    testutil::StderrCapture output;
    platform::DebugOutput("CreateFileMappingW error: 5");
    platform::DebugOutput("second line");
    CHECK_EQ(output.Text(), "CreateFileMappingW error: 5\nsecond line\n");
}

#else

TEST_CASE(WindowsFolders)
{
    CHECK_EQ(platform::PathSeparator(), '\\');
    CHECK_EQ(platform::DebugSwitchPath(), "c:\\debug\\_yydebug.txt");
    const std::string appData = platform::AppDataRoot();
    CHECK(!appData.empty());
    CHECK(platform::PathExists(appData));
    CHECK_EQ(platform::ConfigRoot(), appData);
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
