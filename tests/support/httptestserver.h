// A small HTTP server for tests, listening on 127.0.0.1 on a port the
// system picks. Each test starts its own and lets it go out of scope.
//
//   HttpTestServer server;
//   QVERIFY(server.start());
//   server.route("/list.xml", HttpTestServer::Reply::body("<Array/>"));
//   server.route("/slow", HttpTestServer::Reply::body(big).trickled(100, 20));
//   server.route("/old", HttpTestServer::Reply::redirect("/new"));
//   const QString text = DownloadHttpFile(server.url("/list.xml"), nullptr).text;
//   QCOMPARE(server.requests().size(), 1);
//   QCOMPARE(server.requests().at(0).header("User-Agent"), QByteArray("ie"));
//
// Every connection carries one request and is then closed by the server
// ("Connection: close"). Routes match the path without its query; a path
// without a route is answered 404 "Not Found". The server runs on the
// calling thread's event loop, so the test has to keep that loop turning
// (a call that pumps events, QTRY_*, QSignalSpy::wait, waitForRequests).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>

class QTcpServer;

class HttpTestServer : public QObject {
    Q_OBJECT
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    // What the server received, in arrival order.
    struct Request {
        QByteArray method;
        QByteArray target; // as sent: path and query
        QByteArray path; // without the query
        HeaderList headers; // in the order sent
        QByteArray body;

        // The value of the first header of that name (any case), or a null array.
        QByteArray header(const QByteArray& name) const;
        int headerCount(const QByteArray& name) const;
    };

    // How to answer one request. Build one with a factory, then adjust it.
    struct Reply {
        enum class Kind {
            Normal, // status line, headers, Content-Length, body, close
            Endless, // status line, headers without a length, then body bytes until the client leaves
            NoAnswer, // reads the request and says nothing; the connection stays open
            HangUp, // closes the connection without a word
        };

        Kind kind = Kind::Normal;
        int status = 200;
        QByteArray content;
        HeaderList headers; // extra headers
        int delayMs = 0; // before the status line
        int trickleBytes = 0; // > 0: the body goes out this many bytes ...
        int trickleIntervalMs = 0; // ... every this many milliseconds

        // `content` with `status` (an error page is just another status).
        static Reply body(const QByteArray& content, int status = 200);
        // `status` with a Location header and an optional body.
        static Reply redirect(const QByteArray& location, int status = 302, const QByteArray& content = QByteArray());
        // A body that never ends (bounded only by a safety limit of 256 MiB).
        static Reply endless();
        static Reply noAnswer();
        static Reply hangUp();

        Reply& withHeader(const QByteArray& name, const QByteArray& value);
        Reply& delayedBy(int ms);
        Reply& trickled(int bytes, int everyMs);
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    // Listens on 127.0.0.1 on a free port; false when that fails.
    bool start();
    // Closes the listener and every open connection.
    void stop();
    quint16 port() const;
    // "http://127.0.0.1:<port><path>"
    QString url(const QString& path) const;

    void route(const QString& path, const Reply& reply);
    void route(const QString& path, Handler handler);

    QList<Request> requests() const { return requests_; }
    // Connections the server still holds (a client that gave up is gone).
    int openConnections() const;
    // Spins the event loop until `count` requests have arrived or the time is up.
    bool waitForRequests(int count, int timeoutMs = 5000);

    // An address on 127.0.0.1 where nothing listens (connections are refused).
    static QString refusingUrl(const QString& path = QStringLiteral("/"));

signals:
    void requestReceived();

private:
    class Connection;
    friend class Connection;

    Reply ReplyFor(const Request& request) const;
    void Record(const Request& request);

    QTcpServer* listener_ = nullptr;
    QList<QPointer<QObject>> connections_; // each a Connection; gone once its client left
    QMap<QByteArray, Handler> routes_;
    QList<Request> requests_;
};

Q_DECLARE_METATYPE(HttpTestServer::Reply)
