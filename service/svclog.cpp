/*
 * Writes timestamped lines to an optional file and to stderr through static state shared by every
 * caller. Open chooses both outputs, creating missing folders and moving an oversized old file
 * aside; Write stamps, writes and flushes each line, and Detail passes text on only while verbose.
 * Before Open, or when the file cannot be opened, lines reach stderr alone.
 */
#include "svclog.h"

#include "platform/platform.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

namespace svc {

std::FILE* Log::file_ = nullptr;
bool Log::toStderr_ = true;
bool Log::verbose_ = false;

namespace {

// Above this size the old log is moved aside at start, so it never grows
// without bound across many runs.
constexpr long kRotateBytes = 4L * 1024 * 1024;

void MakeFolders(const std::string& path)
{
    // Starting at 1 skips a leading slash: "/a/b/x.log" makes /a, then /a/b; errors such as an
    // existing folder are ignored.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0700);
    }
}

std::string Stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y.%d.%m-%H:%M:%S", &local);
    return text;
}

} // namespace

std::string DefaultLogPath()
{
    const std::string root = platform::AppDataRoot();
    // An empty path makes Open skip the file and log to stderr only.
    if (root.empty())
        return std::string();
    return root + "/Tarnwick/logs/tarnwicksvr.log";
}

void Log::Open(const std::string& path, bool toStderr)
{
    toStderr_ = toStderr;
    if (path.empty())
        return;
    MakeFolders(path);
    struct stat st { };
    // A file over 4 MiB is renamed to path.1, replacing any earlier one.
    if (stat(path.c_str(), &st) == 0 && st.st_size > kRotateBytes)
        std::rename(path.c_str(), (path + ".1").c_str());
    file_ = std::fopen(path.c_str(), "ae");
    if (!file_ && toStderr_)
        std::fprintf(stderr, "tarnwicksvr: cannot open log %s (errno %d)\n", path.c_str(), errno);
}

void Log::Close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void Log::Write(const std::string& text)
{
    const std::string line = Stamp() + ">>: " + text + "\n";
    if (file_) {
        std::fputs(line.c_str(), file_);
        std::fflush(file_);
    }
    if (toStderr_)
        std::fputs(line.c_str(), stderr);
}

void Log::Detail(const std::string& text)
{
    if (verbose_)
        Write(text);
}

void Log::SetVerbose(bool verbose)
{
    verbose_ = verbose;
}

bool Log::Verbose()
{
    return verbose_;
}

} // namespace svc
