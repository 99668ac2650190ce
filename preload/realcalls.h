// The functions the module stands in front of, as the next library in line
// (normally the C library) defines them. Inside the module every socket call
// goes through these, never through the module's own exported names.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace twr::real {

int Connect(int fd, const sockaddr* address, socklen_t length);
ssize_t SendTo(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t toLength);
ssize_t SendMsg(int fd, const msghdr* message, int flags);
int SendMMsg(int fd, mmsghdr* messages, unsigned int count, int flags);
ssize_t Send(int fd, const void* data, size_t size, int flags);
ssize_t Write(int fd, const void* data, size_t size);
ssize_t Recv(int fd, void* data, size_t size, int flags);
ssize_t RecvFrom(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* fromLength);
ssize_t RecvMsg(int fd, msghdr* message, int flags);
int RecvMMsg(int fd, mmsghdr* messages, unsigned int count, int flags, timespec* timeout);
ssize_t Read(int fd, void* data, size_t size);
int GetSockName(int fd, sockaddr* address, socklen_t* length);
int GetPeerName(int fd, sockaddr* address, socklen_t* length);

int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
int GetNameInfo(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* serv,
    socklen_t servLength, int flags);
hostent* GetHostByName(const char* name);
hostent* GetHostByName2(const char* name, int family);
int GetHostByNameR(const char* name, hostent* entry, char* buffer, size_t size, hostent** result, int* error);
int GetHostByName2R(
    const char* name, int family, hostent* entry, char* buffer, size_t size, hostent** result, int* error);

} // namespace twr::real
