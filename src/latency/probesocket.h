// The UDP socket of the probe passes: IPv4 datagrams sent in batches and
// read with one system call each, addresses kept as numbers. A pass sends tens of
// thousands of probes and reads as many replies, where a general socket
// class would build an address object and ask the system twice per
// datagram.
#pragma once

#include <QObject>
#include <QtGlobal>

class QSocketNotifier;

class ProbeSocket : public QObject {
    Q_OBJECT
public:
    explicit ProbeSocket(QObject* parent = nullptr);
    ~ProbeSocket() override;

    // False when the system gave no socket: nothing is sent then.
    bool IsOpen() const { return fd_ >= 0; }

    // Queues `size` bytes (at most kMaxQueuedBytes) for `ipv4` (wire order)
    // and `port`. Queued datagrams go out together, with one system call,
    // by Flush() or once kQueueLength wait. A datagram the system refuses
    // is dropped. The first datagram binds the socket to an ephemeral port.
    static constexpr int kQueueLength = 16;
    static constexpr int kMaxQueuedBytes = 64;
    void Queue(quint32 ipv4, quint16 port, const char* data, int size);
    void Flush();

    // Reads one waiting datagram into `data` (at most `capacity` bytes, a
    // longer one cut) with its sender; its length, or -1 when none waits.
    qint64 Receive(char* data, int capacity, quint32* senderIpv4, quint16* senderPort);

signals:
    // Datagrams wait; emitted again while any are left unread.
    void readyRead();

private:
    struct Outgoing {
        quint32 ipv4;
        quint16 port;
        int size;
        char data[kMaxQueuedBytes];
    };

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    Outgoing queue_[kQueueLength];
    int queued_ = 0;
};
