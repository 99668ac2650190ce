// Named mutexes and page-file-backed named file mappings, both created with
// the low-integrity label.
#include "platform/platform.h"

#include "lowintegrity.h"
#include "widestring.h"

#include <windows.h>

namespace platform {
namespace {

// The same kMaxObjectName limit that ObjectPath applies on POSIX.
bool UsableName(const std::string& name)
{
    // An empty name would create an anonymous object nobody else can find.
    return !name.empty() && name.size() <= kMaxObjectName;
}

} // namespace

// --- NamedMutex -------------------------------------------------------------

struct NamedMutex::Impl {
    // Null while nothing is held; Create sets it and Close resets it.
    HANDLE handle = nullptr;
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

// Calling again while a handle is held returns true at once and does not look at the name.
bool NamedMutex::Create()
{
    if (impl_->handle)
        return true;
    if (!UsableName(name_))
        return false;
    // Not owned: holding a handle is what counts, never the ownership. An
    // existing mutex of that name is opened, which is success as well.
    HANDLE handle = CreateMutexW(nullptr, FALSE, win32::Widen(name_).c_str());
    if (!handle)
        return false;
    impl_->handle = handle;
    // Labelled whether the mutex was just made or already existed; a failed labelling still leaves
    // Create returning true.
    win32::SetLowIntegrityLabel(handle, SE_KERNEL_OBJECT);
    return true;
}

bool NamedMutex::IsHeld() const
{
    return impl_->handle != nullptr;
}

// Resetting the handle lets the destructor's Close and a later Create run safely after an explicit
// Close.
void NamedMutex::Close()
{
    if (impl_->handle) {
        CloseHandle(impl_->handle);
        impl_->handle = nullptr;
    }
}

bool NamedMutex::Exists(const std::string& name)
{
    if (!UsableName(name))
        return false;
    // READ_CONTROL is enough to prove the name exists; any open failure, denied access included,
    // reads as absent, and the handle is closed so Exists holds nothing.
    HANDLE handle = OpenMutexW(READ_CONTROL, FALSE, win32::Widen(name).c_str());
    if (!handle)
        return false;
    CloseHandle(handle);
    return true;
}

// --- SharedMemory -----------------------------------------------------------

struct SharedMemory::Impl {
    HANDLE mapping = nullptr;
    // Zero means the real size is unknown, because the mapping was opened or already existed; Open
    // then measures the view instead.
    std::size_t createdSize = 0; // set when this object created the mapping
};

SharedMemory::SharedMemory()
    : impl_(new Impl)
{
}

SharedMemory::~SharedMemory()
{
    if (data_)
        UnmapViewOfFile(data_);
    if (impl_->mapping)
        CloseHandle(impl_->mapping);
}

// After one success, later calls return true and ignore their arguments; a mapping kept from a
// call whose view failed is reused, so a retry only maps.
bool SharedMemory::Open(const std::string& name, std::size_t size, bool create)
{
    if (data_)
        return true;

    // Records the failure kind and the Win32 code and always yields false, so each failing path is
    // one return.
    auto fail = [this](Failure failure, DWORD error) {
        lastFailure_ = failure;
        lastError_ = static_cast<int>(error);
        return false;
    };

    if (!impl_->mapping) {
        const Failure openFailure = create ? Failure::Create : Failure::Open;
        if (!UsableName(name))
            return fail(openFailure, ERROR_INVALID_NAME);
        const std::wstring wideName = win32::Widen(name);
        if (create) {
            if (size == 0)
                return fail(Failure::Create, ERROR_INVALID_PARAMETER);
            const unsigned long long size64 = size;
            // The size goes in as high and low halves: 5 GiB (0x140000000) gives high 1, low
            // 0x40000000.
            HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                static_cast<DWORD>(size64 >> 32), static_cast<DWORD>(size64 & 0xFFFFFFFFu), wideName.c_str());
            if (!mapping)
                return fail(Failure::Create, GetLastError());
            // Read straight after the successful call; an existing mapping may differ from the
            // requested size, so createdSize stays 0 and the view is measured below.
            const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
            win32::SetLowIntegrityLabel(mapping, SE_KERNEL_OBJECT);
            impl_->mapping = mapping;
            impl_->createdSize = existed ? 0 : size;
        } else {
            HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wideName.c_str());
            if (!mapping)
                return fail(Failure::Open, GetLastError());
            impl_->mapping = mapping;
        }
    }

    void* view = MapViewOfFile(impl_->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view)
        return fail(Failure::Map, GetLastError());
    std::size_t mappedSize = impl_->createdSize;
    if (mappedSize == 0) {
        // Someone else made it: the view covers the whole mapping, in pages.
        MEMORY_BASIC_INFORMATION info {};
        if (VirtualQuery(view, &info, sizeof info) == 0) {
            const DWORD error = GetLastError();
            UnmapViewOfFile(view);
            return fail(Failure::Map, error);
        }
        // Rounded up to whole pages: a 100-byte mapping made elsewhere gives 4096 with 4 KiB
        // pages.
        mappedSize = info.RegionSize;
    }
    data_ = view;
    size_ = mappedSize;
    // Success clears any failure left from an earlier call.
    lastFailure_ = Failure::None;
    lastError_ = 0;
    return true;
}

} // namespace platform
