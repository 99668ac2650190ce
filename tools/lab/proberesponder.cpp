/*
 * Runs one UDP endpoint that checks each incoming datagram with JudgeProbe and, for a valid probe,
 * either drops it by the loss percentage or schedules a reply after a jittered delay. Bind has to
 * succeed before anything is read. After that, readyRead drives ReadProbes, which drains all
 * pending datagrams on each call. Replies are sent from timers, so a Close or rebind between
 * receipt and send cancels them through the QPointer check. The counts and the answered signal
 * change only as each outcome happens.
 */
#include "proberesponder.h"

#include "probewire.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

ProbeResponder::ProbeResponder(
    const Behaviour& behaviour, std::function<quint32()> connections, QRandomGenerator* random, QObject* parent)
    : QObject(parent)
    , behaviour_(behaviour)
    , connections_(std::move(connections))
    , random_(random)
{
}

bool ProbeResponder::Bind(const QHostAddress& address, quint16 port, QString* error)
{
    // Rebinding deletes the old socket first, and any replies still waiting on its timers are
    // cancelled with it.
    Close();
    socket_ = new QUdpSocket(this);
    if (!socket_->bind(address, port)) {
        if (error)
            *error = QStringLiteral("UDP %1:%2: %3").arg(address.toString()).arg(port).arg(socket_->errorString());
        delete socket_;
        socket_ = nullptr;
        return false;
    }
    address_ = address;
    port_ = socket_->localPort();
    connect(socket_, &QUdpSocket::readyRead, this, &ProbeResponder::ReadProbes);
    return true;
}

void ProbeResponder::Close()
{
    delete socket_;
    socket_ = nullptr;
}

int ProbeResponder::DelayMs()
{
    // The spread uses integer arithmetic. With latency 100 ms and 15% jitter it is 15, so the
    // delay falls in 85..115 ms. With 5 ms and 10% it rounds to 0, and the delay is exactly 5 ms.
    const int spread = behaviour_.latencyMs * behaviour_.jitterPercent / 100;
    if (spread <= 0)
        return behaviour_.latencyMs;
    // qMax keeps the delay from going negative when the jitter is larger than the latency.
    return qMax(0, behaviour_.latencyMs + random_->bounded(-spread, spread + 1));
}

void ProbeResponder::ReadProbes()
{
    while (socket_ && socket_->hasPendingDatagrams()) {
        // A datagram longer than 4096 bytes is cut to that size, and it then fails the 32-byte
        // size check anyway.
        const QNetworkDatagram datagram = socket_->receiveDatagram(4096);
        if (!datagram.isValid())
            break;
        const ProbeVerdict verdict = JudgeProbe(datagram.data(), address_.toIPv4Address(), port_);
        if (verdict != ProbeVerdict::Answer) {
            ++counts_.ignored;
            if (verbose_)
                std::fprintf(stderr, "lab: probe to %s:%u from %s:%d ignored: %s\n", qPrintable(address_.toString()),
                    port_, qPrintable(datagram.senderAddress().toString()), datagram.senderPort(),
                    ProbeVerdictText(verdict));
            continue;
        }
        // bounded(100) yields 0..99. With lossPercent 30, draws 0..29 drop the probe, about 30 in
        // 100. A value of 100 or more drops every valid probe.
        if (behaviour_.lossPercent > 0 && int(random_->bounded(100)) < behaviour_.lossPercent) {
            ++counts_.dropped;
            if (verbose_)
                std::fprintf(stderr, "lab: probe to %s:%u lost on purpose\n", qPrintable(address_.toString()), port_);
            continue;
        }
        const QHostAddress to = datagram.senderAddress();
        const quint16 toPort = quint16(datagram.senderPort());
        // The QPointer lets the delayed lambda notice that Close or Bind deleted the socket while
        // the timer was running.
        QPointer<QUdpSocket> socket = socket_;
        QTimer::singleShot(DelayMs(), Qt::PreciseTimer, this, [this, socket, to, toPort] {
            if (!socket)
                return;
            // connections_ is called when the delay ends, so the reply reports the count at send
            // time, not at receipt.
            socket->writeDatagram(ProbeReplyDatagram(address_.toIPv4Address(), connections_()), to, toPort);
            ++counts_.answered;
            if (verbose_)
                std::fprintf(stderr, "lab: probe to %s:%u answered\n", qPrintable(address_.toString()), port_);
            emit answered();
        });
    }
}
