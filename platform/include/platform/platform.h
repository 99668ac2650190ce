// The operating-system layer of Tarnwick.
//
// Everything the client and the service need from the OS goes through this
// header. It is plain C++17 (no Qt) so that one interface has a POSIX backend
// (posix/) and a Win32 backend (win32/); the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Names of kernel objects are limited like the Windows buffers that hold them.
constexpr std::size_t kMaxObjectName = 127;

// ---------------------------------------------------------------------------
// Named mutex. Like a Windows mutex created "not owned": a name exists exactly
// while at least one process holds a handle to it. A process that dies (even
// by kill -9) releases its handle.
class NamedMutex {
public:
    explicit NamedMutex(std::string name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex, or opens it when another process already holds it
    // (both count as success). Calling it again while held is a no-op.
    bool Create();
    // True while this object holds a handle.
    bool IsHeld() const;
    // Releases this object's handle, if any.
    void Close();
    const std::string& Name() const { return name_; }

    // True when some process (this one included) holds a mutex of that name.
    // Never acquires it.
    static bool Exists(const std::string& name);

private:
    std::string name_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Named shared memory, zero-filled at creation. It lives while some process
// maps it; when the last holder goes (also by a crash) the name is gone, and
// an Open() without create then fails.
class SharedMemory {
public:
    SharedMemory();
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // create = true: create the block with `size` bytes, or open it when it
    // already exists. create = false: open an existing block only; opening a
    // missing one fails and sets LastError() without any other report.
    bool Open(const std::string& name, std::size_t size, bool create);
    bool IsOpen() const { return data_ != nullptr; }
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // System error number of the last failure (errno / GetLastError()).
    int LastError() const { return lastError_; }
    // Which step failed last: creating/opening the object or mapping it.
    enum class Failure { None, Create, Open, Map };
    Failure LastFailure() const { return lastFailure_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    int lastError_ = 0;
    Failure lastFailure_ = Failure::None;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Cross-instance activation: a starting instance asks the running one (found
// by the 32-bit window handle it published) to come to the front.

// Sends `message` to the window published as `handle` and waits at most
// `timeoutMs` for its answer. Returns the answer, or -1 when nobody answered.
long SendWindowMessage(std::uint32_t handle, unsigned message, int timeoutMs);

// The receiving side. On POSIX this is a per-user local socket named after
// the handle; the owner watches Descriptor() and calls ServePending() when it
// becomes readable. On Windows the window procedure receives the message
// itself (see IsWindowMessage) and Descriptor() is -1.
class ActivationListener {
public:
    using Handler = std::function<long(unsigned message)>;
    ActivationListener();
    ~ActivationListener();
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;

    bool Listen(std::uint32_t handle);
    void Close();
    int Descriptor() const;
    // Answers every request that is waiting; never blocks for long.
    void ServePending(const Handler& handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// For a native event handed to a window (a Windows MSG*): true when it is
// `message`. Always false on POSIX, where messages arrive through the listener.
bool IsWindowMessage(const void* nativeMessage, unsigned message);

// Brings the native window to the foreground (SetForegroundWindow). Best
// effort; a no-op where the window system decides by itself.
void ForegroundWindow(std::uintptr_t nativeHandle);

// ---------------------------------------------------------------------------
// Folders and files.

// The user's roaming application-data root (CSIDL_APPDATA on Windows,
// $XDG_DATA_HOME or ~/.local/share on Linux). Empty when it cannot be told.
std::string AppDataRoot();
// The user's configuration root ($XDG_CONFIG_HOME or ~/.config; APPDATA).
std::string ConfigRoot();
// Folder separator used when composing paths for this OS.
char PathSeparator();
// The per-user folder that holds the named objects on POSIX; created with
// mode 0700 and checked to belong to the user. Empty when no safe folder can
// be had. On Windows kernel objects need no folder and this is empty.
std::string ObjectDir();
// Full path of the running executable.
std::string ExecutablePath();
// The file whose existence turns on debug mode.
std::string DebugSwitchPath();
// True when a file-system object (file or folder) exists at path.
bool PathExists(const std::string& path);

// ---------------------------------------------------------------------------
// Version of an executable file, as four dot-separated numbers. On Windows
// the version resource; on POSIX the version record the build embeds in each
// executable (see version_record.h).
bool FileVersion(const std::string& path, std::string& version);

// True when a 32-bit program runs on 64-bit Windows (IsWow64Process, looked
// up at run time). Always false on POSIX.
bool IsWow64();
// True when the operating system itself is 64-bit.
bool Is64BitSystem();

// ---------------------------------------------------------------------------
// Start with the user's session. On Windows a value of the HKCU Run key; on
// Linux an XDG autostart entry <config>/autostart/<name>.desktop.
bool HasAutoStart(const std::string& name);
bool SetAutoStart(const std::string& name, const std::string& programPath);
bool RemoveAutoStart(const std::string& name);
// Where the entry for `name` lives (a registry path or a file path).
std::string AutoStartLocation(const std::string& name);

// ---------------------------------------------------------------------------
// Processes and the shell.

// Splits a command line the way Windows programs split theirs
// (CommandLineToArgvW rules: blanks separate, double quotes group,
// backslashes escape quotes).
std::vector<std::string> SplitCommandLine(const std::string& line);
// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);
// Starts `program` with the Windows-style argument line, detached from this
// process (it outlives us). Hidden: no window, no terminal output.
// `unpreload` (POSIX): a library's file name taken out of the program's
// LD_PRELOAD, so that the service never runs with the redirect module.
bool LaunchDetached(
    const std::string& program, const std::string& argumentLine, bool shown, const char* unpreload = nullptr);
// Runs the program at the path argv[0] with exactly these arguments (no
// command processor, no search of PATH, nothing in them interpreted) and
// waits for it to end. Its exit code; -1 when it could not be started or did
// not end normally.
int RunProgram(const std::vector<std::string>& argv);
// Opens a web address (or mailto:) with the user's default handler.
bool OpenUrl(const std::string& url);

// ---------------------------------------------------------------------------
// The provider catalog through which programs' traffic reaches the redirect
// service (the Winsock catalog on Windows; a per-user catalog file on Linux).
// On Linux, the catalog line must also name a module file that exists.
bool IsProviderInstalled(const std::uint8_t providerId[16]);
// Where the catalog lives on this OS, for messages and documentation.
std::string ProviderCatalogLocation();
#ifndef _WIN32
// The module file the provider's catalog line names (an absolute path), or
// "" when the provider has no line or its line names no absolute path.
std::string ProviderModulePath(const std::uint8_t providerId[16]);
#endif

// ---------------------------------------------------------------------------
// Changes of the machine's network: addresses coming and going, default
// routes added or removed. The owner waits on Descriptor() (POSIX: turns
// readable) or EventHandle() (Windows: gets signalled) with its own event
// loop and then calls TakeChanges(). Nothing is polled.
class NetworkChangeWatcher {
public:
    NetworkChangeWatcher();
    ~NetworkChangeWatcher();
    NetworkChangeWatcher(const NetworkChangeWatcher&) = delete;
    NetworkChangeWatcher& operator=(const NetworkChangeWatcher&) = delete;

    // Starts listening (a no-op while listening). False when the system
    // refuses; LastError() then holds its error number.
    bool Start();
    void Stop();
    bool IsWatching() const;
    int LastError() const;
    // POSIX: the descriptor to watch for reading; -1 on Windows or when
    // not watching.
    int Descriptor() const;
    // Windows: a manual-reset event signalled on a change; null on POSIX or
    // when not watching.
    void* EventHandle() const;
    // Takes every notification that is waiting; never blocks. True when one
    // of them told of a change of addresses or default routes (also when
    // notifications were lost because too many came at once).
    bool TakeChanges();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The way out to other networks as it is now.
struct NetworkPath {
    // An address on an interface that is up, other than loopback and
    // link-local ones.
    bool hasAddress = false;
    // An IPv4 or IPv6 default route that is up and does not reject.
    bool hasDefaultRoute = false;
    // The addresses and default routes, sorted, as one text: equal texts
    // mean the same network.
    std::string fingerprint;
    bool Usable() const { return hasAddress && hasDefaultRoute; }
};
NetworkPath CurrentNetworkPath();

// ---------------------------------------------------------------------------
// Writes a line to the debugger output (OutputDebugString; stderr on POSIX).
void DebugOutput(const std::string& text);

// Milliseconds since an arbitrary start, monotonic, wrapping at 2^32 like
// GetTickCount.
std::uint32_t TickCount();

} // namespace platform
