// Named mutexes and named shared memory on POSIX: one file per object in the
// private object folder, held through a shared open-file-description lock
// (a block's holders lock its first byte only, see kHolderLock).
// The lock, not the file, is what makes a name exist: the kernel drops it
// when the holder closes it or dies, so a crashed holder never leaves a name
// behind.
#include "platform/platform.h"

#include "filelock.h"
#include "objectdir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW;

// A block file carries two locks: every holder keeps a shared lock on the
// first byte; the second byte serialises opening and creating.
constexpr LockRegion kHolderLock { 0, 1 };
constexpr LockRegion kSetupLock { 1, 1 };

int OpenObjectFile(const std::string& path, bool create)
{
    int fd;
    do {
        fd = create ? open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600) : open(path.c_str(), O_RDWR | kOpenFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // The folder is private, but refuse a file that is not ours all the same.
    struct stat st { };
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    if ((st.st_mode & 0777) != 0600)
        fchmod(fd, 0600);
    return fd;
}

} // namespace

// --- NamedMutex -------------------------------------------------------------

struct NamedMutex::Impl {
    int fd = -1;
};

NamedMutex::NamedMutex(std::string name)
    : name_(std::move(name))
    , impl_(new Impl)
{
}

NamedMutex::~NamedMutex()
{
    Close();
}

bool NamedMutex::Create()
{
    if (impl_->fd >= 0)
        return true;
    const std::string path = ObjectPath(name_, ".mutex");
    if (path.empty())
        return false;
    const int fd = OpenObjectFile(path, true);
    if (fd < 0)
        return false;
    if (!TryLock(fd, LockKind::Shared)) {
        close(fd);
        return false;
    }
    impl_->fd = fd;
    return true;
}

bool NamedMutex::IsHeld() const
{
    return impl_->fd >= 0;
}

void NamedMutex::Close()
{
    if (impl_->fd >= 0) {
        close(impl_->fd);
        impl_->fd = -1;
    }
}

bool NamedMutex::Exists(const std::string& name)
{
    const std::string path = ObjectPath(name, ".mutex");
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0)
        return false;
    const bool held = OthersHoldLock(fd);
    close(fd);
    return held;
}

// --- SharedMemory -----------------------------------------------------------

struct SharedMemory::Impl {
    int fd = -1;
};

SharedMemory::SharedMemory()
    : impl_(new Impl)
{
}

SharedMemory::~SharedMemory()
{
    if (data_)
        munmap(data_, size_);
    if (impl_->fd >= 0)
        close(impl_->fd);
}

bool SharedMemory::Open(const std::string& name, std::size_t size, bool create)
{
    if (data_)
        return true;

    auto fail = [this](Failure failure, int error) {
        lastFailure_ = failure;
        lastError_ = error;
        return false;
    };

    if (impl_->fd < 0) {
        const std::string path = ObjectPath(name, ".shm");
        if (path.empty())
            return fail(create ? Failure::Create : Failure::Open, errno);
        if (create && size == 0)
            return fail(Failure::Create, EINVAL);

        const int fd = OpenObjectFile(path, create);
        if (fd < 0)
            return fail(create ? Failure::Create : Failure::Open, errno);

        // Whether the block is alive, and starting a fresh one, is decided by
        // one process at a time. Otherwise an opener probing a block whose
        // holders are gone would look like a holder to a creator, which
        // would then join the leftover bytes instead of starting afresh.
        WaitLock(fd, LockKind::Exclusive, kSetupLock);
        int error = 0;
        if (create && TryLock(fd, LockKind::Exclusive, kHolderLock)) {
            // Nobody holds the block: whatever the file holds is left from a
            // holder that is gone. Start zero-filled, then share it.
            if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
                error = errno;
            else
                TryLock(fd, LockKind::Shared, kHolderLock); // downgrades at once
        } else if (create || OthersHoldLock(fd, kHolderLock)) {
            // Alive: join. Only a creator inside the setup lock ever holds
            // the holder lock exclusively, so this does not wait.
            WaitLock(fd, LockKind::Shared, kHolderLock);
        } else {
            error = ENOENT;
        }
        Unlock(fd, kSetupLock);
        if (error != 0) {
            close(fd);
            return fail(create ? Failure::Create : Failure::Open, error);
        }
        impl_->fd = fd;
    }

    struct stat st { };
    if (fstat(impl_->fd, &st) != 0)
        return fail(Failure::Map, errno);
    if (st.st_size <= 0)
        return fail(Failure::Map, EINVAL);
    const std::size_t mappedSize = static_cast<std::size_t>(st.st_size);
    void* view = mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_SHARED, impl_->fd, 0);
    if (view == MAP_FAILED)
        return fail(Failure::Map, errno);
    data_ = view;
    size_ = mappedSize;
    lastFailure_ = Failure::None;
    lastError_ = 0;
    return true;
}

} // namespace platform
