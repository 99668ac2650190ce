/*
 * Turns the addresses and default routes a backend found into a NetworkPath: two presence flags,
 * plus a fingerprint of both lists, each sorted and newline-joined, with addresses first.
 */
#include "networkpath.h"

#include <algorithm>

namespace platform {
namespace {

std::string Joined(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

NetworkPath NetworkPathOf(std::vector<std::string> addresses, std::vector<std::string> routes)
{
    NetworkPath path;
    path.hasAddress = !addresses.empty();
    path.hasDefaultRoute = !routes.empty();
    path.fingerprint = Joined(std::move(addresses)) + Joined(std::move(routes));
    return path;
}

} // namespace platform
