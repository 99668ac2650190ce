/*
 * A small HTTP/1.1 server that answers one request per connection and then closes it. The listener
 * hands each accepted socket to a new Connection. The Connection gathers bytes until the blank
 * line that ends the headers, parses only the request line, and passes method, path and peer to
 * the server's handler. It then writes the returned LabHttpResponse, either a fixed body or a
 * generated pattern streamed as the socket drains. An idle timer drops connections that stall.
 */
#include "labhttpserver.h"

#include "labdocuments.h"
#include "lablistener.h"

#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kMaxRequestBytes = 16 * 1024;
constexpr int kIdleTimeoutMs = 30000;
constexpr qint64 kHighWater = 512 * 1024;
// A whole number of pattern periods, so every chunk starts the pattern anew.
constexpr int kPatternChunk = 26 * 2048;

// Built once, on first use. Because the chunk length is a multiple of 26, offset 53248 of a body
// is PatternByte(0) again, so chunks can be sent back to back.
const QByteArray& PatternChunk()
{
    static const QByteArray chunk = [] {
        QByteArray bytes(kPatternChunk, '\0');
        for (int i = 0; i < kPatternChunk; ++i)
            bytes[i] = PatternByte(i);
        return bytes;
    }();
    return chunk;
}

} // namespace

// Leaves status and reason at the struct's defaults.
LabHttpResponse LabHttpResponse::Text(const QByteArray& body, const QByteArray& contentType)
{
    LabHttpResponse response;
    response.body = body;
    response.contentType = contentType;
    return response;
}

LabHttpResponse LabHttpResponse::Error(int status, const QByteArray& reason)
{
    LabHttpResponse response;
    response.status = status;
    response.reason = reason;
    response.contentType = "text/html";
    response.body = HtmlErrorPage(status, reason);
    return response;
}

class LabHttpServer::Connection : public QObject {
public:
    Connection(QTcpSocket* socket, LabHttpServer* server, QObject* parent)
        : QObject(parent)
        , socket_(socket)
        , server_(server)
    {
        // The Connection owns the socket, so deleting it on disconnect or idle timeout frees both.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::Read);
        connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::Fill);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        idle_.setSingleShot(true);
        connect(&idle_, &QTimer::timeout, this, [this] { socket_->abort(), deleteLater(); });
        idle_.start(kIdleTimeoutMs);
        // Handles bytes that may have arrived before the signals were connected.
        Read();
    }

private:
    void Read()
    {
        // Only one request is served per connection; anything sent after it is ignored.
        if (answered_)
            return;
        in_ += socket_->readAll();
        const int end = in_.indexOf("\r\n\r\n");
        if (end < 0) {
            // When the header end has not arrived, more than 16 KiB buffered is answered with 431
            // and no more is read.
            if (in_.size() > kMaxRequestBytes)
                Answer(LabHttpResponse::Error(431, "Request Header Fields Too Large"));
            return;
        }
        // Headers are never parsed. For example, "GET /list?x=1 HTTP/1.1" yields method GET and
        // path /list, while a path containing a space splits into four words and gets a 400.
        const QList<QByteArray> words = in_.left(in_.indexOf("\r\n")).split(' ');
        if (words.size() != 3 || !words.at(2).startsWith("HTTP/")) {
            Answer(LabHttpResponse::Error(400, "Bad Request"));
            return;
        }
        LabHttpRequest request;
        request.method = words.at(0);
        request.path = words.at(1).left(words.at(1).indexOf('?') < 0 ? words.at(1).size() : words.at(1).indexOf('?'));
        request.peer = socket_->peerAddress();
        ++server_->served_;
        const LabHttpResponse response = server_->handler_(request);
        if (server_->verbose_)
            std::fprintf(stderr, "lab: %s %s on port %u from %s: %d\n", request.method.constData(),
                request.path.constData(), unsigned(server_->port()), qPrintable(request.peer.toString()),
                response.status);
        Answer(response);
    }

    void Answer(const LabHttpResponse& response)
    {
        answered_ = true;
        idle_.stop();
        // hangUp drops the connection without sending any reply.
        if (response.hangUp) {
            socket_->abort();
            deleteLater();
            return;
        }
        // A non-negative patternBytes means Fill generates that many pattern bytes, and
        // Content-Length announces that count. Otherwise the body is sent whole.
        remaining_ = response.patternBytes >= 0 ? response.patternBytes : 0;
        const qint64 length = response.patternBytes >= 0 ? response.patternBytes : response.body.size();
        socket_->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason
            + "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: " + QByteArray::number(length)
            + "\r\nConnection: close\r\n\r\n");
        if (response.patternBytes < 0)
            socket_->write(response.body);
        Fill();
    }

    void Fill()
    {
        if (!answered_ || finishing_)
            return;
        // Keeps at most about 512 KiB queued. Fill runs again on each bytesWritten, so large
        // pattern bodies stream out without being held in memory.
        while (remaining_ > 0 && socket_->bytesToWrite() < kHighWater) {
            const qint64 size = qMin<qint64>(remaining_, kPatternChunk);
            socket_->write(PatternChunk().constData(), size);
            remaining_ -= size;
        }
        if (remaining_ == 0) {
            // finishing_ keeps later bytesWritten calls from closing the socket again. If the
            // socket is already unconnected, deleteLater here ends the connection.
            finishing_ = true;
            socket_->disconnectFromHost(); // after the last byte is written
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
        }
    }

    QTcpSocket* socket_;
    LabHttpServer* server_;
    QByteArray in_;
    QTimer idle_;
    qint64 remaining_ = 0;
    bool answered_ = false;
    bool finishing_ = false;
};

// Each accepted socket becomes a Connection, parented to the holder object the listener passes in.
LabHttpServer::LabHttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , handler_(std::move(handler))
    , listener_(
          new LabListener([this](QTcpSocket* socket, QObject* holder) { new Connection(socket, this, holder); }, this))
{
}

bool LabHttpServer::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    return listener_->Listen(address, port, error);
}

void LabHttpServer::Close()
{
    listener_->Close();
}

quint16 LabHttpServer::port() const
{
    return listener_->port();
}

QString LabHttpServer::base() const
{
    // A port of 0 means the server is not listening, and it gets an empty base.
    if (port() == 0)
        return QString();
    return QStringLiteral("http://%1:%2").arg(listener_->address().toString()).arg(port());
}
