/*
 * Owns one listening server at a time and passes each accepted socket, along with a holder object,
 * to the accept callback. The holder is the parent for whatever serves a connection, so Close()
 * deleting it ends every session, and its child count is the number open. TlsServer starts the
 * server handshake before queuing a socket, so callers read and write plain bytes.
 */
#include "lablistener.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Hands out TLS sockets, their server handshake started.
class TlsServer : public QTcpServer {
public:
    TlsServer(const QSslConfiguration& configuration, QObject* parent)
        : QTcpServer(parent)
        , configuration_(configuration)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(configuration_);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslConfiguration configuration_;
};

} // namespace

LabListener::LabListener(Accept accept, QObject* parent)
    : QObject(parent)
    , accept_(std::move(accept))
{
}

bool LabListener::Listen(const QHostAddress& address, quint16 port, QString* error, const QSslConfiguration* tls)
{
    Close();
    // Close() runs first, so a repeated Listen ends the old sessions and replaces the old server
    // rather than leaking it.
    server_ = tls ? new TlsServer(*tls, this) : new QTcpServer(this);
    if (!server_->listen(address, port)) {
        if (error)
            *error = QStringLiteral("TCP %1:%2: %3").arg(address.toString()).arg(port).arg(server_->errorString());
        Close();
        return false;
    }
    holder_ = new QObject(this);
    // One newConnection signal can stand for several queued sockets, so the loop drains them all.
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection())
            accept_(socket, holder_);
    });
    return true;
}

void LabListener::Close()
{
    delete server_;
    server_ = nullptr;
    delete holder_;
    holder_ = nullptr;
}

quint16 LabListener::port() const
{
    return server_ ? server_->serverPort() : 0;
}

QHostAddress LabListener::address() const
{
    return server_ ? server_->serverAddress() : QHostAddress();
}

int LabListener::open() const
{
    return holder_ ? holder_->children().size() : 0;
}
