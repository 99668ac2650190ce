// Small fixtures of the platform tests: files, scratch folders, waiting for a
// condition, environment overrides, the helper programs beside the test.
#pragma once

#include "childprocess.h"
#include "contract/names.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace testutil {

#ifdef _WIN32
// Wine's ntdll has an export of its own that Windows' lacks.
inline bool RunningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

inline long ProcessId()
{
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// A name no other test run uses at the same time.
inline std::string UniqueName(const std::string& stem)
{
    static int counter = 0;
    return stem + "-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter);
}

// The helper programs are built beside the test executables.
inline std::string HelperPath(const std::string& name)
{
    const std::string self = platform::ExecutablePath();
    const std::size_t cut = self.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string(".") : self.substr(0, cut);
#ifdef _WIN32
    return folder + "\\" + name + ".exe";
#else
    return folder + "/" + name;
#endif
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

// Polls `condition` until it holds or timeoutMs have passed.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool WaitForFile(const std::string& path, int timeoutMs)
{
    return WaitFor([&] { return platform::PathExists(path); }, timeoutMs);
}

// Milliseconds spent in `work`.
inline long long ElapsedMs(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Starts the helper program with `args` and waits until it has created
// `readyFile`, the sign that it holds what it was asked to hold. A helper
// that gives up and ends is not waited for.
inline bool StartHelper(ChildProcess& child, const std::vector<std::string>& args, const std::string& readyFile)
{
    if (!child.Start(HelperPath("platform_helper"), args))
        return false;
    int exitCode = 0;
    WaitFor([&] { return platform::PathExists(readyFile) || child.WaitExit(0, exitCode); }, 10000);
    return platform::PathExists(readyFile);
}

// Starts the helper holding a block of `size` bytes that all read `fill`.
inline bool StartBlockHolder(
    ChildProcess& child, const std::string& name, int size, int fill, const std::string& readyFile)
{
    return StartHelper(child, { "hold-shm", name, std::to_string(size), std::to_string(fill), readyFile }, readyFile);
}

// The arguments the service is to receive for `rulesFile`.
inline std::vector<std::string> ExpectedServiceArguments(const std::string& rulesFile)
{
    return {
        "hide=1",
        std::string("proxydataname=") + contract::kDataBlockName,
        std::string("svrruningname=") + contract::kServiceMutexName,
        std::string("svrsatusname=") + contract::kStatBlockName,
        "rulefile=" + rulesFile,
        "port=" + std::to_string(contract::kServicePort),
    };
}

// An empty folder for one test case, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        path_ = std::filesystem::temp_directory_path() / UniqueName("tw-platform-test");
        // Process ids come round again (under Wine in every run, in its
        // lasting prefix): whatever an interrupted run left here goes first.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(
            path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string Path() const { return path_.string(); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void SetEnv(const std::string& name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value : "");
#else
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
#endif
}

// Sets (or with nullptr removes) an environment variable for one scope.
class EnvOverride {
public:
    EnvOverride(std::string name, const char* value)
        : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str())) {
            hadValue_ = true;
            oldValue_ = old;
        }
        SetEnv(name_, value);
    }
    ~EnvOverride() { SetEnv(name_, hadValue_ ? oldValue_.c_str() : nullptr); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

#ifndef _WIN32
// Collects what is written to stderr (file descriptor 2) during its life.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(file_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text()
    {
        Restore();
        return ReadFile(file_.File("stderr"));
    }

private:
    void Restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    ScratchFolder file_;
    int saved_ = -1;
};
#endif

} // namespace testutil
