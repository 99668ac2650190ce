#include "latencyprober.h"

#include "latencybar.h"
#include "probepacket.h"
#include "probesocket.h"
#include "serveraddressindex.h"
#include "serverlistmodel.h"
#include "serversortmodel.h"
#include "tickclock.h"

#include <QElapsedTimer>

namespace {

// A turn of the event loop spends at most this long sending, so that the
// window keeps its pace however long the list.
constexpr qint64 kSendTurnNs = 3 * 1000 * 1000;
// Replies of nearby servers come back while probes are still going out;
// taking them in between keeps the socket's queue from overflowing. Probes
// go out in batches of this many.
constexpr int kProbesBetweenReads = ProbeSocket::kQueueLength;
// The rows a reply changed are shown at most this often: the list repaints
// what it shows once per frame, not once per batch of replies.
constexpr int kShowChangesMs = 16;
// Replies handled per turn of the event loop.
constexpr int kRepliesPerTurn = 512;
// Larger than any reply, so that a longer datagram shows its length.
constexpr int kReadBufferBytes = 64;

// 0 marks "no probe outstanding", so a probe never carries it.
quint32 ProbeTick()
{
    const quint32 now = tickclock::Now();
    return now != 0 ? now : 1;
}

void ShowFigures(ServerRecord& record)
{
    record.figures = { record.replies, record.probes, record.lastRttMs, record.totalConnections, true };
}

} // namespace

LatencyProber::LatencyProber(ServerSortModel* list, QObject* parent)
    : QObject(parent)
    , list_(list)
    , servers_(list->Servers())
    , index_(new ServerAddressIndex(list))
    , socket_(new ProbeSocket(this))
{
    // Never bound explicitly: the first probe takes an ephemeral port.
    connect(socket_, &ProbeSocket::readyRead, this, [this] { ReadReplies(kRepliesPerTurn); });
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, &LatencyProber::ShowChanges);
    endTimer_.setSingleShot(true);
    connect(&endTimer_, &QTimer::timeout, this, &LatencyProber::ClosePass);
    // The rows of a pass being sent go with a reload.
    connect(servers_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        order_.clear();
        next_ = 0;
        changedFirst_ = -1;
        changedLast_ = -1;
        showTimer_.stop();
    });
}

void LatencyProber::StartPass()
{
    order_ = list_->ListOrder();
    next_ = 0;
    // Every pass probes every row again, so the end of an earlier pass has
    // nothing of its own left to close: only the latest pass's end counts.
    endTimer_.start(kPassLengthMs);
    SendSome();
}

void LatencyProber::SendSome()
{
    QElapsedTimer turn;
    turn.start();
    int sent = 0;
    char datagram[kProbeSize];
    while (next_ < order_.size()) {
        const int row = order_.at(next_++);
        ServerRecord& record = servers_->Edit(row);
        ++record.probes;
        record.probeSentTick = ProbeTick();
        // The address was parsed with the list; a server without one is
        // counted and ends as a miss. Send errors are ignored alike.
        if (record.hasIpv4) {
            WriteProbeDatagram(record.ipv4, record.port, datagram);
            socket_->Queue(record.ipv4, record.port, datagram, kProbeSize);
            if (++sent % kProbesBetweenReads == 0) {
                socket_->Flush();
                ReadReplies(kProbesBetweenReads * 2);
            }
        }
        if (next_ % 16 == 0 && turn.nsecsElapsed() > kSendTurnNs)
            break;
    }
    socket_->Flush();
    if (next_ < order_.size()) {
        QTimer::singleShot(0, this, &LatencyProber::SendSome);
        return;
    }
    order_.clear();
    order_.squeeze();
    next_ = 0;
    emit passSent();
}

int LatencyProber::ReadReplies(int budget)
{
    int read = 0;
    char data[kReadBufferBytes];
    quint32 sender = 0;
    quint16 senderPort = 0;
    while (read < budget) {
        const qint64 size = socket_->Receive(data, sizeof data, &sender, &senderPort);
        if (size < 0)
            break;
        ++read;
        ++datagramsRead_;
        ProbeReply reply;
        if (!ParseProbeReply(data, size, reply))
            continue;
        const quint32 arrival = tickclock::Now();

        // Only the probed server itself answers for it: any host that
        // reaches this socket could send the same bytes.
        if (sender != reply.ipv4)
            continue;
        const int row = index_->FindReplyRow(reply.ipv4, senderPort);
        if (row < 0)
            continue;
        ServerRecord& record = servers_->Edit(row);
        const quint32 roundTrip = tickclock::Elapsed(record.probeSentTick, arrival);
        ++record.replies;
        record.lastRttMs = static_cast<qint32>(roundTrip);
        record.probeSentTick = 0;
        record.totalConnections = reply.totalConnections;
        record.missedReplies = 0;
        record.bar = BarAfterReply(roundTrip).KeptInRange();
        ShowFigures(record);
        Changed(row);
    }
    return read;
}

void LatencyProber::Changed(int row)
{
    changedFirst_ = changedFirst_ < 0 ? row : qMin(changedFirst_, row);
    changedLast_ = qMax(changedLast_, row);
    if (!showTimer_.isActive())
        showTimer_.start(kShowChangesMs);
}

void LatencyProber::ShowChanges()
{
    showTimer_.stop();
    if (changedFirst_ >= 0)
        servers_->RowsChanged(changedFirst_, changedLast_);
    changedFirst_ = -1;
    changedLast_ = -1;
}

void LatencyProber::ClosePass()
{
    const int count = servers_->Count();
    for (int row = 0; row < count; ++row) {
        ServerRecord& record = servers_->Edit(row);
        if (record.probeSentTick != 0) {
            ++record.missedReplies;
            record.probeSentTick = 0;
            record.lastRttMs = -1;
            record.bar = BarAfterMiss(record.bar, record.missedReplies).KeptInRange();
        }
        ShowFigures(record);
    }
    changedFirst_ = 0;
    changedLast_ = count - 1;
    ShowChanges();
    emit passClosed();
}
