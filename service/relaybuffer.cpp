#include "relaybuffer.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace svc {

void RelayBuffer::Consume(std::size_t n)
{
    begin_ += n;
    if (begin_ >= end_)
        begin_ = end_ = 0;
}

void RelayBuffer::MakeRoom()
{
    if (!storage_)
        storage_.reset(new std::uint8_t[capacity_]);
    if (end_ == capacity_ && begin_ > 0) {
        std::memmove(storage_.get(), storage_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
}

ssize_t RelayBuffer::ReadFrom(int fd)
{
    MakeRoom();
    ssize_t n;
    do {
        n = recv(fd, storage_.get() + end_, capacity_ - end_, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : -1;
    end_ += static_cast<std::size_t>(n);
    return n;
}

ssize_t RelayBuffer::WriteTo(int fd)
{
    if (Empty())
        return 0;
    ssize_t n;
    do {
        n = send(fd, storage_.get() + begin_, end_ - begin_, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : -1;
    Consume(static_cast<std::size_t>(n));
    return n;
}

} // namespace svc
