// A bounded byte buffer between two sockets. Its size is the backpressure:
// a side is not read while the buffer towards the other side is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace svc {

class RelayBuffer {
public:
    explicit RelayBuffer(std::size_t capacity)
        : capacity_(capacity)
    {
    }

    std::size_t Size() const { return end_ - begin_; }
    bool Empty() const { return begin_ == end_; }
    bool Full() const { return Size() == capacity_; }
    const std::uint8_t* Data() const { return storage_.get() + begin_; }
    void Consume(std::size_t n);

    static constexpr ssize_t kWouldBlock = -2;
    // Reads what fits from `fd`: >0 bytes read, 0 end of stream, -1 error
    // (errno set), kWouldBlock nothing there. Never called when Full().
    ssize_t ReadFrom(int fd);
    // Writes what `fd` takes: >=0 bytes written, -1 error, kWouldBlock.
    ssize_t WriteTo(int fd);

private:
    void MakeRoom();
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> storage_; // allocated on first read
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace svc
