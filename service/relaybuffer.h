// A bounded byte buffer between two sockets. Its bound is the backpressure:
// a side is not read while the buffer towards the other side is full.
//
// The storage grows with demand, from 16 KiB up to the bound, doubling each
// time a read fills it, and is given back with Release() once the
// connection idles. It is mapped memory of its own, so what is given back
// returns to the system at once instead of staying in the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace svc {

class RelayBuffer {
public:
    static constexpr std::size_t kInitialBytes = 16 * 1024;

    explicit RelayBuffer(std::size_t capacity)
        : capacity_(capacity < kInitialBytes ? kInitialBytes : capacity)
    {
    }
    ~RelayBuffer();
    RelayBuffer(const RelayBuffer&) = delete;
    RelayBuffer& operator=(const RelayBuffer&) = delete;

    std::size_t Size() const { return end_ - begin_; }
    bool Empty() const { return begin_ == end_; }
    bool Full() const { return Size() == capacity_; }
    const std::uint8_t* Data() const { return storage_ + begin_; }
    void Consume(std::size_t n);
    // Storage held now (0 before the first read and after Release()).
    std::size_t Allocated() const { return allocated_; }
    // Gives the storage back when nothing is waiting in it.
    void Release();

    static constexpr ssize_t kWouldBlock = -2;
    // Reads what fits from `fd`: >0 bytes read, 0 end of stream, -1 error
    // (errno set), kWouldBlock nothing there. Never called when Full().
    ssize_t ReadFrom(int fd);
    // Writes what `fd` takes: >=0 bytes written, -1 error, kWouldBlock.
    ssize_t WriteTo(int fd);

private:
    // Room at the end: moves the bytes to the front, or grows. False when
    // memory cannot be had (errno ENOMEM).
    bool MakeRoom();
    std::size_t capacity_;
    std::uint8_t* storage_ = nullptr;
    std::size_t allocated_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace svc
