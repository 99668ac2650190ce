// Names and numbers shared by the client, the redirect service and the tests.
#pragma once

#include <cstdint>

namespace contract {

// Named objects.
constexpr char kInstanceMutexName[] = "brellonrun"; // single-instance guard of the client
constexpr char kServiceMutexName[] = "tarnwicksvrrun"; // held by the service while it runs
constexpr char kDataBlockName[] = "GlobalBRELLON_DATA"; // ShareData, created by the client
constexpr char kStatBlockName[] = "brellon_stat"; // StatBlock, filled by the service

// The loopback port the service listens on (TCP and UDP).
constexpr std::uint16_t kServicePort = 9111;

// A starting client asks the running one to come to the front with this
// window message; the running one answers kActivateReply.
constexpr unsigned kActivateInstanceMessage = 10134;
constexpr long kActivateReply = 2;

// Provider identifier of the redirect module, as the 16 bytes of the GUID
// {D3C21122-85E1-53F3-9BB6-23D30C7B09EF}.
constexpr std::uint8_t kRedirectProviderId[16]
    = { 0x22, 0x11, 0xC2, 0xD3, 0xE1, 0x85, 0xF3, 0x53, 0x9B, 0xB6, 0x23, 0xD3, 0x0C, 0x7B, 0x09, 0xEF };
constexpr char kRedirectProviderGuid[] = "{D3C21122-85E1-53F3-9BB6-23D30C7B09EF}";
// The module's file on Linux, beside the client (and a per-user copy of it).
constexpr char kRedirectModuleFile[] = "libtarnwick-redirect.so";

} // namespace contract
