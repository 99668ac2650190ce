/*
 * Runs the lab's proxy: LabProxy owns a LabListener whose accept callback makes one Session per
 * client, parented to the listener's holder so Close() ends them all. A Session buffers client
 * bytes in in_ and steps a stage machine through the SOCKS5 greeting, optional login and request,
 * or through a single HTTP CONNECT request, answering or refusing at each step. Once
 * ResolveLabDestination accepts the host, it dials out from the listener's address and reports
 * success only when connected. It then hands both sockets and any leftover bytes to a SocketRelay.
 * One timer bounds first the opening, then the connect.
 */
#include "labproxy.h"

#include "lablistener.h"
#include "proxyhandshake.h"
#include "socketrelay.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

// A client that has not finished its opening by then is dropped.
constexpr int kHandshakeTimeoutMs = 30000;
// Bounds the outgoing connect, and also how long End() waits for the client to close before
// deleting the session anyway.
constexpr int kConnectTimeoutMs = 10000;

} // namespace

// One client connection, from its first byte to the end of the relay.
class LabProxy::Session : public QObject {
public:
    Session(QTcpSocket* client, const LabProxy::Settings& settings, const QHostAddress& outgoing, bool verbose,
        QObject* parent)
        : QObject(parent)
        , client_(client)
        , settings_(settings)
        , outgoing_(outgoing)
        , verbose_(verbose)
    {
        // Reparenting ties the client socket to the session: deleting the session, or the holder
        // above it, deletes the socket too.
        client_->setParent(this);
        // HTTP CONNECT has no greeting, so it starts at the request; SOCKS5 keeps the default
        // Greeting stage.
        if (settings_.protocol == LabProxy::Protocol::Http)
            stage_ = Stage::HttpRequest;
        connect(client_, &QTcpSocket::readyRead, this, &Session::Read);
        connect(client_, &QTcpSocket::disconnected, this, &Session::ClientLeft);
        handshakeTimer_.setSingleShot(true);
        connect(&handshakeTimer_, &QTimer::timeout, this, [this] { End("opening took too long"); });
        handshakeTimer_.start(kHandshakeTimeoutMs);
        // Consumes any bytes that were already buffered before readyRead was connected.
        Read();
    }

private:
    enum class Stage { Greeting, Login, Request, HttpRequest, Connecting, Relaying, Ended };

    bool NeedsLogin() const { return !settings_.user.isEmpty(); }

    void Log(const QString& what)
    {
        if (verbose_)
            std::fprintf(stderr, "lab: %s: %s\n", qPrintable(settings_.name), qPrintable(what));
    }

    void Read()
    {
        // While connecting, client bytes stay unread in the socket, so nothing is parsed as
        // handshake once the destination is chosen.
        if (stage_ == Stage::Connecting || stage_ == Stage::Relaying || stage_ == Stage::Ended)
            return;
        in_ += client_->readAll();
        bool progressed = true;
        // One read can carry several messages, for example a greeting and a login together, so
        // steps repeat until one needs more bytes or the opening ends.
        while (progressed && stage_ != Stage::Connecting && stage_ != Stage::Ended)
            progressed = Step();
    }

    // One handshake step on the bytes in `in_`; false when more are needed.
    bool Step()
    {
        int used = 0;
        switch (stage_) {
        case Stage::Greeting: {
            QByteArray methods;
            // `used` receives the length of the parsed message; only that much is removed, so a
            // following message stays in in_.
            const HandshakeParse parse = socks5::ParseGreeting(in_, used, methods);
            if (parse != HandshakeParse::Done)
                return Failed(parse, "bad greeting");
            in_.remove(0, used);
            const quint8 method = socks5::ChooseMethod(methods, NeedsLogin());
            // SOCKS5 method-selection reply: the version byte and the chosen method. It is sent
            // even when no method fits, so the client sees the refusal.
            client_->write(QByteArray("\x05", 1) + char(method));
            if (method == socks5::kNoMethod) {
                End("no acceptable method offered");
                return false;
            }
            // Only the password method leads to Login; any other accepted method goes straight to
            // Request.
            stage_ = method == socks5::kPassword ? Stage::Login : Stage::Request;
            return true;
        }
        case Stage::Login: {
            QByteArray user, pass;
            const HandshakeParse parse = socks5::ParseLogin(in_, used, user, pass);
            if (parse != HandshakeParse::Done)
                return Failed(parse, "bad login message");
            in_.remove(0, used);
            // Exact, case-sensitive comparison of the UTF-8 bytes.
            const bool accepted = user == settings_.user.toUtf8() && pass == settings_.pass.toUtf8();
            client_->write(socks5::LoginReply(accepted));
            if (!accepted) {
                End("wrong user or password");
                return false;
            }
            stage_ = Stage::Request;
            return true;
        }
        case Stage::Request: {
            socks5::Request request;
            const HandshakeParse parse = socks5::ParseRequest(in_, used, request);
            if (parse != HandshakeParse::Done)
                return Failed(parse, "bad request");
            in_.remove(0, used);
            // The address type is checked before the command, so a request with both wrong gets
            // the address-type refusal.
            if (request.addressType != socks5::kAtypIpv4 && request.addressType != socks5::kAtypIpv6
                && request.addressType != socks5::kAtypDomain)
                return RefuseSocks(socks5::kAddressNotSupported, "unknown address type");
            if (request.command != socks5::kCmdConnect)
                return RefuseSocks(socks5::kCommandNotSupported, "command other than CONNECT");
            QHostAddress destination;
            if (!ResolveLabDestination(request.host, destination))
                return RefuseSocks(socks5::kNotAllowed, "refused destination " + request.host);
            // Returning false stops the step loop; from here the target socket's signals drive the
            // session.
            ConnectTo(destination, request.port, request.host);
            return false;
        }
        case Stage::HttpRequest: {
            httpconnect::Request request;
            const HandshakeParse parse = httpconnect::ParseRequest(in_, used, request);
            if (parse == HandshakeParse::Bad)
                return RefuseHttp(400, "Bad Request", "malformed request");
            if (parse == HandshakeParse::NeedMore)
                return false;
            in_.remove(0, used);
            // Login is checked before the method, so a client without credentials gets 407 even
            // for a method other than CONNECT.
            if (NeedsLogin()
                && !httpconnect::BasicAuthorizationMatches(request.authorization, settings_.user, settings_.pass))
                return RefuseHttp(407, "Proxy Authentication Required", "missing or wrong login",
                    "Proxy-Authenticate: Basic realm=\"tarnwick-lab\"\r\n");
            if (request.method != "CONNECT")
                return RefuseHttp(
                    405, "Method Not Allowed", "method " + QString::fromLatin1(request.method), "Allow: CONNECT\r\n");
            QHostAddress destination;
            if (!ResolveLabDestination(request.host, destination))
                return RefuseHttp(403, "Forbidden", "refused destination " + request.host);
            ConnectTo(destination, request.port, request.host);
            return false;
        }
        default:
            return false;
        }
    }

    // NeedMore only waits for more bytes; Bad alone ends the session. Both stop the step loop.
    bool Failed(HandshakeParse parse, const char* what)
    {
        if (parse == HandshakeParse::Bad)
            End(QString::fromLatin1(what));
        return false;
    }

    bool RefuseSocks(quint8 code, const QString& why)
    {
        client_->write(socks5::Reply(code));
        End(why);
        return false;
    }

    bool RefuseHttp(int status, const QByteArray& reason, const QString& why, const QByteArray& headers = QByteArray())
    {
        client_->write(httpconnect::Response(status, reason, headers));
        End(why);
        return false;
    }

    void ConnectTo(const QHostAddress& destination, quint16 port, const QString& asked)
    {
        // Set before anything else so Read and the step loop stop touching client bytes.
        stage_ = Stage::Connecting;
        handshakeTimer_.stop();
        target_ = new QTcpSocket(this);
        // Leave from the server's own address, as a real proxy would from its own.
        target_->bind(outgoing_, 0);
        connect(target_, &QTcpSocket::connected, this, &Session::Connected);
        connect(target_, &QTcpSocket::errorOccurred, this, &Session::ConnectFailed);
        // Drops the opening-timeout handler so the restarted timer reports a connect timeout
        // instead of an opening timeout.
        handshakeTimer_.disconnect();
        connect(
            &handshakeTimer_, &QTimer::timeout, this, [this] { ConnectFailed(QAbstractSocket::SocketTimeoutError); });
        handshakeTimer_.start(kConnectTimeoutMs);
        Log(QStringLiteral("connecting to %1:%2").arg(asked).arg(port));
        target_->connectToHost(destination, port);
    }

    void Connected()
    {
        // Ignores a late connected signal after a timeout or End().
        if (stage_ != Stage::Connecting)
            return;
        handshakeTimer_.stop();
        // Removes this session's handlers from both sockets so only the relay reacts to them;
        // ClientLeft can no longer end a relayed session.
        disconnect(target_, nullptr, this, nullptr);
        disconnect(client_, nullptr, this, nullptr);
        if (settings_.protocol == LabProxy::Protocol::Socks5)
            client_->write(socks5::Reply(socks5::kSucceeded, target_->localAddress(), target_->localPort()));
        else
            client_->write(httpconnect::Response(200, "Connection established"));
        stage_ = Stage::Relaying;
        // Bytes the client sent after its request belong to the destination.
        relay_ = new SocketRelay(client_, target_, in_, this);
        in_.clear();
        connect(relay_, &SocketRelay::finished, this, [this] {
            Log(QStringLiteral("session ended, %1 bytes up, %2 down")
                    .arg(relay_->bytesAtoB())
                    .arg(relay_->bytesBtoA()));
            stage_ = Stage::Ended;
            // client_, target_ and relay_ are children of the session and go with it.
            deleteLater();
        });
    }

    void ConnectFailed(QAbstractSocket::SocketError error)
    {
        if (stage_ != Stage::Connecting)
            return;
        if (settings_.protocol == LabProxy::Protocol::Socks5) {
            // A refused connection maps to connection refused, a timeout from this session's timer
            // maps to host unreachable, and any other error maps to general failure.
            const quint8 code = error == QAbstractSocket::ConnectionRefusedError ? socks5::kConnectionRefused
                : error == QAbstractSocket::SocketTimeoutError                   ? socks5::kHostUnreachable
                                                                                 : socks5::kGeneralFailure;
            client_->write(socks5::Reply(code));
        } else {
            client_->write(httpconnect::Response(502, "Bad Gateway"));
        }
        End(QStringLiteral("destination failed: %1").arg(target_ ? target_->errorString() : QString()));
    }

    void ClientLeft()
    {
        if (stage_ != Stage::Relaying)
            End(QStringLiteral("client left during the opening"));
    }

    void End(const QString& why)
    {
        // End can be reached from the timer, socket errors and disconnection, so only the first
        // call acts.
        if (stage_ == Stage::Ended)
            return;
        stage_ = Stage::Ended;
        handshakeTimer_.stop();
        Log(why);
        if (target_)
            target_->abort();
        client_->disconnectFromHost(); // delivers the refusal first
        // A socket that is already unconnected may never emit disconnected, so the session is
        // deleted now. Otherwise it waits for that signal, capped at kConnectTimeoutMs.
        if (client_->state() == QAbstractSocket::UnconnectedState) {
            deleteLater();
            return;
        }
        connect(client_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        QTimer::singleShot(kConnectTimeoutMs, this, &QObject::deleteLater);
    }

    QTcpSocket* client_;
    QTcpSocket* target_ = nullptr;
    SocketRelay* relay_ = nullptr;
    LabProxy::Settings settings_;
    QHostAddress outgoing_;
    bool verbose_;
    Stage stage_ = Stage::Greeting;
    QByteArray in_;
    QTimer handshakeTimer_;
};

LabProxy::LabProxy(const Settings& settings, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , listener_(new LabListener(
          [this](QTcpSocket* client, QObject* holder) {
              // Counts every accepted client and is never decremented; sessionsOpen gives the live
              // count.
              ++accepted_;
              // The address is read for each session, so it is the one the current Listen bound,
              // and outgoing connections bind to it.
              new Session(client, settings_, listener_->address(), verbose_, holder);
          },
          this))
{
}

bool LabProxy::ProtocolFromName(const QString& name, Protocol& protocol)
{
    if (name.compare(QLatin1String("socks5"), Qt::CaseInsensitive) == 0) {
        protocol = Protocol::Socks5;
        return true;
    }
    if (name.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        protocol = Protocol::Http;
        return true;
    }
    return false;
}

bool LabProxy::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    // The TLS configuration is passed only when settings_.tls is set; otherwise clients speak
    // plain TCP.
    return listener_->Listen(address, port, error, settings_.tls ? &settings_.tlsConfiguration : nullptr);
}

void LabProxy::Close()
{
    listener_->Close();
}

quint16 LabProxy::port() const
{
    return listener_->port();
}

QHostAddress LabProxy::address() const
{
    return listener_->address();
}

int LabProxy::sessionsOpen() const
{
    return listener_->open();
}
