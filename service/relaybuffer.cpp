#include "relaybuffer.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>

namespace svc {
namespace {

std::uint8_t* Map(std::size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

void Unmap(std::uint8_t* p, std::size_t bytes)
{
    if (p)
        munmap(p, bytes);
}

} // namespace

RelayBuffer::~RelayBuffer()
{
    Unmap(storage_, allocated_);
}

void RelayBuffer::Consume(std::size_t n)
{
    begin_ += n;
    if (begin_ >= end_)
        begin_ = end_ = 0;
}

void RelayBuffer::Release()
{
    if (!Empty() || !storage_)
        return;
    Unmap(storage_, allocated_);
    storage_ = nullptr;
    allocated_ = 0;
}

bool RelayBuffer::MakeRoom()
{
    if (end_ < allocated_)
        return true;
    if (begin_ > 0 && (allocated_ == capacity_ || Size() < allocated_ / 2)) {
        std::memmove(storage_, storage_ + begin_, Size());
        end_ -= begin_;
        begin_ = 0;
        return true;
    }
    // Full to the end: twice the room, up to the bound.
    std::size_t grown = allocated_ == 0 ? kInitialBytes : allocated_ * 2;
    if (grown > capacity_)
        grown = capacity_;
    std::uint8_t* bigger = Map(grown);
    if (!bigger) {
        errno = ENOMEM;
        return false;
    }
    if (storage_)
        std::memcpy(bigger, storage_ + begin_, Size());
    Unmap(storage_, allocated_);
    end_ -= begin_;
    begin_ = 0;
    storage_ = bigger;
    allocated_ = grown;
    return true;
}

ssize_t RelayBuffer::ReadFrom(int fd)
{
    if (!MakeRoom())
        return -1;
    ssize_t n;
    do {
        n = recv(fd, storage_ + end_, allocated_ - end_, 0);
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
        n = send(fd, storage_ + begin_, end_ - begin_, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : -1;
    Consume(static_cast<std::size_t>(n));
    return n;
}

} // namespace svc
