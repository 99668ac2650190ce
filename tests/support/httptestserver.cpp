/*
 * Serves HTTP on localhost for tests. A Connection wraps each accepted socket and buffers bytes
 * until the request head and its Content-Length body are complete. It then parses the request, has
 * the server record it, and asks the route table for a Reply. The Reply's kind decides what goes
 * out: a response written whole or trickled on a timer, an endless stream refilled as the socket
 * drains, silence, or an immediate close. The server owns the listener, guarded pointers to live
 * connections, the routes keyed by path bytes, and the recorded requests. start() has to run
 * before port() or url() give a real port.
 */
#include "httptestserver.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Endless bodies go out in 64 KiB chunks, and FeedEndless only queues more while fewer than this
// many bytes wait in the socket.
constexpr qint64 kEndlessChunk = 64 * 1024;
// Ceiling for an endless body: 256 MiB / 64 KiB = 4096 chunks, after which the server disconnects.
constexpr qint64 kEndlessLimit = 256 * 1024 * 1024;
// A client that sends more than this without the blank line that ends the head is aborted instead
// of being buffered further.
constexpr int kMaxRequestHead = 64 * 1024;

// Codes not listed here get the generic phrase "Status"; the number on the status line is still
// the real one.
QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Splitting on '\n' and trimming each line accepts both CRLF and bare LF heads. The HTTP version
// is not checked. Header lines with no colon, or one at position 0, are dropped, and duplicates
// are kept in order for headerCount. Example: "GET /a?x=1 HTTP/1.1" gives target "/a?x=1" and path
// "/a".
bool ParseHead(const QByteArray& head, HttpTestServer::Request* request)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 2)
        return false;
    request->method = requestLine.at(0);
    request->target = requestLine.at(1);
    const int query = request->target.indexOf('?');
    request->path = query < 0 ? request->target : request->target.left(query);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request->headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    return true;
}

} // namespace

// One client connection: reads one request, answers it as its Reply says,
// and deletes itself when the client goes away.
class HttpTestServer::Connection : public QObject {
public:
    // Parented to the server so stop() or the server's destruction deletes it, and the socket
    // becomes its child. The closing ReadRequest call handles bytes that arrived before readyRead
    // was connected.
    Connection(HttpTestServer* server, QTcpSocket* socket)
        : QObject(server)
        , server_(server)
        , socket_(socket)
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { ReadRequest(); });
        // deleteLater removes the Connection once the client leaves, so the server's QPointer
        // reads null from then on.
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        ReadRequest();
    }

    bool IsOpen() const { return socket_->state() == QAbstractSocket::ConnectedState; }

private:
    // Runs on every readyRead and returns early on partial data, so the next call retries with the
    // bytes accumulated in buffer_.
    void ReadRequest()
    {
        if (answered_)
            return;
        buffer_ += socket_->readAll();
        const int headEnd = buffer_.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer_.size() > kMaxRequestHead)
                socket_->abort();
            return;
        }
        Request request;
        if (!ParseHead(buffer_.left(headEnd), &request)) {
            socket_->abort();
            return;
        }
        // A missing or non-numeric Content-Length reads as 0, so a request without a body is
        // complete when its head is. Example: the head ends at index 40, the body starts at 44,
        // and with Content-Length 6 the buffer needs at least 50 bytes.
        const qint64 length = request.header("Content-Length").toLongLong();
        if (buffer_.size() - (headEnd + 4) < length)
            return; // the body is still on its way
        request.body = buffer_.mid(headEnd + 4, int(length));
        // From here on ReadRequest ignores further bytes, so each connection records and answers
        // one request.
        answered_ = true;
        // Recorded before the handler runs, so the request is in requests() whatever the handler
        // returns.
        server_->Record(request);
        reply_ = server_->ReplyFor(request);
        // The delay comes before any byte is written, including the status line. The single-shot
        // is tied to this Connection and does not fire once it is deleted.
        if (reply_.delayMs > 0)
            QTimer::singleShot(reply_.delayMs, this, [this] { Answer(); });
        else
            Answer();
    }

    void Answer()
    {
        switch (reply_.kind) {
        // The socket stays open and nothing is written; the client has to time out or close it.
        case Reply::Kind::NoAnswer:
            return;
        case Reply::Kind::HangUp:
            socket_->disconnectFromHost();
            return;
        // The head goes out without a Content-Length, and every bytesWritten refills the buffer,
        // so the body ends only at the limit or when the client leaves.
        case Reply::Kind::Endless:
            SendHead(false);
            connect(socket_, &QTcpSocket::bytesWritten, this, [this] { FeedEndless(); });
            FeedEndless();
            return;
        case Reply::Kind::Normal:
            SendHead(true);
            // Trickling needs both values above zero. Otherwise the whole body is written and
            // disconnectFromHost closes the socket once the pending bytes are flushed.
            if (reply_.trickleBytes > 0 && reply_.trickleIntervalMs > 0) {
                auto* timer = new QTimer(this);
                connect(timer, &QTimer::timeout, this, [this] { SendPiece(); });
                timer->start(reply_.trickleIntervalMs);
            } else {
                socket_->write(reply_.content);
                socket_->disconnectFromHost();
            }
            return;
        }
    }

    // Normal replies get a Content-Length from the content size unless a custom header already
    // supplies one, compared case-insensitively. Endless passes false. "Connection: close" is
    // always sent, so a client cannot reuse the socket.
    void SendHead(bool withLength)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply_.status) + ' ' + ReasonPhrase(reply_.status) + "\r\n";
        bool hasLength = false;
        for (const auto& header : reply_.headers) {
            head += header.first + ": " + header.second + "\r\n";
            hasLength = hasLength || header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        if (withLength && !hasLength)
            head += "Content-Length: " + QByteArray::number(reply_.content.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket_->write(head);
    }

    // Each tick sends the next slice, and mid clamps the last one. Example: a 140-byte body at 7
    // bytes per tick takes 20 ticks, and the 20th brings sent_ to 140 and disconnects.
    void SendPiece()
    {
        socket_->write(reply_.content.mid(sent_, reply_.trickleBytes));
        sent_ += reply_.trickleBytes;
        if (sent_ >= reply_.content.size())
            socket_->disconnectFromHost();
    }

    // Keeps at most about one chunk queued. It stops when the socket leaves the connected state.
    // sent_ counts bytes handed to the socket, not bytes the client received.
    void FeedEndless()
    {
        while (socket_->state() == QAbstractSocket::ConnectedState && socket_->bytesToWrite() < kEndlessChunk) {
            if (sent_ >= kEndlessLimit) {
                socket_->disconnectFromHost();
                return;
            }
            socket_->write(QByteArray(kEndlessChunk, 'x'));
            sent_ += kEndlessChunk;
        }
    }

    HttpTestServer* server_;
    QTcpSocket* socket_;
    QByteArray buffer_;
    bool answered_ = false;
    Reply reply_;
    // Shared by trickling, where it is an offset into content, and endless mode, where it is a
    // running byte total.
    qint64 sent_ = 0;
};

// Linear search returning the first case-insensitive match. An absent header gives a null array,
// which tests can tell from a present but empty value.
QByteArray HttpTestServer::Request::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

int HttpTestServer::Request::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& header : headers)
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

HttpTestServer::Reply HttpTestServer::Reply::body(const QByteArray& content, int status)
{
    Reply reply;
    reply.status = status;
    reply.content = content;
    return reply;
}

// The Location header is added after construction, so further withHeader calls append after it.
HttpTestServer::Reply HttpTestServer::Reply::redirect(const QByteArray& location, int status, const QByteArray& content)
{
    return body(content, status).withHeader("Location", location);
}

HttpTestServer::Reply HttpTestServer::Reply::endless()
{
    Reply reply;
    reply.kind = Kind::Endless;
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::noAnswer()
{
    Reply reply;
    reply.kind = Kind::NoAnswer;
    return reply;
}

HttpTestServer::Reply HttpTestServer::Reply::hangUp()
{
    Reply reply;
    reply.kind = Kind::HangUp;
    return reply;
}

// Appends even when the name is already present, so both headers are sent. It returns *this so
// calls chain.
HttpTestServer::Reply& HttpTestServer::Reply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({ name, value });
    return *this;
}

HttpTestServer::Reply& HttpTestServer::Reply::delayedBy(int ms)
{
    delayMs = ms;
    return *this;
}

HttpTestServer::Reply& HttpTestServer::Reply::trickled(int bytes, int everyMs)
{
    trickleBytes = bytes;
    trickleIntervalMs = everyMs;
    return *this;
}

HttpTestServer::HttpTestServer(QObject* parent)
    : QObject(parent)
{
}

HttpTestServer::~HttpTestServer()
{
    stop();
}

// Calling stop() first means a second start drops the old listener and its connections but keeps
// the routes and recorded requests. Port 0 lets the system pick. The loop drains every pending
// socket per signal.
bool HttpTestServer::start()
{
    stop();
    listener_ = new QTcpServer(this);
    connect(listener_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = listener_->nextPendingConnection())
            connections_.append(new Connection(this, socket));
    });
    return listener_->listen(QHostAddress::LocalHost, 0);
}

// Deleting the listener stops listening. Connections already gone are null pointers, and deleting
// null does nothing.
void HttpTestServer::stop()
{
    delete listener_;
    listener_ = nullptr;
    for (const QPointer<QObject>& connection : qAsConst(connections_))
        delete connection.data();
    connections_.clear();
}

// Gives 0 before start() or after stop().
quint16 HttpTestServer::port() const
{
    return listener_ ? listener_->serverPort() : 0;
}

// Null entries are connections whose client left and that have since deleted themselves; those
// still held count only while their socket is connected.
int HttpTestServer::openConnections() const
{
    int open = 0;
    for (const QPointer<QObject>& connection : connections_) {
        if (connection && static_cast<const Connection*>(connection.data())->IsOpen())
            ++open;
    }
    return open;
}

QString HttpTestServer::url(const QString& path) const
{
    // The path is appended as given, so it needs its leading '/'.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

// Every request on this path gets a copy of the same reply. Routing the same path again replaces
// the earlier route.
void HttpTestServer::route(const QString& path, const Reply& reply)
{
    route(path, [reply](const Request&) { return reply; });
}

void HttpTestServer::route(const QString& path, Handler handler)
{
    // The key is compared byte for byte with the request path, which excludes the query and is not
    // percent-decoded.
    routes_.insert(path.toUtf8(), std::move(handler));
}

// Runs 10 ms nested event loops so connections on this thread can read and record. It returns
// whether the count was reached before the deadline.
bool HttpTestServer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (requests_.size() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return requests_.size() >= count;
}

QString HttpTestServer::refusingUrl(const QString& path)
{
    // Take a free port and let it go again: nothing else of ours listens there.
    QTcpServer probe;
    // An empty string means no port could be bound at all.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QString();
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

// Any path without a route gets a 404 whose body is "Not Found".
HttpTestServer::Reply HttpTestServer::ReplyFor(const Request& request) const
{
    const auto route = routes_.constFind(request.path);
    if (route == routes_.constEnd())
        return Reply::body("Not Found", 404);
    return route.value()(request);
}

void HttpTestServer::Record(const Request& request)
{
    // Appended before the signal, so a slot already sees the new request in requests().
    requests_.append(request);
    emit requestReceived();
}
