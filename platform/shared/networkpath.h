// What both backends do with the addresses and default routes they found.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace platform {

// The path from one line per address ("a ...") and per default route
// ("r ..."), in any order: the fingerprint sorts them.
NetworkPath NetworkPathOf(std::vector<std::string> addresses, std::vector<std::string> routes);

} // namespace platform
