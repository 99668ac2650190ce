/*
 * Turns each request into one fcntl call on an open file description lock, built by Range for a
 * byte range counted from the file's start. TryLock and Unlock return at once, WaitLock blocks and
 * retries only when a signal interrupts it, and OthersHoldLock probes with a write lock so that a
 * conflicting lock of either kind is reported.
 */
#include "filelock.h"

#include <cerrno>
#include <fcntl.h>

#ifndef F_OFD_SETLK
#error "Open file description locks (Linux 3.15 or later) are required"
#endif

namespace platform {
namespace {

struct flock Range(short type, LockRegion region)
{
    struct flock fl { };
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = region.start;
    fl.l_len = region.length;
    // Open file description lock requests require l_pid to be 0.
    fl.l_pid = 0;
    return fl;
}

short TypeOf(LockKind kind)
{
    return kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
}

} // namespace

bool TryLock(int fd, LockKind kind, LockRegion region)
{
    struct flock fl = Range(TypeOf(kind), region);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void WaitLock(int fd, LockKind kind, LockRegion region)
{
    struct flock fl = Range(TypeOf(kind), region);
    while (fcntl(fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) { }
}

void Unlock(int fd, LockRegion region)
{
    struct flock fl = Range(F_UNLCK, region);
    fcntl(fd, F_OFD_SETLK, &fl);
}

bool OthersHoldLock(int fd, LockRegion region)
{
    struct flock fl = Range(F_WRLCK, region);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

} // namespace platform
