#include "probepass.h"

#include "ipv4.h"
#include "serveraddressindex.h"
#include "serverrecord.h"
#include "serverrows.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Answers probes on 0.0.0.0:port until stopped: the reply carries the probed
// address (from the scrambled probe) and a connection count. Replies are
// paced a little, as round trips of real servers spread them.
class Responder {
public:
    explicit Responder(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        int big = 4 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        timeval wait { 0, 100 * 1000 };
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (ok_)
            thread_ = std::thread([this] { Run(); });
    }
    ~Responder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    void Run()
    {
        unsigned char probe[64];
        quint32 answered = 0;
        while (!stop_) {
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd_, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got != 32)
                continue;
            unsigned char reply[8];
            for (int i = 0; i < 4; ++i)
                reply[i] = probe[8 + i] ^ 0xAA;
            const quint32 connections = qToLittleEndian(++answered);
            std::memcpy(reply + 4, &connections, 4);
            ::sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), length);
            if (answered % 8 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

QByteArray ProbeDatagram(quint32 ipv4, quint16 port)
{
    QByteArray packet(32, '\0');
    std::memcpy(packet.data(), "brlv2", 5);
    packet[6] = 5;
    std::memcpy(packet.data() + 8, &ipv4, 4);
    packet[28] = char(port & 0xff);
    packet[29] = char(port >> 8);
    for (char& byte : packet)
        byte = char(byte ^ 0xAA);
    return packet;
}

} // namespace

ProbePassFigures RunProbePass(
    QTreeWidget* tree, ServerRows* rows, ServerAddressIndex* index, quint16 port, int receiveBuffer)
{
    ProbePassFigures figures;
    Responder responder(port);
    if (!responder.ok())
        return figures;

    QUdpSocket socket;
    if (receiveBuffer > 0 && socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
    QElapsedTimer clock;
    clock.start();
    auto tick = [&clock] { return quint32(clock.elapsed()) + 1; };
    qint64 lastMatch = 0;

    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QByteArray data = datagram.data();
            if (data.size() != 8)
                continue;
            const quint32 arrival = tick();
            quint32 address;
            std::memcpy(&address, data.constData(), 4);
            QTreeWidgetItem* row = index->FindReplyRow(address, quint16(datagram.senderPort()));
            if (!row)
                continue;
            ServerRecord* record = RecordOf(row);
            ++record->replies;
            record->lastRttMs = qint32(arrival - record->probeSentTick);
            record->probeSentTick = 0;
            record->totalConnections = qFromLittleEndian<quint32>(data.constData() + 4);
            record->missedReplies = 0;
            const int d = record->lastRttMs < 50 ? 0 : qMin(record->lastRttMs, 2800);
            rows->SetBar(row, 0, 3000, qMax(3000 - d, 2200));
            row->setText(4,
                QStringLiteral("Current:%3ms, Success:%1/%2, TotalConnection:%4")
                    .arg(record->replies)
                    .arg(record->probes)
                    .arg(record->lastRttMs)
                    .arg(record->totalConnections));
            ++figures.matched;
            lastMatch = clock.nsecsElapsed();
        }
    });

    // The event loop's pulse: the longest gap between 1 ms ticks.
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    qint64 lastPulse = clock.nsecsElapsed();
    qint64 sendEnd = 0;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = (now - lastPulse) / 1e6;
        figures.longestStallMs = qMax(figures.longestStallMs, gap);
        if (lastPulse >= sendEnd)
            figures.longestStallAfterSendMs = qMax(figures.longestStallAfterSendMs, gap);
        lastPulse = now;
    });
    pulse.start(1);

    const qint64 sendStart = clock.nsecsElapsed();
    const int count = tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        ServerRecord* record = RecordOf(tree->topLevelItem(i));
        if (!record)
            continue;
        ++record->probes;
        record->probeSentTick = tick();
        ++figures.probes;
        if (record->hasIpv4) {
            quint32 host = qFromBigEndian(record->ipv4);
            socket.writeDatagram(ProbeDatagram(record->ipv4, record->port), QHostAddress(host), record->port);
        }
    }
    sendEnd = clock.nsecsElapsed();
    figures.sendLoopMs = (sendEnd - sendStart) / 1e6;

    // Wait for the replies, at most the pass's ten seconds.
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (figures.matched >= figures.probes || clock.nsecsElapsed() - sendStart > 10000LL * 1000 * 1000)
            loop.quit();
    });
    done.start(5);
    loop.exec();
    figures.firstToLastMs = (lastMatch - sendStart) / 1e6;
    return figures;
}

MatchFigures MeasureMatching(QTreeWidget* tree, ServerAddressIndex* index, int walkSample)
{
    MatchFigures figures;
    struct Reply {
        quint32 address;
        quint16 port;
    };
    std::vector<Reply> replies;
    const int count = tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        const ServerRecord* record = RecordOf(tree->topLevelItem(i));
        if (record && record->hasIpv4)
            replies.push_back({ record->ipv4, record->port });
    }
    std::shuffle(replies.begin(), replies.end(), std::mt19937(7));
    auto outstanding = [&] {
        for (int i = 0; i < count; ++i) {
            if (ServerRecord* record = RecordOf(tree->topLevelItem(i)))
                record->probeSentTick = 1;
        }
    };

    outstanding();
    QElapsedTimer clock;
    clock.start();
    for (const Reply& reply : replies) {
        if (QTreeWidgetItem* row = index->FindReplyRow(reply.address, reply.port))
            RecordOf(row)->probeSentTick = 0;
    }
    figures.indexMs = clock.nsecsElapsed() / 1e6;

    // What a walk of the list does for each reply: parse every row's "ip"
    // until the first match.
    outstanding();
    const QString ipKey = QStringLiteral("ip");
    figures.walkSample = qMin<int>(walkSample, int(replies.size()));
    clock.restart();
    for (int r = 0; r < figures.walkSample; ++r) {
        for (int i = 0; i < count; ++i) {
            ServerRecord* record = RecordOf(tree->topLevelItem(i));
            quint32 address = 0;
            if (record && ParseIpv4(record->attributes.value(ipKey), address) && address == replies[r].address
                && record->probeSentTick != 0 && record->port == replies[r].port) {
                record->probeSentTick = 0;
                break;
            }
        }
    }
    figures.walkMsPerReply = figures.walkSample ? clock.nsecsElapsed() / 1e6 / figures.walkSample : 0;
    outstanding();
    for (int i = 0; i < count; ++i) {
        if (ServerRecord* record = RecordOf(tree->topLevelItem(i)))
            record->probeSentTick = 0;
    }
    return figures;
}
