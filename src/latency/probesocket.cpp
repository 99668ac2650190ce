#include "probesocket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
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

void ProbeSocket::Queue(quint32 ipv4, quint16 port, const char* data, int size)
{
    if (fd_ < 0 || size < 0 || size > kMaxQueuedBytes)
        return;
    Outgoing& out = queue_[queued_++];
    out.ipv4 = ipv4;
    out.port = port;
    out.size = size;
    std::memcpy(out.data, data, size_t(size));
    if (queued_ == kQueueLength)
        Flush();
}

void ProbeSocket::Flush()
{
    sockaddr_in to[kQueueLength] = {};
    iovec data[kQueueLength];
    mmsghdr messages[kQueueLength] = {};
    for (int i = 0; i < queued_; ++i) {
        to[i].sin_family = AF_INET;
        to[i].sin_port = htons(queue_[i].port);
        to[i].sin_addr.s_addr = queue_[i].ipv4;
        data[i] = { queue_[i].data, size_t(queue_[i].size) };
        messages[i].msg_hdr.msg_name = &to[i];
        messages[i].msg_hdr.msg_namelen = sizeof to[i];
        messages[i].msg_hdr.msg_iov = &data[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int done = 0;
    while (done < queued_) {
        const int sent = ::sendmmsg(fd_, messages + done, unsigned(queued_ - done), 0);
        if (sent > 0)
            done += sent;
        else if (sent < 0 && errno == EINTR)
            continue;
        else
            ++done; // the first one was refused: it is dropped
    }
    queued_ = 0;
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
