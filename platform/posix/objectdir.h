#pragma once

#include <string>

namespace platform {

// Path of the file that stands for the named object `name` (suffix tells the
// kind), or "" when the name is unusable or no private folder is available.
std::string ObjectPath(const std::string& name, const char* suffix);

}  // namespace platform
