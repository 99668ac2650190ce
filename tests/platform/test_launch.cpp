// Starting programs: a detached program gets the service's argument line as
// exactly its six arguments and outlives the process that started it; a program
// run and waited for gets its arguments untouched and its exit code comes back;
// URLs go to the opener.
#include "check.h"
#include "contract/serviceargs.h"
#include "platform/platform.h"
#include "testutil.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

using Args = std::vector<std::string>;

namespace {

// The folder where platform_argrecorder reports.
class Recorder {
public:
    Recorder()
        : env_("TW_ARGRECORDER_DIR", scratch_.Path().c_str())
    {
    }
    // A recorder still waiting is told to finish; one that does not is killed.
    ~Recorder()
    {
        if (!platform::PathExists(scratch_.File("pid")))
            return;
        Go();
        if (!testutil::WaitForFile(scratch_.File("args.txt"), 2000))
            testutil::KillProcessId(std::atol(testutil::ReadFile(scratch_.File("pid")).c_str()));
    }

    std::string Program() const { return testutil::HelperPath("platform_argrecorder"); }
    bool Started() const { return testutil::WaitForFile(scratch_.File("pid"), 10000); }
    void Go() const { testutil::WriteFile(scratch_.File("go"), ""); }

    // The arguments it was started with; false when it did not report in time.
    // The report appears whole, but someone else (a virus scanner on Windows)
    // may hold it open for a moment, so an unreadable one is read again.
    bool Arguments(Args& args) const
    {
        return testutil::WaitFor([&] { return Parse(testutil::ReadFile(scratch_.File("args.txt")), args); }, 10000);
    }
    std::string Folder() const { return scratch_.Path(); }

private:
    static bool Parse(const std::string& report, Args& args)
    {
        std::istringstream in(report);
        std::size_t count = 0;
        if (!(in >> count))
            return false;
        in.ignore(1);
        std::string line;
        args.clear();
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            args.push_back(line);
        }
        return args.size() == count;
    }

    testutil::ScratchFolder scratch_;
    testutil::EnvOverride env_;
};

} // namespace

TEST_CASE(DetachedProgramGetsServiceArgumentsAndOutlivesItsParent)
{
    Recorder recorder;
    const std::string rulesFile = recorder.Folder() + "/My Data/rules.xml";
    const std::string line = contract::BuildServiceArgumentLine(rulesFile);

    // A parent that launches and ends at once.
    testutil::ChildProcess parent;
    REQUIRE(parent.Start(testutil::HelperPath("platform_helper"), { "launch", recorder.Program(), line }));
    int exitCode = -1;
    REQUIRE(parent.WaitExit(10000, exitCode));
    CHECK_EQ(exitCode, 0);

    // Only now, with the parent gone, is the recorder told to report.
    REQUIRE(recorder.Started());
    recorder.Go();
    Args args;
    REQUIRE(recorder.Arguments(args));
    CHECK_EQ(args, testutil::ExpectedServiceArguments(rulesFile));
}

TEST_CASE(EmptyArgumentLineGivesNoArguments)
{
    Recorder recorder;
    REQUIRE(platform::LaunchDetached(recorder.Program(), "", false));
    recorder.Go();
    Args args;
    REQUIRE(recorder.Arguments(args));
    CHECK_EQ(args, Args {});
}

#ifndef _WIN32
// A library can be kept from a started program, whatever the session
// preloads (the service is started without the redirect module); other
// preloaded libraries stay, and without the request all do.
TEST_CASE(DetachedProgramGetsNoRedirectModule)
{
    Recorder recorder;
    testutil::EnvOverride preload("LD_PRELOAD",
        "/opt/a/libtarnwick-redirect.so:/opt/b/libother.so /home/u/.local/share/Tarnwick/libtarnwick-redirect.so");
    REQUIRE(platform::LaunchDetached(recorder.Program(), "", false, "libtarnwick-redirect.so"));
    recorder.Go();
    Args args;
    REQUIRE(recorder.Arguments(args));
    CHECK_EQ(testutil::ReadFile(recorder.Folder() + "/preload.txt"), "/opt/b/libother.so\n");

    Recorder unchanged;
    REQUIRE(platform::LaunchDetached(unchanged.Program(), "", false));
    unchanged.Go();
    REQUIRE(unchanged.Arguments(args));
    CHECK_EQ(testutil::ReadFile(unchanged.Folder() + "/preload.txt"), std::string(std::getenv("LD_PRELOAD")) + "\n");
}
#endif

TEST_CASE(MissingProgramReportsFalse)
{
    testutil::ScratchFolder scratch;
    const std::string programs[] = {
        scratch.File("no-such-program"),
        "tw-no-such-program-on-any-path",
        "",
    };
    for (const std::string& program : programs) {
        check::Row row(program);
        CHECK(!platform::LaunchDetached(program, "hide=1 port=9111", false));
    }
}

TEST_CASE(RunProgramReturnsExitCode)
{
    const std::string helper = testutil::HelperPath("platform_helper");
    CHECK_EQ(platform::RunProgram({ helper, "exit", "3" }), 3);
    CHECK_EQ(platform::RunProgram({ helper, "exit", "0" }), 0);
}

// Nothing in the arguments is interpreted: blanks, quotes and a command
// processor's special characters arrive as they were given, and no command
// hidden in them runs.
TEST_CASE(RunProgramPassesArgumentsUntouched)
{
    Recorder recorder;
    const std::string marker = recorder.Folder() + "/marker";
    const Args given {
        "two words",
        "quote \" inside",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "; touch " + marker,
        "& echo x > " + marker,
        "*",
        "",
    };
    recorder.Go();
    Args argv { recorder.Program() };
    argv.insert(argv.end(), given.begin(), given.end());
    CHECK_EQ(platform::RunProgram(argv), 0);
    Args args;
    REQUIRE(recorder.Arguments(args));
    CHECK_EQ(args, given);
    CHECK(!platform::PathExists(marker));
}

TEST_CASE(RunProgramThatCannotStartReportsMinusOne)
{
    testutil::ScratchFolder scratch;
    REQUIRE(testutil::WriteFile(scratch.File("not-a-program.txt"), "text\n"));
    const std::string programs[] = {
        scratch.File("no-such-program"),
        scratch.File("not-a-program.txt"),
        "",
    };
    for (const std::string& program : programs) {
        check::Row row(program);
        CHECK_EQ(platform::RunProgram({ program }), -1);
    }
    CHECK_EQ(platform::RunProgram({}), -1);
}

TEST_CASE(EmptyUrlIsRefused)
{
    CHECK(!platform::OpenUrl(""));
}

#ifndef _WIN32

TEST_CASE(UrlGoesToOpenerAsOneArgument)
{
    Recorder recorder;
    testutil::EnvOverride opener("TARNWICK_URL_OPENER", recorder.Program().c_str());
    const std::string url = "https://example.invalid/buy now?plan=1&lang=en#top";
    REQUIRE(platform::OpenUrl(url));
    recorder.Go();
    Args args;
    REQUIRE(recorder.Arguments(args));
    CHECK_EQ(args, Args { url });
}

TEST_CASE(MissingUrlOpenerReportsFalse)
{
    testutil::EnvOverride opener("TARNWICK_URL_OPENER", "tw-no-such-opener");
    CHECK(!platform::OpenUrl("https://example.invalid/"));
}

TEST_CASE(FileThatCannotRunReportsFalse)
{
    testutil::ScratchFolder scratch;
    REQUIRE(testutil::WriteFile(scratch.File("not-a-program.txt"), "text\n"));
    CHECK(!platform::LaunchDetached(scratch.File("not-a-program.txt"), "", false));
}

#else

namespace {

// A URL scheme of our own whose handler is the argument recorder, removed
// again at the end. Windows reads a user's schemes from HKCU\Software\Classes;
// Wine does not merge those into the classes root, so there the scheme is
// registered in HKEY_CLASSES_ROOT itself.
class UrlScheme {
public:
    explicit UrlScheme(const std::string& handler)
        : name_(testutil::UniqueName("tw-test"))
        , root_(testutil::RunningUnderWine() ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER)
        , key_((testutil::RunningUnderWine() ? L"" : L"Software\\Classes\\") + testutil::Widen(name_))
    {
        const std::wstring command = L"\"" + testutil::Widen(handler) + L"\" \"%1\"";
        registered_ = SetString(key_, L"", L"URL:Tarnwick test") && SetString(key_, L"URL Protocol", L"")
            && SetString(key_ + L"\\shell\\open\\command", L"", command);
    }
    ~UrlScheme() { RegDeleteTreeW(root_, key_.c_str()); }
    UrlScheme(const UrlScheme&) = delete;
    UrlScheme& operator=(const UrlScheme&) = delete;

    bool Registered() const { return registered_; }
    const std::string& Name() const { return name_; }

private:
    bool SetString(const std::wstring& key, const wchar_t* value, const std::wstring& data) const
    {
        return RegSetKeyValueW(root_, key.c_str(), *value ? value : nullptr, REG_SZ, data.c_str(),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS;
    }

    std::string name_;
    HKEY root_;
    std::wstring key_;
    bool registered_ = false;
};

} // namespace

TEST_CASE(UrlGoesToItsHandlerAsOneArgument)
{
    Recorder recorder;
    UrlScheme scheme(recorder.Program());
    REQUIRE(scheme.Registered());
    const std::string url = scheme.Name() + "://example.invalid/buy?plan=1&lang=en#top";
    REQUIRE(platform::OpenUrl(url));
    recorder.Go();
    Args args;
    REQUIRE(recorder.Arguments(args));
    CHECK_EQ(args, Args { url });
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
