// tarnwicksvr, the local redirect service: a SOCKS5 server on 127.0.0.1
// that carries the selected programs' traffic through the proxy the client
// chose, steered through the client's shared data block.
#include "service.h"
#include "svclog.h"

#include "contract/serviceargs.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    contract::ServiceArguments parsed;
    const bool ok = contract::ParseServiceArguments(args, parsed);
    svc::Log::Open(svc::DefaultLogPath(), !parsed.hide);
    if (!ok) {
        svc::Log::Write("Bad arguments; expected hide=1 proxydataname=NAME svrruningname=NAME svrsatusname=NAME "
                        "rulefile=PATH port=N");
        svc::Log::Close();
        return svc::kExitCannotStart;
    }
    int code;
    {
        svc::Service service(parsed);
        code = service.Run();
    }
    svc::Log::Close();
    return code;
}
