// A small HTTP/1.1 server on loopback for the lab's web endpoints: one
// request per connection, answered by a handler and then closed. Large
// pattern bodies are streamed as the client takes them.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>

class LabListener;

struct LabHttpRequest {
    QByteArray method;
    QByteArray path; // without the query
    QHostAddress peer;
};

struct LabHttpResponse {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    qint64 patternBytes = -1; // >= 0: the body is this many PatternByte()s instead
    bool hangUp = false; // close without a word

    static LabHttpResponse Text(const QByteArray& body, const QByteArray& contentType = "text/plain; charset=utf-8");
    static LabHttpResponse Error(int status, const QByteArray& reason); // with an HTML page
};

class LabHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<LabHttpResponse(const LabHttpRequest&)>;

    explicit LabHttpServer(Handler handler, QObject* parent = nullptr);

    // Listens on `address`:`port` (0: any free port).
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    void Close();
    quint16 port() const;
    // "http://<address>:<port>"
    QString base() const;
    int requestsServed() const { return served_; }
    // Logs every request on stderr.
    void SetVerbose(bool verbose) { verbose_ = verbose; }

private:
    class Connection;

    Handler handler_;
    LabListener* listener_;
    int served_ = 0;
    bool verbose_ = false;
};
