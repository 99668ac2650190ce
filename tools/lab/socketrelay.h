// Carries bytes both ways between two connected sockets until either side
// ends. Reading stops while the other side has too much to write, so a
// slow receiver slows the sender instead of filling memory. When one side
// ends, what it sent is delivered and then the other side is closed too
// (no half-close).
#pragma once

#include <QObject>
#include <QPointer>

class QTcpSocket;

class SocketRelay : public QObject {
    Q_OBJECT
public:
    // Takes both sockets as its children; bytes already read from `a` and
    // still to be delivered to `b` go in `pendingForB`.
    SocketRelay(QTcpSocket* a, QTcpSocket* b, const QByteArray& pendingForB, QObject* parent = nullptr);

    qint64 bytesAtoB() const { return aToB_; }
    qint64 bytesBtoA() const { return bToA_; }

signals:
    void finished();

private:
    void Pump(QTcpSocket* from, QTcpSocket* to, qint64& counter);
    void SideEnded(QTcpSocket* ended, QTcpSocket* other, qint64& counter);
    void Finish();

    QPointer<QTcpSocket> a_;
    QPointer<QTcpSocket> b_;
    qint64 aToB_ = 0;
    qint64 bToA_ = 0;
    bool ending_ = false;
    bool finished_ = false;
};
