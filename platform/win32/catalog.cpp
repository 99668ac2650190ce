// The redirect module's provider in the Winsock catalog.
#include "platform/platform.h"

#include <winsock2.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <ws2spi.h>

namespace platform {

// The record count below divides the buffer by this size, so the assertion pins the layout that
// the cast relies on.
static_assert(sizeof(WSAPROTOCOL_INFOW) == 628, "the catalog's protocol records");

std::string ProviderCatalogLocation()
{
    return "Winsock catalog";
}

bool IsProviderInstalled(const std::uint8_t providerId[16])
{
    // First ask how much room the records need, then read them.
    DWORD length = 0;
    INT error = 0;
    // The sizing call must fail with WSAENOBUFS and report a nonzero length; any other outcome,
    // including an empty catalog, reads as not installed.
    if (WSCEnumProtocols(nullptr, nullptr, &length, &error) != SOCKET_ERROR || error != WSAENOBUFS || length == 0)
        return false;
    std::vector<unsigned char> buffer(length, 0);
    const int count = WSCEnumProtocols(nullptr, reinterpret_cast<LPWSAPROTOCOL_INFOW>(buffer.data()), &length, &error);
    if (count == SOCKET_ERROR || count < 0)
        return false;
    // Capped by what fits in the buffer, so a count larger than the bytes returned never reads
    // past its end.
    const std::size_t records
        = std::min<std::size_t>(static_cast<std::size_t>(count), buffer.size() / sizeof(WSAPROTOCOL_INFOW));
    const auto* protocols = reinterpret_cast<const WSAPROTOCOL_INFOW*>(buffer.data());
    for (std::size_t i = 0; i < records; ++i) {
        // ProviderId is a 16-byte GUID, compared bytewise with the caller's id.
        if (std::memcmp(&protocols[i].ProviderId, providerId, 16) == 0)
            return true;
    }
    return false;
}

} // namespace platform
