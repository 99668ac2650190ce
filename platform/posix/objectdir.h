#pragma once

#include <string>

namespace platform {

// Path of the file that stands for the named object `name` (suffix tells the
// kind), or "" with errno set when the name is unusable (EINVAL, ENAMETOOLONG)
// or no private folder is available (EACCES).
std::string ObjectPath(const std::string& name, const char* suffix);

} // namespace platform
