/*
 * Counts failed, consecutive failed and successful connects for the one proxy being followed, and
 * copies these counts into the tail of a shared statistics block.
 */
#include "proxyhealth.h"

#include "contract/statblock.h"

#include <algorithm>
#include <cstring>

namespace svc {

void ProxyHealthCounter::Follow(const std::string& host, std::uint16_t port)
{
    if (host == host_ && port == port_)
        return;
    host_ = host;
    port_ = port;
    // A new proxy starts all three counts at zero.
    failed_ = failedInARow_ = worked_ = 0;
}

void ProxyHealthCounter::Note(const std::string& host, std::uint16_t port, bool worked)
{
    // Before any Follow with a host, or for a proxy other than the followed one, nothing is
    // counted.
    if (host_.empty() || host != host_ || port != port_)
        return;
    if (worked) {
        ++worked_;
        failedInARow_ = 0;
    } else {
        ++failed_;
        ++failedInARow_;
    }
}

void ProxyHealthCounter::Publish(void* block, std::size_t mappedSize) const
{
    contract::ProxyHealth* tail = contract::ProxyHealthOf(block, mappedSize);
    if (!tail)
        return;
    contract::ProxyHealth value {};
    // The host is cut to one byte less than the field, and value was zeroed, so the stored host
    // always ends in a NUL.
    std::memcpy(value.proxyHost, host_.data(), std::min(host_.size(), contract::kProxyHealthHostSize - 1));
    value.proxyPort = port_;
    value.failedConnects = failed_;
    value.failedInARow = failedInARow_;
    value.workedConnects = worked_;
    contract::StoreProxyHealth(*tail, value);
}

} // namespace svc
