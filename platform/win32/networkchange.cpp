// Network changes on Windows: the IP helper calls back on a thread of its
// own for every change of a unicast address or of a route; the callbacks
// only set a flag and signal an event the owner waits on. The current
// addresses and default routes come from the IP helper's tables.
#include "platform/platform.h"

#include "../shared/networkpath.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <utility>
#include <atomic>

namespace platform {
namespace {

std::string AddressText(const SOCKADDR_INET& address)
{
    char text[64] = {};
    const void* bytes = address.si_family == AF_INET6 ? static_cast<const void*>(&address.Ipv6.sin6_addr)
                                                      : static_cast<const void*>(&address.Ipv4.sin_addr);
    if (!inet_ntop(address.si_family, bytes, text, sizeof text))
        return "?";
    return text;
}

bool IsLinkLocal(const SOCKADDR_INET& address)
{
    if (address.si_family == AF_INET6) {
        const unsigned char* bytes = address.Ipv6.sin6_addr.s6_addr;
        return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address.Ipv4.sin_addr);
    return bytes[0] == 169 && bytes[1] == 254;
}

} // namespace

struct NetworkChangeWatcher::Impl {
    HANDLE event = nullptr;
    HANDLE addressNotification = nullptr;
    HANDLE routeNotification = nullptr;
    std::atomic<bool> changed { false };
    int lastError = 0;

    static void Mark(Impl* self)
    {
        self->changed.store(true);
        SetEvent(self->event);
    }
    static void WINAPI OnAddress(void* context, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE)
    {
        Mark(static_cast<Impl*>(context));
    }
    static void WINAPI OnRoute(void* context, MIB_IPFORWARD_ROW2* row, MIB_NOTIFICATION_TYPE)
    {
        // Only default routes matter; a missing row (a burst of changes)
        // counts too.
        if (!row || row->DestinationPrefix.PrefixLength == 0)
            Mark(static_cast<Impl*>(context));
    }
};

NetworkChangeWatcher::NetworkChangeWatcher()
    : impl_(new Impl)
{
}

NetworkChangeWatcher::~NetworkChangeWatcher()
{
    Stop();
}

bool NetworkChangeWatcher::Start()
{
    if (impl_->event)
        return true;
    impl_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!impl_->event) {
        impl_->lastError = static_cast<int>(GetLastError());
        return false;
    }
    DWORD status
        = NotifyUnicastIpAddressChange(AF_UNSPEC, &Impl::OnAddress, impl_.get(), FALSE, &impl_->addressNotification);
    if (status == NO_ERROR)
        status = NotifyRouteChange2(AF_UNSPEC, &Impl::OnRoute, impl_.get(), FALSE, &impl_->routeNotification);
    if (status != NO_ERROR) {
        Stop();
        impl_->lastError = static_cast<int>(status);
        return false;
    }
    impl_->lastError = 0;
    return true;
}

void NetworkChangeWatcher::Stop()
{
    // CancelMibChangeNotify2 waits for callbacks that are running, so none
    // touches the event after it is closed.
    if (impl_->addressNotification) {
        CancelMibChangeNotify2(impl_->addressNotification);
        impl_->addressNotification = nullptr;
    }
    if (impl_->routeNotification) {
        CancelMibChangeNotify2(impl_->routeNotification);
        impl_->routeNotification = nullptr;
    }
    if (impl_->event) {
        CloseHandle(impl_->event);
        impl_->event = nullptr;
    }
    impl_->changed.store(false);
}

bool NetworkChangeWatcher::IsWatching() const
{
    return impl_->event != nullptr;
}

int NetworkChangeWatcher::LastError() const
{
    return impl_->lastError;
}

int NetworkChangeWatcher::Descriptor() const
{
    return -1;
}

void* NetworkChangeWatcher::EventHandle() const
{
    return impl_->event;
}

bool NetworkChangeWatcher::TakeChanges()
{
    if (!impl_->event)
        return false;
    // Reset before taking the flag: a change that lands in between signals
    // the event again and is seen next time.
    ResetEvent(impl_->event);
    return impl_->changed.exchange(false);
}

NetworkPath CurrentNetworkPath()
{
    std::vector<std::string> addresses;
    std::vector<std::string> routes;

    MIB_UNICASTIPADDRESS_TABLE* addressTable = nullptr;
    if (GetUnicastIpAddressTable(AF_UNSPEC, &addressTable) == NO_ERROR) {
        for (ULONG i = 0; i < addressTable->NumEntries; ++i) {
            const MIB_UNICASTIPADDRESS_ROW& row = addressTable->Table[i];
            if (row.InterfaceLuid.Info.IfType == IF_TYPE_SOFTWARE_LOOPBACK || IsLinkLocal(row.Address))
                continue;
            addresses.push_back("a " + std::to_string(row.InterfaceIndex) + " " + AddressText(row.Address));
        }
        FreeMibTable(addressTable);
    }

    MIB_IPFORWARD_TABLE2* routeTable = nullptr;
    if (GetIpForwardTable2(AF_UNSPEC, &routeTable) == NO_ERROR) {
        for (ULONG i = 0; i < routeTable->NumEntries; ++i) {
            const MIB_IPFORWARD_ROW2& row = routeTable->Table[i];
            if (row.DestinationPrefix.PrefixLength != 0 || row.InterfaceLuid.Info.IfType == IF_TYPE_SOFTWARE_LOOPBACK)
                continue;
            routes.push_back("r " + std::to_string(row.InterfaceIndex) + " " + AddressText(row.NextHop));
        }
        FreeMibTable(routeTable);
    }

    return NetworkPathOf(std::move(addresses), std::move(routes));
}

} // namespace platform
