/*
 * Implements the relay buffer's two modes: copying through private anonymous mappings that
 * MakeRoom compacts or doubles, and splicing through a non-blocking pipe sized to the bound, with
 * splice() moving the bytes. Every read and write picks its mode by Splicing(), which is true
 * while the pipe's write end is open. StartSplicing switches only from an empty buffer and drops
 * the mapping at once. Release and the destructor give back the mapping and the pipe. A
 * process-wide count of open pipes feeds Service::DescriptorsInUse.
 */
#include "relaybuffer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svc {
namespace {

std::uint8_t* Map(std::size_t bytes)
{
    // A private anonymous mapping, so Unmap returns its pages to the system at once. Turning
    // MAP_FAILED into nullptr lets callers test a single value.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

void Unmap(std::uint8_t* p, std::size_t bytes)
{
    if (p)
        munmap(p, bytes);
}

} // namespace

std::size_t RelayBuffer::pipesOpen_ = 0;

RelayBuffer::~RelayBuffer()
{
    Unmap(storage_, allocated_);
    ClosePipe();
}

bool RelayBuffer::StartSplicing()
{
    // A buffer that is already splicing answers true and is left as it is. Bytes still waiting in
    // storage would be stranded by a switch, so a non-empty buffer keeps copying and answers
    // false.
    if (Splicing() || !Empty())
        return Splicing();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // Past the user's share of pipe memory the kernel hands out small pipes
    // only: then copying is the faster way.
    const int size = fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(capacity_));
    // F_SETPIPE_SZ may round the size up, so only a smaller answer is refused. For example, a 64
    // KiB bound that gets a 16 KiB pipe closes both ends and keeps copying.
    if (size < 0 || static_cast<std::size_t>(size) < capacity_) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    pipeOut_ = ends[0];
    pipeIn_ = ends[1];
    ++pipesOpen_;
    // The buffer is empty here, so the mapping holds nothing and can go before splicing takes
    // over.
    Unmap(storage_, allocated_);
    storage_ = nullptr;
    allocated_ = 0;
    begin_ = end_ = 0;
    return true;
}

void RelayBuffer::ClosePipe()
{
    if (!Splicing())
        return;
    close(pipeIn_);
    close(pipeOut_);
    pipeIn_ = pipeOut_ = -1;
    piped_ = 0;
    pipeFull_ = false;
    // Decremented only after the Splicing() check, so it stays in step with the increment in
    // StartSplicing.
    --pipesOpen_;
}

void RelayBuffer::Consume(std::size_t n)
{
    begin_ += n;
    // Once drained, both offsets go back to 0, so the next recv writes at the front and MakeRoom
    // seldom has to move bytes.
    if (begin_ >= end_)
        begin_ = end_ = 0;
}

void RelayBuffer::Release()
{
    // Waiting bytes keep their storage. Once empty, the pipe goes too, and the next read copies
    // again into a fresh 16 KiB mapping.
    if (!Empty())
        return;
    ClosePipe();
    Unmap(storage_, allocated_);
    storage_ = nullptr;
    allocated_ = 0;
}

bool RelayBuffer::MakeRoom()
{
    if (end_ < allocated_)
        return true;
    // At the bound, or with less than half of the storage in use, the bytes are moved to the front
    // instead of growing. For example, 64 KiB mapped with 10 KiB waiting at offset 54 KiB moves
    // those 10 KiB rather than mapping 128 KiB.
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
        // Set explicitly because ReadFrom returns -1 here, and its callers read errno.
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
    ssize_t n;
    if (Splicing()) {
        do {
            // Asks only for the room left under the bound, so piped_ never passes capacity_.
            n = splice(fd, nullptr, pipeIn_, nullptr, capacity_ - piped_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            piped_ += static_cast<std::size_t>(n);
        // Nothing taken while bytes wait: the pipe is out of slots. Until a
        // write frees some, the socket's readiness means nothing here.
        int waiting = 0;
        // EAGAIN while bytes sit in the pipe can mean the socket is empty or the pipe is out of
        // slots. FIONREAD tells the two apart. errno is set again so that the return below still
        // gives kWouldBlock.
        if (n < 0 && errno == EAGAIN && piped_ > 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            pipeFull_ = true;
            errno = EAGAIN;
        }
    } else {
        if (!MakeRoom())
            return -1;
        do {
            // MakeRoom left end_ below allocated_, so the length is never 0, and a 0 result can
            // only mean end of stream.
            n = recv(fd, storage_ + end_, allocated_ - end_, 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            end_ += static_cast<std::size_t>(n);
    }
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : -1;
    return n;
}

ssize_t RelayBuffer::ReadFrom(ByteStream& stream)
{
    // A ByteStream has no descriptor to splice from, so a splicing buffer refuses it.
    if (Splicing() || !MakeRoom())
        return -1;
    const ssize_t n = stream.Read(storage_ + end_, allocated_ - end_);
    if (n > 0)
        end_ += static_cast<std::size_t>(n);
    return n;
}

ssize_t RelayBuffer::WriteTo(ByteStream& stream)
{
    if (Empty())
        return 0;
    if (Splicing())
        return -1;
    const ssize_t n = stream.Write(storage_ + begin_, end_ - begin_);
    if (n > 0) {
        Consume(static_cast<std::size_t>(n));
        // moved_ counts bytes that have left the buffer, never bytes taken in.
        moved_ += static_cast<std::uint64_t>(n);
    }
    return n;
}

ssize_t RelayBuffer::WriteTo(int fd)
{
    if (Empty())
        return 0;
    ssize_t n;
    do {
        // The splice asks for everything in the pipe at once, so a pipe that takes several calls
        // to drain is handed over in pieces.
        n = Splicing() ? splice(pipeOut_, nullptr, fd, nullptr, piped_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                       : send(fd, storage_ + begin_, end_ - begin_, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : -1;
    if (Splicing()) {
        piped_ -= static_cast<std::size_t>(n);
        // Any byte that leaves the pipe frees slots, so Full() stops holding reads back.
        if (n > 0)
            pipeFull_ = false;
    } else {
        Consume(static_cast<std::size_t>(n));
    }
    moved_ += static_cast<std::uint64_t>(n);
    return n;
}

} // namespace svc
