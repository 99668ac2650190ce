// The shared data block "GlobalBRELLON_DATA": the client writes the chosen
// proxy, the redirect switches, the program list and its window handle; the
// service writes its error report. 33276 bytes, little-endian, no padding.
//
// Both processes use the block at once without a lock. Every field has one
// writing side. The client fills the proxy record before it sets
// `connected`; use StoreConnected/LoadConnected for that flag so the order
// holds across processes.
#pragma once

#include "contract/alignedword.h"

#include <cstddef>
#include <cstdint>

namespace contract {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shared layouts are little-endian");

constexpr std::size_t kProxyFieldSize = 56; // host, user, password, protocol
constexpr std::size_t kProxyFieldMaxText = 55; // the 56th byte always stays 0
constexpr std::size_t kMaxRules = 128;
constexpr std::size_t kRuleNameUnits = 128; // UTF-16 units, terminator included

// The one proxy protocol of `proxyProtocol` whose link to the proxy is
// encrypted (compared without regard to case or surrounding blanks).
constexpr char kEncryptedProxyProtocol[] = "https";

#pragma pack(push, 1)

struct RuleSlot {
    std::uint16_t name[kRuleNameUnits]; // UTF-16LE, zero-terminated
    std::uint8_t inUse; // 1 for every slot the client fills
    std::uint8_t reserved;
};

struct ShareData {
    std::uint8_t state; // 2 once the client has published its rules
    std::uint8_t connected; // 1 while a proxy is selected
    std::uint8_t redirectDns;
    std::uint8_t redirectUdp;
    std::uint8_t redirectTcp;
    std::uint8_t debugFlag;
    std::uint8_t unused6[2];
    std::uint32_t hwndMain; // the client's window handle, 0 when it has none
    char proxyHost[kProxyFieldSize];
    std::uint16_t proxyPort;
    char proxyUser[kProxyFieldSize];
    char proxyPass[kProxyFieldSize];
    std::uint16_t tcpBindPort; // written by the service with error code 1
    std::uint16_t udpBindPort; // written by the service with error code 11
    std::uint16_t errorCode; // written by the service before a fatal exit
    // The proxy's protocol as the server list names it, any case, blanks
    // around ignored: "socks5", "socks" and "socks5h" (host names always to
    // the proxy) speak SOCKS5, "http" HTTP CONNECT, "https" HTTP CONNECT
    // inside TLS to the proxy. Only that one is encrypted
    // (kEncryptedProxyProtocol): the client's notice and the service agree.
    char proxyProtocol[kProxyFieldSize];
    std::uint8_t encryptData;
    std::uint8_t redirectAllApps;
    std::uint8_t unused246[2];
    std::int32_t ruleCount; // slots in use, 0 to 128
    RuleSlot rules[kMaxRules];
};

#pragma pack(pop)

constexpr std::size_t kShareDataSize = 33276;

static_assert(sizeof(RuleSlot) == 258, "rule slot size");
static_assert(offsetof(RuleSlot, inUse) == 256, "rule slot in-use byte");
static_assert(offsetof(ShareData, state) == 0, "state");
static_assert(offsetof(ShareData, connected) == 1, "connected");
static_assert(offsetof(ShareData, redirectDns) == 2, "redirectDns");
static_assert(offsetof(ShareData, redirectUdp) == 3, "redirectUdp");
static_assert(offsetof(ShareData, redirectTcp) == 4, "redirectTcp");
static_assert(offsetof(ShareData, debugFlag) == 5, "debugFlag");
static_assert(offsetof(ShareData, hwndMain) == 8, "hwndMain");
static_assert(offsetof(ShareData, proxyHost) == 12, "proxyHost");
static_assert(offsetof(ShareData, proxyPort) == 68, "proxyPort");
static_assert(offsetof(ShareData, proxyUser) == 70, "proxyUser");
static_assert(offsetof(ShareData, proxyPass) == 126, "proxyPass");
static_assert(offsetof(ShareData, tcpBindPort) == 182, "tcpBindPort");
static_assert(offsetof(ShareData, udpBindPort) == 184, "udpBindPort");
static_assert(offsetof(ShareData, errorCode) == 186, "errorCode");
static_assert(offsetof(ShareData, proxyProtocol) == 188, "proxyProtocol");
static_assert(offsetof(ShareData, encryptData) == 244, "encryptData");
static_assert(offsetof(ShareData, redirectAllApps) == 245, "redirectAllApps");
static_assert(offsetof(ShareData, ruleCount) == 248, "ruleCount");
static_assert(offsetof(ShareData, rules) == 252, "rules");
static_assert(sizeof(ShareData) == kShareDataSize, "ShareData size");

// `connected` orders the proxy record: release on store, acquire on load.
inline void StoreConnected(ShareData& block, bool connected)
{
    __atomic_store_n(&block.connected, static_cast<std::uint8_t>(connected ? 1 : 0), __ATOMIC_RELEASE);
}

inline bool LoadConnected(const ShareData& block)
{
    return __atomic_load_n(&block.connected, __ATOMIC_ACQUIRE) == 1;
}

// The window handle is read by a second instance while the first changes it.
static_assert(offsetof(ShareData, hwndMain) % alignof(std::uint32_t) == 0, "hwndMain is an aligned word");

inline void StoreWindowHandle(ShareData& block, std::uint32_t handle)
{
    __atomic_store_n(AlignedWord(block, offsetof(ShareData, hwndMain)), handle, __ATOMIC_RELEASE);
}

inline std::uint32_t LoadWindowHandle(const ShareData& block)
{
    return __atomic_load_n(AlignedWord(block, offsetof(ShareData, hwndMain)), __ATOMIC_ACQUIRE);
}

} // namespace contract
