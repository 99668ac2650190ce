// A program started detached by the launch tests. It waits until the test
// creates the file "go" in $TW_ARGRECORDER_DIR (by then the process that
// started it has ended), then writes the number of its arguments and each
// argument on a line of its own to "args.txt" there, after its LD_PRELOAD to
// "preload.txt". It writes its process id to "pid" first, so that a failing
// test can end it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

bool Exists(const std::string& path)
{
    return static_cast<bool>(std::ifstream(path));
}

} // namespace

int main(int argc, char** argv)
{
    const char* dir = std::getenv("TW_ARGRECORDER_DIR");
    if (!dir || !*dir)
        return 2;
    const std::string folder = dir;
    std::ofstream(folder + "/pid") << getpid() << "\n";

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Exists(folder + "/go")) {
        if (std::chrono::steady_clock::now() >= end)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const char* preload = std::getenv("LD_PRELOAD");
    std::ofstream(folder + "/preload.txt") << (preload ? preload : "") << "\n";
    {
        std::ofstream out(folder + "/args.tmp", std::ios::binary | std::ios::trunc);
        out << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
    }
    // Appears complete or not at all.
    return std::rename((folder + "/args.tmp").c_str(), (folder + "/args.txt").c_str()) == 0 ? 0 : 1;
}
