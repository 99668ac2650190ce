// Starting programs on POSIX: detached launches (the started program outlives
// us and is reparented to init), programs we wait for, the URL opener.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

void RedirectToNull(int fd)
{
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, fd);
        if (null != fd)
            close(null);
    }
}

// LD_PRELOAD without the entries whose file is named `library`; the other
// preloaded libraries stay.
std::string PreloadWithout(const std::string& preload, const std::string& library)
{
    std::string kept;
    std::size_t start = 0;
    while (start <= preload.size()) {
        const std::size_t end = preload.find_first_of(": ", start);
        const std::string entry = preload.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t slash = entry.rfind('/');
        const std::string file = slash == std::string::npos ? entry : entry.substr(slash + 1);
        if (!entry.empty() && file != library)
            kept += (kept.empty() ? "" : ":") + entry;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return kept;
}

// The caller's environment for a started program, made before forking;
// `unpreload` (a library's file name, or null) taken out of LD_PRELOAD.
std::vector<std::string> LaunchEnvironment(const char* unpreload)
{
    std::vector<std::string> variables;
    for (char** v = environ; v && *v; ++v) {
        if (!unpreload || std::strncmp(*v, "LD_PRELOAD=", 11) != 0) {
            variables.emplace_back(*v);
            continue;
        }
        const std::string preload = PreloadWithout(*v + 11, unpreload);
        if (!preload.empty())
            variables.push_back("LD_PRELOAD=" + preload);
    }
    return variables;
}

// Double fork: the grandchild runs the program and is adopted by init, so no
// zombie is left behind and our exit does not take it along. Exec failures
// come back through a close-on-exec pipe.
bool SpawnDetached(const std::vector<std::string>& argv, bool quiet, const char* unpreload)
{
    if (argv.empty() || argv[0].empty())
        return false;
    // Everything the child needs is made here: after fork only the calls
    // safe in a copy of a threaded process.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> variables = LaunchEnvironment(unpreload);
    std::vector<char*> environment;
    for (const std::string& v : variables)
        environment.push_back(const_cast<char*>(v.c_str()));
    environment.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);

        RedirectToNull(STDIN_FILENO);
        if (quiet) {
            RedirectToNull(STDOUT_FILENO);
            RedirectToNull(STDERR_FILENO);
        }
        signal(SIGPIPE, SIG_DFL);
        execvpe(args[0], args.data(), environment.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }

    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool LaunchDetached(const std::string& program, const std::string& argumentLine, bool shown, const char* unpreload)
{
    std::vector<std::string> argv { program };
    for (std::string& arg : SplitCommandLine(argumentLine))
        argv.push_back(std::move(arg));
    return SpawnDetached(argv, !shown, unpreload);
}

int RunProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int started = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;

    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != child)
        return -1;
    // A program that cannot be run at all ends with 127 from the child.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OpenUrl(const std::string& url)
{
    if (url.empty())
        return false;
    const char* opener = std::getenv("TARNWICK_URL_OPENER");
    return SpawnDetached({ opener && *opener ? opener : "xdg-open", url }, true, nullptr);
}

} // namespace platform
