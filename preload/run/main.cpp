// tarnwick-run PROGRAM [ARGUMENTS...]: runs a program with the redirect
// module (the one the provider catalog names) preloaded, so that Tarnwick
// carries its connections when it is selected; its children inherit the
// module. For a program that cannot take the module (statically linked, Go,
// setuid), it says so and sets the proxy variables many such programs honour.
#include "programcheck.h"

#include "contract/names.h"
#include "contract/redirectwire.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRunnerFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

void Say(const std::string& text)
{
    std::fprintf(stderr, "tarnwick-run: %s\n", text.c_str());
}

void Usage()
{
    std::fprintf(stderr,
        "Usage: tarnwick-run PROGRAM [ARGUMENTS...]\n"
        "Runs PROGRAM with Tarnwick's redirect module, so that its connections go through\n"
        "the proxy chosen in Tarnwick while the program is selected there.\n");
}

std::string ServicePort()
{
    const char* port = std::getenv(contract::kServicePortVariable);
    if (port && *port && std::strspn(port, "0123456789") == std::strlen(port) && std::strlen(port) <= 5)
        return port;
    return std::to_string(contract::kServicePort);
}

// The module in front of whatever the caller preloads already.
std::string PreloadValue(const std::string& module)
{
    const char* current = std::getenv("LD_PRELOAD");
    std::string rest = current ? current : "";
    // Already there (a session that preloads it, a nested tarnwick-run): once is enough.
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = rest.find_first_of(": ", start);
        const std::string entry = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry == module)
            return rest;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return rest.empty() ? module : module + ":" + rest;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    else if (first < argc && (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0)) {
        Usage();
        return 0;
    }
    if (first >= argc) {
        Usage();
        return kRunnerFailed;
    }

    const std::string module = platform::ProviderModulePath(contract::kRedirectProviderId);
    struct stat st { };
    if (module.empty() || stat(module.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Say(module.empty()
                ? "the redirect module is not installed (no line for it in " + platform::ProviderCatalogLocation()
                    + "); start Tarnwick, or choose Repair in its settings"
                : "the redirect module " + module + " is missing; start Tarnwick, or choose Repair in its settings");
        return kRunnerFailed;
    }
    if (module.find_first_of(": \t\n") != std::string::npos) {
        Say("the redirect module's path " + module + " holds a blank or a colon, which LD_PRELOAD cannot carry");
        return kRunnerFailed;
    }

    const char* searchPath = std::getenv("PATH");
    const std::string program = twrun::FindProgram(argv[first], searchPath ? searchPath : "/usr/bin:/bin");
    if (program.empty()) {
        Say(std::string(argv[first]) + ": program not found");
        return kNotFound;
    }

    setenv("LD_PRELOAD", PreloadValue(module).c_str(), 1);
    const twrun::ProgramCheck check = twrun::CheckProgram(program);
    if (!check.takesPreload) {
        // Go's own SOCKS client sends host names to the proxy unresolved
        // under "socks5" (and knows no "socks5h"); others need "socks5h" for that.
        const std::string proxy = std::string(check.isGo ? "socks5" : "socks5h") + "://127.0.0.1:" + ServicePort();
        Say(check.why + ".");
        Say("it gets HTTP_PROXY and HTTPS_PROXY=" + proxy
            + " instead, which many such programs honour; others go direct");
        for (const char* name : { "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy" })
            setenv(name, proxy.c_str(), 1);
    }

    execv(program.c_str(), argv + first);
    const int error = errno;
    Say(program + ": " + std::strerror(error));
    return error == ENOENT ? kNotFound : kCannotRun;
}
