#include "singleinstance.h"

#include "sharedobjects.h"

#include "contract/names.h"

// Each missing step (mutex, shared block, a nonzero window handle) means no hand-off. Only the
// activation reply, within the timeout, counts as handed off.
bool HandOffToRunningInstance()
{
    if (!platform::NamedMutex::Exists(contract::kInstanceMutexName))
        return false;
    const contract::ShareData* block = GetShareData(false);
    if (!block)
        return false;
    const std::uint32_t window = contract::LoadWindowHandle(*block);
    if (window == 0)
        return false;
    const long reply = platform::SendWindowMessage(window, contract::kActivateInstanceMessage, kActivationTimeoutMs);
    return reply == contract::kActivateReply;
}
