/*
 * Joins two connected sockets, moving bytes in 64 KiB chunks and pausing a direction while its
 * destination holds 512 KiB or more unwritten. Both readyRead on the source and bytesWritten on
 * the destination call Pump again, so a stalled direction resumes as soon as room frees up. The
 * first disconnect or error sets ending_, which stops all pumping. SideEnded then forwards the
 * ended side's remaining bytes, aborts that side, and closes the other gracefully within 30
 * seconds. Finish emits finished only once.
 */
#include "socketrelay.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 kHighWater = 512 * 1024;
constexpr qint64 kChunk = 64 * 1024;
// A side that takes no more bytes after the other has ended is given up.
constexpr int kClosingTimeoutMs = 30000;

} // namespace

SocketRelay::SocketRelay(QTcpSocket* a, QTcpSocket* b, const QByteArray& pendingForB, QObject* parent)
    : QObject(parent)
    , a_(a)
    , b_(b)
{
    a->setParent(this);
    b->setParent(this);
    // Capping the read buffer lets the TCP window fill once Pump stops reading, which pushes back
    // on the sender.
    a->setReadBufferSize(kHighWater);
    b->setReadBufferSize(kHighWater);
    if (!pendingForB.isEmpty()) {
        b->write(pendingForB);
        // Bytes handed over from the handshake count toward the A-to-B total, though they are
        // written before any pumping.
        aToB_ += pendingForB.size();
    }

    connect(a, &QTcpSocket::readyRead, this, [this] { Pump(a_, b_, aToB_); });
    connect(b, &QTcpSocket::readyRead, this, [this] { Pump(b_, a_, bToA_); });
    connect(b, &QTcpSocket::bytesWritten, this, [this] { Pump(a_, b_, aToB_); });
    connect(a, &QTcpSocket::bytesWritten, this, [this] { Pump(b_, a_, bToA_); });
    connect(a, &QTcpSocket::disconnected, this, [this] { SideEnded(a_, b_, aToB_); });
    connect(b, &QTcpSocket::disconnected, this, [this] { SideEnded(b_, a_, bToA_); });
    connect(a, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // RemoteHostClosedError is left to the disconnected handler.
        if (error != QAbstractSocket::RemoteHostClosedError)
            SideEnded(a_, b_, aToB_);
    });
    connect(b, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            SideEnded(b_, a_, bToA_);
    });

    // Bytes may have arrived before the relay was set up.
    Pump(a, b, aToB_);
    Pump(b, a, bToA_);
}

void SocketRelay::Pump(QTcpSocket* from, QTcpSocket* to, qint64& counter)
{
    if (!from || !to || ending_)
        return;
    // The limit is checked before each write, so the destination can go past it by up to one 64
    // KiB chunk.
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kHighWater) {
        const QByteArray chunk = from->read(kChunk);
        if (chunk.isEmpty())
            break;
        to->write(chunk);
        counter += chunk.size();
    }
}

void SocketRelay::SideEnded(QTcpSocket* ended, QTcpSocket* other, qint64& counter)
{
    if (ending_)
        return;
    ending_ = true;
    // Deliver the rest of what the ended side sent, then close the other.
    if (ended && other && other->state() == QAbstractSocket::ConnectedState) {
        // What is still buffered from the ended side is written regardless of the high-water mark.
        const QByteArray rest = ended->readAll();
        other->write(rest);
        counter += rest.size();
    }
    if (ended)
        ended->abort();
    if (other && other->state() != QAbstractSocket::UnconnectedState) {
        connect(other, &QTcpSocket::disconnected, this, &SocketRelay::Finish);
        // If the other side has not disconnected within 30 seconds, it is aborted. Whichever of
        // the disconnect and the timeout comes second finds finished_ already set.
        QTimer::singleShot(kClosingTimeoutMs, this, [this, other] {
            if (other)
                other->abort();
            Finish();
        });
        other->disconnectFromHost(); // waits until its bytes are written
        // If the close completes at once, Finish is called here; a second call from the
        // disconnected connection is ignored through finished_.
        if (other->state() == QAbstractSocket::UnconnectedState)
            Finish();
        return;
    }
    Finish();
}

void SocketRelay::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    emit finished();
}
