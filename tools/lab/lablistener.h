// A TCP listener of the lab and the connections it accepted: closing it
// ends them all. With a TLS configuration, every connection is a server-side
// TLS socket that reads and writes in clear once its handshake is done.
#pragma once

#include <QHostAddress>
#include <QObject>

#include <functional>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

class LabListener : public QObject {
    Q_OBJECT
public:
    // `accept` gets each new connection and the object to parent whatever
    // serves it to, so that Close() ends it.
    using Accept = std::function<void(QTcpSocket* socket, QObject* holder)>;

    explicit LabListener(Accept accept, QObject* parent = nullptr);

    // Listens on `address`:`port` (0: any free port), over TLS when `tls`.
    bool Listen(const QHostAddress& address, quint16 port, QString* error, const QSslConfiguration* tls = nullptr);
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
