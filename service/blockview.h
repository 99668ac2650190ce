// Reading the client's data block. The client writes it at any time without
// a lock, so every text is copied out and bounded by its field, counts are
// clamped, and `connected` is read with acquire order before the record.
#pragma once

#include "contract/serviceerrors.h"
#include "contract/sharedata.h"

#include <cstdint>
#include <string>
#include <vector>

namespace svc {

struct Switches {
    bool connected = false;
    bool redirectDns = false;
    bool redirectUdp = false;
    bool redirectTcp = false;
    // Read but not acted on: whether the link to the proxy is encrypted is
    // the proxy protocol's matter ("https" is, the others are not).
    bool encrypt = false;
    bool redirectAll = false;
    bool debug = false;
};

struct ProxySettings {
    // "socks5", "socks5h" and "socks" (any case) speak SOCKS5; "socks5h"
    // always hands host names to the proxy. "http" speaks HTTP CONNECT,
    // "https" the same inside TLS.
    enum class Protocol { Socks5, Http, Unknown };
    Protocol protocol = Protocol::Unknown;
    bool namesToProxy = false; // socks5h
    bool tls = false; // https
    std::string protocolName; // as written by the client
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;

    bool IsUsable() const { return protocol != Protocol::Unknown && !host.empty() && port != 0; }
};

// The protocol a name stands for, whether it hands host names to the proxy,
// and whether it runs inside TLS.
ProxySettings::Protocol ParseProtocol(const std::string& name, bool& namesToProxy, bool& tls);

// UTF-16LE units (up to the first zero) to UTF-8; lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::uint16_t* units, std::size_t count);

// Equal without regard to ASCII case.
bool SameProgramName(const std::string& a, const std::string& b);

class BlockView {
public:
    explicit BlockView(contract::ShareData* block)
        : block_(block)
    {
    }

    Switches ReadSwitches() const;
    ProxySettings ReadProxy() const;
    // The program list: at most 128 names; a slot without a terminator
    // within its 128 units is skipped.
    std::vector<std::string> ReadPrograms() const;
    // Redirect-all, or `program` in the list.
    bool IsSelected(const std::string& program, const Switches& switches) const;

    // The error report, ports first and then the code (release order).
    void ReportError(contract::ServiceError code, std::uint16_t tcpPort, std::uint16_t udpPort);
    // A successful start clears the report of an earlier run.
    void ClearError();

private:
    contract::ShareData* block_;
};

} // namespace svc
