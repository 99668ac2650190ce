// Takes the place of the redirect service in the tests. Started by the
// client code with the service's argument line, it
//   - holds the running mutex named on that line,
//   - writes its arguments to $TW_STANDIN_DIR/launch-<pid>.txt (the count,
//     then one argument per line; the file appears complete or not at all),
//   - when $TW_STANDIN_DIR/crash exists ("<code> <tcp port> <udp port>"),
//     writes that report into the shared data block and exits at once,
//   - otherwise runs until $TW_STANDIN_DIR/stop or .../stop-<pid> exists (at
//     most a minute, so a broken test leaves nothing behind for long).
#include "contract/serviceargs.h"
#include "contract/sharedata.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool Exists(const std::string& path)
{
    return static_cast<bool>(std::ifstream(path));
}

void RecordArguments(const std::string& folder, int argc, char** argv)
{
    const std::string name = folder + "/launch-" + std::to_string(getpid());
    {
        std::ofstream out(name + ".tmp", std::ios::binary | std::ios::trunc);
        out << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
    }
    std::rename((name + ".tmp").c_str(), (name + ".txt").c_str());
}

// Leaves the report the real service leaves before a fatal exit.
int Crash(const std::string& crashFile, const contract::ServiceArguments& args)
{
    unsigned code = 0;
    unsigned tcpPort = 0;
    unsigned udpPort = 0;
    std::ifstream(crashFile) >> code >> tcpPort >> udpPort;
    platform::SharedMemory block;
    if (block.Open(args.dataBlockName, contract::kShareDataSize, false)) {
        auto* data = static_cast<contract::ShareData*>(block.Data());
        data->tcpBindPort = static_cast<std::uint16_t>(tcpPort);
        data->udpBindPort = static_cast<std::uint16_t>(udpPort);
        data->errorCode = static_cast<std::uint16_t>(code);
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* dir = std::getenv("TW_STANDIN_DIR");
    if (!dir || !*dir)
        return 2;
    const std::string folder = dir;

    contract::ServiceArguments args;
    const bool parsed = contract::ParseServiceArguments(std::vector<std::string>(argv + 1, argv + argc), args);
    platform::NamedMutex running(parsed ? args.serviceMutexName : std::string("tarnwicksvrrun"));
    running.Create();

    if (Exists(folder + "/crash")) {
        const int status = Crash(folder + "/crash", args);
        RecordArguments(folder, argc, argv);
        return status;
    }
    RecordArguments(folder, argc, argv);

    const std::string stopThis = folder + "/stop-" + std::to_string(getpid());
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Exists(folder + "/stop") && !Exists(stopThis) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
