// The proxy of one lab server: SOCKS5 or HTTP CONNECT on the server's
// address and port, with a login when the server has one, relaying to
// loopback destinations only. Outgoing connections leave from the server's
// own address, so the destination sees which server carried them.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class LabListener;

class LabProxy : public QObject {
    Q_OBJECT
public:
    enum class Protocol { Socks5, Http };
    struct Settings {
        Protocol protocol = Protocol::Socks5;
        QString user; // empty: no login
        QString pass;
        QString name; // for the log
        bool tls = false; // clients speak through TLS (an https proxy)
        QSslConfiguration tlsConfiguration; // its key and certificate
    };

    explicit LabProxy(const Settings& settings, QObject* parent = nullptr);

    // Listens on `address`:`port` (0: any free port).
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    // Stops listening and ends every session.
    void Close();
    quint16 port() const;
    QHostAddress address() const;

    // Sessions accepted since the start.
    quint32 sessionsAccepted() const { return accepted_; }
    int sessionsOpen() const;
    void SetVerbose(bool verbose) { verbose_ = verbose; }

    // "socks5" or "http" (any case) to a protocol; false for anything else.
    static bool ProtocolFromName(const QString& name, Protocol& protocol);

private:
    class Session;

    Settings settings_;
    LabListener* listener_;
    quint32 accepted_ = 0;
    bool verbose_ = false;
};
