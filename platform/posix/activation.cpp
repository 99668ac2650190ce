// Cross-instance activation on POSIX: a per-user local socket named after the
// published window handle. A request is the message number as 4 bytes
// (little-endian), the answer the handler's result as 4 bytes.
#include "platform/platform.h"

#include "objectdir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string SocketPath(std::uint32_t handle)
{
    return ObjectPath("activate-" + std::to_string(handle), ".sock");
}

// The address of a socket file. sun_path holds only about 100 bytes; a
// deeper object folder is reached through a descriptor of the folder
// ("/proc/self/fd/N/name"), which stays open while the address is in use.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path)
    {
        std::memset(&address_, 0, sizeof address_);
        address_.sun_family = AF_UNIX;
        if (path.empty())
            return;
        std::string usable = path;
        if (path.size() >= sizeof address_.sun_path) {
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                return;
            folder_ = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_ < 0)
                return;
            usable = "/proc/self/fd/" + std::to_string(folder_) + path.substr(slash);
            if (usable.size() >= sizeof address_.sun_path)
                return;
        }
        std::memcpy(address_.sun_path, usable.c_str(), usable.size() + 1);
        valid_ = true;
    }
    ~SocketAddress()
    {
        if (folder_ >= 0)
            close(folder_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool Valid() const { return valid_; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t Length() const { return sizeof address_; }

private:
    sockaddr_un address_;
    int folder_ = -1;
    bool valid_ = false;
};

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Moves exactly `size` bytes before the deadline; false on error or time-out.
bool Transfer(int fd, void* data, std::size_t size, bool sending, Clock::time_point deadline)
{
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        pollfd pfd { fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0 };
        const int ready = poll(&pfd, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n
            = sending ? send(fd, bytes + done, size - done, MSG_NOSIGNAL) : recv(fd, bytes + done, size - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PutLittleEndian(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t GetLittleEndian(const unsigned char* in)
{
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

} // namespace

long SendWindowMessage(std::uint32_t handle, unsigned message, int timeoutMs)
{
    const SocketAddress address(SocketPath(handle));
    if (!address.Valid())
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    long result = -1;
    int rc = connect(fd, address.Get(), address.Length());
    if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
        pollfd pfd { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t length = sizeof error;
        if (poll(&pfd, 1, RemainingMs(deadline)) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
            && error == 0)
            rc = 0;
    }
    if (rc == 0) {
        unsigned char request[4];
        unsigned char reply[4];
        PutLittleEndian(request, message);
        if (Transfer(fd, request, sizeof request, true, deadline) && Transfer(fd, reply, sizeof reply, false, deadline))
            result = static_cast<std::int32_t>(GetLittleEndian(reply));
    }
    close(fd);
    return result;
}

struct ActivationListener::Impl {
    int fd = -1;
    std::string path;
};

ActivationListener::ActivationListener()
    : impl_(new Impl)
{
}

ActivationListener::~ActivationListener()
{
    Close();
}

bool ActivationListener::Listen(std::uint32_t handle)
{
    Close();
    const std::string path = SocketPath(handle);
    const SocketAddress address(path);
    if (!address.Valid())
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A socket file left by a crashed instance would block bind(): remove the
    // stale name first. Handles are unique among live windows, so a live
    // listener never has our name.
    unlink(path.c_str());
    if (bind(fd, address.Get(), address.Length()) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    impl_->fd = fd;
    impl_->path = path;
    return true;
}

void ActivationListener::Close()
{
    if (impl_->fd >= 0) {
        close(impl_->fd);
        unlink(impl_->path.c_str());
        impl_->fd = -1;
        impl_->path.clear();
    }
}

int ActivationListener::Descriptor() const
{
    return impl_->fd;
}

void ActivationListener::ServePending(const Handler& handler)
{
    if (impl_->fd < 0)
        return;
    while (true) {
        const int client = accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: nothing more waiting
        }
        // A sender that connects and then stalls must not stall us: give each
        // request a short, fixed budget.
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        unsigned char request[4];
        if (Transfer(client, request, sizeof request, false, deadline)) {
            const long answer = handler(GetLittleEndian(request));
            unsigned char reply[4];
            PutLittleEndian(reply, static_cast<std::uint32_t>(answer));
            Transfer(client, reply, sizeof reply, true, deadline);
        }
        close(client);
    }
}

bool IsWindowMessage(const void*, unsigned)
{
    return false;
}

void ForegroundWindow(std::uintptr_t) { }

} // namespace platform
