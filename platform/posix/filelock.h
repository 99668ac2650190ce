#pragma once

#include <sys/types.h>

// Open-file-description locks: they belong to one open file, not to the
// process, so a second open of the same file in this process neither
// releases nor hides the first one's lock, and the kernel drops them when the
// holder dies.
namespace platform {

enum class LockKind { Shared, Exclusive };

// A byte range to lock; a length of 0 reaches to the end of any file, so the
// default is the whole file. Ranges need not hold data.
struct LockRegion {
    off_t start = 0;
    off_t length = 0;
};

bool TryLock(int fd, LockKind kind, LockRegion region = {});
void WaitLock(int fd, LockKind kind, LockRegion region = {});
void Unlock(int fd, LockRegion region = {});
// True when an open file description other than `fd`'s holds a lock in the
// region.
bool OthersHoldLock(int fd, LockRegion region = {});

} // namespace platform
