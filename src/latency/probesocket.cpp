#include "probesocket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Replies of nearby servers come back while probes still go out: a queue
// with room for a burst of them keeps the system from dropping replies of
// servers that did answer. The system may grant less.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

} // namespace

ProbeSocket::ProbeSocket(QObject* parent)
    : QObject(parent)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    int size = kReceiveBufferBytes;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ProbeSocket::readyRead);
}

ProbeSocket::~ProbeSocket()
{
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

bool ProbeSocket::Send(quint32 ipv4, quint16 port, const char* data, int size)
{
    if (fd_ < 0)
        return false;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ipv4;
    ssize_t sent;
    do {
        sent = ::sendto(fd_, data, size_t(size), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    return sent == size;
}

qint64 ProbeSocket::Receive(char* data, int capacity, quint32* senderIpv4, quint16* senderPort)
{
    if (fd_ < 0)
        return -1;
    sockaddr_in from {};
    socklen_t length = sizeof from;
    ssize_t got;
    do {
        // MSG_TRUNC: the datagram's real length, so that a longer one is
        // seen as such.
        got = ::recvfrom(fd_, data, size_t(capacity), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    const bool ipv4 = length >= socklen_t(sizeof from) && from.sin_family == AF_INET;
    *senderIpv4 = ipv4 ? from.sin_addr.s_addr : 0;
    *senderPort = ipv4 ? ntohs(from.sin_port) : 0;
    return got;
}

bool ProbeSocket::HasPending() const
{
    if (fd_ < 0)
        return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}
