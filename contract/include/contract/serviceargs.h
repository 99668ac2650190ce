// The service's argument line: built by the client as one Windows-style
// command line, read back by the service from its arguments.
#pragma once

#include "contract/names.h"

#include <cstdint>
#include <string>
#include <vector>

namespace contract {

struct ServiceArguments {
    bool hide = false;
    std::string dataBlockName; // "proxydataname"
    std::string serviceMutexName; // "svrruningname"
    std::string statBlockName; // "svrsatusname"
    std::string rulesFile; // "rulefile"
    std::uint16_t port = 0; // "port"
};

// `text` in double quotes, so that the Windows way of splitting gives it
// back whole: quotes inside are escaped, and backslashes are doubled where
// they precede a quote. An ordinary path comes out as "text" unchanged.
inline std::string QuoteWholeArgument(const std::string& text)
{
    std::string out = "\"";
    std::size_t slashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        out += c;
        slashes = 0;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

// "hide=1 proxydataname=… svrruningname=… svrsatusname=… \"rulefile=…\" port=9111"
inline std::string BuildServiceArgumentLine(const std::string& rulesFile)
{
    std::string line = "hide=1";
    line += std::string(" proxydataname=") + kDataBlockName;
    line += std::string(" svrruningname=") + kServiceMutexName;
    line += std::string(" svrsatusname=") + kStatBlockName;
    line += " " + QuoteWholeArgument("rulefile=" + rulesFile);
    line += " port=" + std::to_string(kServicePort);
    return line;
}

// Reads key=value arguments (as split by the OS); unknown keys are ignored.
// Returns false when a required name is missing or the port is not a number
// from 1 to 65535.
inline bool ParseServiceArguments(const std::vector<std::string>& args, ServiceArguments& out)
{
    for (const std::string& arg : args) {
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        if (key == "hide") {
            out.hide = value == "1";
        } else if (key == "proxydataname") {
            out.dataBlockName = value;
        } else if (key == "svrruningname") {
            out.serviceMutexName = value;
        } else if (key == "svrsatusname") {
            out.statBlockName = value;
        } else if (key == "rulefile") {
            out.rulesFile = value;
        } else if (key == "port") {
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const unsigned long port = std::stoul(value);
            if (port == 0 || port > 65535)
                return false;
            out.port = static_cast<std::uint16_t>(port);
        }
    }
    return !out.dataBlockName.empty() && !out.serviceMutexName.empty() && !out.statBlockName.empty() && out.port != 0;
}

} // namespace contract
