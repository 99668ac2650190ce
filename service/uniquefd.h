// A descriptor with one owner: closed when the owner lets go of it, so no
// path (an early return, an error, a session's end) can leak or close it twice.
#pragma once

#include <unistd.h>
#include <utility>

namespace svc {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {
    }
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.Release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Closes the descriptor held (if any) and takes `fd` instead.
    void Reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0)
            ::close(old);
    }
    // Hands the descriptor over without closing it.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

} // namespace svc
