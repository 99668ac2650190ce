// How connects through the proxy in use fare, counted afresh whenever that
// proxy changes, and published in the statistics block's tail for the
// client (see contract/statblock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace svc {

class ProxyHealthCounter {
public:
    // The proxy the service uses now (an empty host: none). Another proxy
    // than before starts the counts at zero.
    void Follow(const std::string& host, std::uint16_t port);
    // One connect through `host`:`port` ended its opening; not counted when
    // that is not the proxy followed (it was chosen before a change).
    void Note(const std::string& host, std::uint16_t port, bool worked);
    // Writes the counts into the block's tail; a block without one is left
    // alone.
    void Publish(void* block, std::size_t mappedSize) const;

    std::uint32_t Failed() const { return failed_; }
    std::uint32_t FailedInARow() const { return failedInARow_; }
    std::uint32_t Worked() const { return worked_; }

private:
    std::string host_;
    std::uint16_t port_ = 0;
    std::uint32_t failed_ = 0;
    std::uint32_t failedInARow_ = 0;
    std::uint32_t worked_ = 0;
};

} // namespace svc
