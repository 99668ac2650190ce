// Cross-instance activation on Windows: a window message sent to the main
// window of the running instance, which its window procedure answers.
#include "platform/platform.h"

#include <windows.h>

namespace platform {
namespace {

// Window handles have 32 significant bits on 64-bit Windows too; a published
// handle is widened again by sign extension.
HWND WindowOf(std::uint32_t handle)
{
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(handle)));
}

} // namespace

long SendWindowMessage(std::uint32_t handle, unsigned message, int timeoutMs)
{
    if (handle == 0)
        return -1;
    DWORD_PTR result = 0;
    // A hung receiver must not hang the sender: give up after the bound.
    if (!SendMessageTimeoutW(WindowOf(handle), message, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
            timeoutMs > 0 ? static_cast<UINT>(timeoutMs) : 0, &result))
        return -1;
    return static_cast<long>(static_cast<LONG_PTR>(result));
}

// The window procedure receives the message itself; nothing to listen to.
struct ActivationListener::Impl { };

ActivationListener::ActivationListener()
    : impl_(new Impl)
{
}

ActivationListener::~ActivationListener() = default;

bool ActivationListener::Listen(std::uint32_t)
{
    return true;
}

void ActivationListener::Close() { }

int ActivationListener::Descriptor() const
{
    return -1;
}

void ActivationListener::ServePending(const Handler&) { }

bool IsWindowMessage(const void* nativeMessage, unsigned message)
{
    return nativeMessage && static_cast<const MSG*>(nativeMessage)->message == message;
}

void ForegroundWindow(std::uintptr_t nativeHandle)
{
    SetForegroundWindow(reinterpret_cast<HWND>(nativeHandle));
}

} // namespace platform
