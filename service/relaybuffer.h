// A bounded byte buffer between two sockets. Its bound is the backpressure:
// a side is not read while the buffer towards the other side is full.
//
// The storage grows with demand, from 16 KiB up to the bound, doubling each
// time a read fills it, and is given back with Release() once the
// connection idles. It is mapped memory of its own, so what is given back
// returns to the system at once instead of staying in the heap.
//
// For bulk transfers it can switch to a pipe of the same bound instead:
// splice() then moves the bytes from socket to pipe to socket inside the
// kernel, without copying them through this process.
#pragma once

#include "bytestream.h"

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

    std::size_t Size() const { return Splicing() ? piped_ : end_ - begin_; }
    bool Empty() const { return Size() == 0; }
    // Also when the pipe has no slot left: it holds pieces, not bytes, so
    // many small segments fill it below the bound.
    bool Full() const { return Size() == capacity_ || pipeFull_; }
    // The bytes waiting (copying only; the handshakes read them here).
    const std::uint8_t* Data() const { return storage_ + begin_; }
    void Consume(std::size_t n);
    // Storage held now (0 before the first read and after Release()).
    std::size_t Allocated() const { return allocated_; }
    // Gives the storage (and a pipe) back when nothing is waiting in it.
    void Release();
    // Bytes written out so far.
    std::uint64_t Moved() const { return moved_; }

    // From now on bytes go through a pipe; only while Empty(). False (and
    // nothing changes) when no pipe of the bound's size can be had.
    bool StartSplicing();
    bool Splicing() const { return pipeIn_ >= 0; }
    // Pipes open in this process now (two descriptors each).
    static std::size_t PipesOpen() { return pipesOpen_; }

    static constexpr ssize_t kWouldBlock = ByteStream::kWouldBlock;
    // Reads what fits from `fd`: >0 bytes read, 0 end of stream, -1 error
    // (errno set), kWouldBlock nothing there. Never called when Full().
    ssize_t ReadFrom(int fd);
    // Writes what `fd` takes: >=0 bytes written, -1 error, kWouldBlock.
    ssize_t WriteTo(int fd);
    // The same over a stream that is not a plain socket (never splicing).
    ssize_t ReadFrom(ByteStream& stream);
    ssize_t WriteTo(ByteStream& stream);

private:
    void ClosePipe();
    // Room at the end: moves the bytes to the front, or grows. False when
    // memory cannot be had (errno ENOMEM).
    bool MakeRoom();
    std::size_t capacity_;
    std::uint8_t* storage_ = nullptr;
    std::size_t allocated_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t moved_ = 0;
    int pipeIn_ = -1; // write end
    int pipeOut_ = -1; // read end
    std::size_t piped_ = 0;
    bool pipeFull_ = false; // a read found bytes waiting and no room in the pipe
    static std::size_t pipesOpen_;
};

} // namespace svc
