// The latency test: one UDP probe per listed server every four minutes, the
// replies moving the strength bars, the misses decaying them.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ipv4.h"
#include "latencybar.h"
#include "lspcontrol.h"
#include "probepacket.h"
#include "serveraddressindex.h"
#include "serverrecord.h"
#include "serverrows.h"
#include "tickclock.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace {

constexpr int kProbePassIntervalMs = 240000;
constexpr int kProbePassLengthMs = 10000;
// Replies of nearby servers come back while a long list is still being
// probed; taking them in between, and a queue with room for a burst of them,
// keep the socket from dropping replies of servers that did answer.
constexpr int kProbesBetweenReads = 16;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024; // the system may grant less

// Tests may shorten the interval, never below a pass's length, so that
// passes do not overlap.
int ProbePassIntervalMs()
{
    static const int interval = [] {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("TARNWICK_PROBE_INTERVAL_MS", &ok);
        return ok && ms >= kProbePassLengthMs && ms <= kProbePassIntervalMs ? ms : kProbePassIntervalMs;
    }();
    return interval;
}

// 0 marks "no probe outstanding", so a probe never carries it.
quint32 ProbeTick()
{
    const quint32 now = tickclock::Now();
    return now != 0 ? now : 1;
}

void SendProbeTo(QUdpSocket* socket, quint32 ipv4, quint16 port)
{
    // Send errors are ignored: the probe ends as a miss.
    socket->writeDatagram(ProbeDatagram(ipv4, port), QHostAddress(qFromBigEndian(ipv4)), port);
}

// The socket is bound by its first datagram; from then on it can be given
// a larger queue.
void EnlargeReceiveQueue(QUdpSocket* socket)
{
    if (socket->state() == QAbstractSocket::BoundState)
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
}

// True when the datagram was sent from `ipv4` (wire order).
bool FromAddress(const QNetworkDatagram& datagram, quint32 ipv4)
{
    bool isIpv4 = false;
    const quint32 sender = datagram.senderAddress().toIPv4Address(&isIpv4);
    return isIpv4 && qToBigEndian(sender) == ipv4;
}

// Off-screen rows keep the bar in their record; a row on screen shows it.
void ShowBar(ServerRows* rows, QTreeWidgetItem* row, const BarState& bar)
{
    rows->SetBar(row, bar.minimum, bar.maximum, bar.value);
}

} // namespace

bool MainWindow::SendProbe(const QString& ip, quint16 port)
{
    quint32 ipv4 = 0;
    if (ParseIpv4(ip, ipv4))
        SendProbeTo(probeSocket, ipv4, port);
    return true;
}

void MainWindow::ShowProbeStats(QTreeWidgetItem* row)
{
    const ServerRecord* record = RecordOf(row);
    if (!record)
        return;
    row->setText(4,
        tr("Current:%3ms, Success:%1/%2, TotalConnection:%4")
            .arg(QString::number(record->replies), QString::number(record->probes), QString::number(record->lastRttMs),
                QString::number(record->totalConnections)));
}

void MainWindow::OnTestProxyTimer()
{
    if (testTimer->interval() != ProbePassIntervalMs())
        testTimer->setInterval(ProbePassIntervalMs());

    QTreeWidget* tree = ui->proxyList;
    const int count = tree->topLevelItemCount();
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        ServerRecord* record = RecordOf(tree->topLevelItem(i));
        if (!record)
            continue;
        ++record->probes;
        record->probeSentTick = ProbeTick();
        // The address parsed with the list; a server without one is counted
        // and ends as a miss.
        if (record->hasIpv4) {
            SendProbeTo(probeSocket, record->ipv4, record->port);
            if (++sent == 1)
                EnlargeReceiveQueue(probeSocket);
            if (sent % kProbesBetweenReads == 0 && probeSocket->hasPendingDatagrams())
                readPendingDatagrams();
        }
    }

    // Every pass probes every row again, so a pass whose end comes after a
    // later pass began has no probe left to close.
    const quint32 pass = ++probePass_;
    QTimer::singleShot(kProbePassLengthMs, this, [this, pass] {
        if (pass == probePass_)
            OnEndTestTimer();
    });

    if (shareData && contract::LoadConnected(*shareData) && !IsLspInstalled()) {
        RunLspBatch();
        IsLspInstalled(); // the next pass looks again
    }
}

void MainWindow::readPendingDatagrams()
{
    while (probeSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = probeSocket->receiveDatagram();
        if (!datagram.isValid())
            break;
        ProbeReply reply;
        if (!ParseProbeReply(datagram.data(), reply))
            continue;
        const quint32 arrival = tickclock::Now();

        // Only the probed server itself answers for it: any host that
        // reaches this socket could send the same bytes.
        if (!FromAddress(datagram, reply.ipv4))
            continue;
        QTreeWidgetItem* row = serverIndex->FindReplyRow(reply.ipv4, static_cast<quint16>(datagram.senderPort()));
        ServerRecord* record = RecordOf(row);
        if (!record)
            continue;
        const quint32 roundTrip = tickclock::Elapsed(record->probeSentTick, arrival);
        ++record->replies;
        record->lastRttMs = static_cast<qint32>(roundTrip);
        record->probeSentTick = 0;
        record->totalConnections = reply.totalConnections;
        record->missedReplies = 0;
        ShowBar(serverRows, row, BarAfterReply(roundTrip));
        ShowProbeStats(row);
    }
}

void MainWindow::OnEndTestTimer()
{
    QTreeWidget* tree = ui->proxyList;
    const int count = tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        ServerRecord* record = RecordOf(row);
        if (!record)
            continue;
        if (record->probeSentTick != 0) {
            ++record->missedReplies;
            record->probeSentTick = 0;
            record->lastRttMs = -1;
            const BarState bar { record->barMinimum, record->barMaximum, record->barValue };
            ShowBar(serverRows, row, BarAfterMiss(bar, record->missedReplies));
        }
        ShowProbeStats(row);
    }
    emit probePassClosed();
}

void MainWindow::on_testBtn_clicked()
{
    OnTestProxyTimer();
}
