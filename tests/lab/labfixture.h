// Fixtures of the lab tests: the lab running on a thread of its own, so
// that a test can talk to it with plain blocking sockets like any outside
// client, and the client side of the proxy openings.
#pragma once

#include "lab.h"
#include "labtls.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>

#include <cstring>
#include <functional>

constexpr int kWaitMs = 5000;

class LabOnThread {
public:
    LabOnThread()
    {
        context_.moveToThread(&thread_);
        thread_.start();
    }
    ~LabOnThread()
    {
        Run([this] {
            delete lab_;
            ReleaseLabTlsThreadState();
        });
        thread_.quit();
        thread_.wait();
    }
    LabOnThread(const LabOnThread&) = delete;
    LabOnThread& operator=(const LabOnThread&) = delete;

    // Free ports, no jitter, a fixed seed unless `options` says otherwise.
    bool Start(LabOptions options, QString* error = nullptr)
    {
        bool started = false;
        Run([&] {
            lab_ = new Lab;
            started = lab_->Start(options, error);
        });
        return started;
    }

    // Starts with TestOptions(), where the tests of one protocol take server
    // `open` to speak `protocol` without a login and server `login` with
    // one; false when it does not start or the catalog says otherwise.
    bool StartWithServers(const QString& protocol, int open, int login)
    {
        if (!Start(TestOptions()))
            return false;
        const LabServer openServer = Server(open);
        const LabServer loginServer = Server(login);
        if (openServer.protocol != protocol || !openServer.user.isEmpty() || loginServer.protocol != protocol
            || loginServer.user.isEmpty()) {
            qWarning("servers %d and %d are not %s without and with a login", open, login, qPrintable(protocol));
            return false;
        }
        return true;
    }

    static LabOptions TestOptions()
    {
        LabOptions options;
        options.basePort = 0;
        options.jitterPercent = 0;
        options.seed = 7;
        return options;
    }

    // Runs `work` on the lab's thread and waits for it.
    void Run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
    }

    // Read only through Run() while the lab runs.
    Lab* lab() const { return lab_; }
    LabServer Server(int index)
    {
        LabServer server;
        Run([&] { server = lab_->servers().at(index); });
        return server;
    }

private:
    QObject context_; // lives on the lab's thread: Run() goes through it
    QThread thread_;
    Lab* lab_ = nullptr;
};

// Reads exactly `size` bytes, or fewer when the peer closes or time is up.
inline QByteArray ReadExactly(QTcpSocket& socket, qint64 size, int timeoutMs = kWaitMs)
{
    QByteArray out;
    while (out.size() < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
            break;
        out += socket.read(size - out.size());
    }
    return out;
}

// Everything until the peer closes (or time is up).
inline QByteArray ReadToEnd(QTcpSocket& socket, int timeoutMs = kWaitMs)
{
    QByteArray out = socket.readAll();
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(timeoutMs))
        out += socket.readAll();
    return out + socket.readAll();
}

// The headers and body of an HTTP response; body empty when malformed.
inline QByteArray ResponseBody(const QByteArray& response)
{
    const int end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

inline bool ConnectTo(QTcpSocket& socket, const QHostAddress& address, quint16 port)
{
    socket.connectToHost(address, port);
    return socket.waitForConnected(kWaitMs);
}

// The SOCKS5 opening with `methods` offered; the method byte the server
// chose, or -1 when it sent no valid answer.
inline int Socks5Greet(QTcpSocket& socket, const QByteArray& methods)
{
    socket.write(QByteArray("\x05", 1) + char(methods.size()) + methods);
    const QByteArray answer = ReadExactly(socket, 2);
    return answer.size() == 2 && answer.at(0) == 5 ? quint8(answer.at(1)) : -1;
}

// RFC 1929 login; the status byte, or -1.
inline int Socks5Login(QTcpSocket& socket, const QByteArray& user, const QByteArray& pass)
{
    socket.write(QByteArray("\x01", 1) + char(user.size()) + user + char(pass.size()) + pass);
    const QByteArray answer = ReadExactly(socket, 2);
    return answer.size() == 2 && answer.at(0) == 1 ? quint8(answer.at(1)) : -1;
}

// A request for a name (address type 3); the reply code, or -1.
inline int Socks5Request(QTcpSocket& socket, quint8 command, const QByteArray& host, quint16 port)
{
    QByteArray request("\x05", 1);
    request += char(command);
    request += '\0';
    request += '\x03';
    request += char(host.size());
    request += host;
    request += char(port >> 8);
    request += char(port & 0xff);
    socket.write(request);
    const QByteArray reply = ReadExactly(socket, 10);
    return reply.size() == 10 && reply.at(0) == 5 ? quint8(reply.at(1)) : -1;
}

// A request with a raw address of type 1 (4 bytes) or 4 (16 bytes).
inline int Socks5RequestAddress(QTcpSocket& socket, const QHostAddress& address, quint16 port)
{
    QByteArray request("\x05\x01\x00", 3);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        request += '\x01';
        char bytes[4];
        qToBigEndian(address.toIPv4Address(), bytes);
        request += QByteArray(bytes, 4);
    } else {
        request += '\x04';
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        request += QByteArray(reinterpret_cast<const char*>(bytes.c), 16);
    }
    request += char(port >> 8);
    request += char(port & 0xff);
    socket.write(request);
    const QByteArray reply = ReadExactly(socket, 10);
    return reply.size() == 10 && reply.at(0) == 5 ? quint8(reply.at(1)) : -1;
}

// An HTTP CONNECT to `authority` ("host:port"), with a Proxy-Authorization
// header carrying `authorization` where that is not empty.
inline QByteArray ConnectRequest(const QByteArray& authority, const QByteArray& authorization = QByteArray())
{
    QByteArray out = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!authorization.isEmpty())
        out += "Proxy-Authorization: " + authorization + "\r\n";
    return out + "\r\n";
}

// A GET over an open tunnel; the whole response.
inline QByteArray GetOverTunnel(QTcpSocket& socket, const QByteArray& path)
{
    socket.write("GET " + path + " HTTP/1.1\r\nHost: lab\r\nConnection: close\r\n\r\n");
    return ReadToEnd(socket);
}

// The port of an address like "http://127.0.0.1:18401/path".
inline quint16 PortOf(const QString& url)
{
    return quint16(QUrl(url).port(0));
}

// Builds a probe for `ipv4`:`port` and lets `change` spoil the plain
// bytes before scrambling.
inline QByteArray MakeProbe(quint32 ipv4, quint16 port, const std::function<void(QByteArray&)>& change = {})
{
    QByteArray plain(32, '\0');
    std::memcpy(plain.data(), "brlv2", 5);
    plain[6] = 5;
    for (int i = 0; i < 4; ++i)
        plain[8 + i] = char(ipv4 >> (24 - 8 * i));
    plain[28] = char(port & 0xff);
    plain[29] = char(port >> 8);
    if (change)
        change(plain);
    for (char& byte : plain)
        byte = char(byte ^ 0xAA);
    return plain;
}

// The probe a client sends to `server`, sent there.
inline void SendProbe(QUdpSocket& client, const LabServer& server)
{
    client.writeDatagram(MakeProbe(server.address.toIPv4Address(), server.port), server.address, server.port);
}
