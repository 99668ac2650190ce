#pragma once

// Open-file-description locks: they belong to one open file, not to the
// process, so a second open of the same file in this process neither
// releases nor hides the first one's lock, and the kernel drops them when the
// holder dies.
namespace platform {

enum class LockKind { Shared, Exclusive };

bool TryLock(int fd, LockKind kind);
void WaitLock(int fd, LockKind kind);
void Unlock(int fd);
// True when an open file description other than `fd`'s holds any lock.
bool OthersHoldLock(int fd);

}  // namespace platform
