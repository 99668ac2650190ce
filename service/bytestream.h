// A byte stream that is not a plain socket (TLS over one, say), for the
// relay buffers: the same results as recv/send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace svc {

class ByteStream {
public:
    static constexpr ssize_t kWouldBlock = -2;
    // >0 bytes read, 0 end of stream, -1 error (errno set), kWouldBlock.
    virtual ssize_t Read(std::uint8_t* data, std::size_t size) = 0;
    // >0 bytes taken, -1 error (errno set), kWouldBlock.
    virtual ssize_t Write(const std::uint8_t* data, std::size_t size) = 0;

protected:
    ~ByteStream() = default;
};

} // namespace svc
