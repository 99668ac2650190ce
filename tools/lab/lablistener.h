// A TCP listener of the lab and the connections it accepted: closing it
// ends them all.
#pragma once

#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;

class LabListener : public QObject {
    Q_OBJECT
public:
    // `accept` gets each new connection and the object to parent whatever
    // serves it to, so that Close() ends it.
    using Accept = std::function<void(QTcpSocket* socket, QObject* holder)>;

    explicit LabListener(Accept accept, QObject* parent = nullptr);

    // Listens on `address`:`port` (0: any free port).
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    void Close();
    quint16 port() const;
    QHostAddress address() const;
    // Connections being served now.
    int open() const;

private:
    Accept accept_;
    QTcpServer* server_ = nullptr;
    QObject* holder_ = nullptr;
};
