// The service's log: one file in the per-user folder, and stderr while the
// service is not hidden. Lines read "yyyy.dd.MM-hh:mm:ss>>: text", like the
// client's runtime log.
#pragma once

#include <cstdio>
#include <string>

namespace svc {

class Log {
public:
    // Opens (appends to) `path`, creating its folder. A file that cannot be
    // opened leaves only stderr; the service runs all the same.
    static void Open(const std::string& path, bool toStderr);
    static void Close();
    static void Write(const std::string& text);
    // Per-connection detail: written only while verbose (the client's debug
    // flag), so a busy service does not fill the disk.
    static void Detail(const std::string& text);
    static void SetVerbose(bool verbose);
    static bool Verbose();

private:
    static std::FILE* file_;
    static bool toStderr_;
    static bool verbose_;
};

// The log file's place: <AppDataRoot>/Tarnwick/logs/tarnwicksvr.log.
std::string DefaultLogPath();

} // namespace svc
