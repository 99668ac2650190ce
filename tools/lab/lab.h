// The whole lab: a local operator for Tarnwick on loopback. Two server list
// sources (the first answers an HTML error page, the second a good list),
// the rules list, the update query, a web page to fetch through the
// proxies, and for every listed server a probe responder and a proxy on
// the server's own 127.0.0.x address.
#pragma once

#include "labcatalog.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <QVector>

#include <functional>

class LabHttpServer;
struct LabHttpRequest;
struct LabHttpResponse;
class LabProxy;
class ProbeResponder;
class QTemporaryFile;

struct LabOptions {
    // The first list source listens on basePort, the second on basePort+1,
    // the web page on basePort+2, the https proxy on basePort+3, server i on
    // basePort+10+i. 0: every listener takes a free port (for tests).
    quint16 basePort = 18400;
    int servers = 12;
    bool listOnly = false; // the web endpoints only: no responders, proxies or web page
    // The one name the https proxy's certificate carries; empty: 127.0.0.1
    // and localhost, the names it is reached by.
    QString httpsName;
    QString version = QStringLiteral("1.2.3.4"); // what the update query publishes
    QByteArray rulesList; // empty: DefaultRulesList()
    int latencyMs = -1; // >= 0: every server answers probes after this long
    int lossPercent = -1; // >= 0: every server loses this share of probes
    int jitterPercent = 20;
    quint32 seed = 0; // 0: a different run every time
    bool verbose = false;
};

class Lab : public QObject {
    Q_OBJECT
public:
    explicit Lab(QObject* parent = nullptr);
    ~Lab() override;

    // Starts everything; on failure stops what it started and says why.
    bool Start(const LabOptions& options, QString* error);
    void Stop();

    // The servers as listed, with their ports.
    const QVector<LabServer>& servers() const { return servers_; }
    QString firstListBase() const;
    QString secondListBase() const;
    QString updateUrl() const;
    QString webBase() const; // empty in list-only mode
    // The https proxy (HTTP CONNECT inside TLS, no login) on 127.0.0.1, and
    // the file with the certificate of the authority that signed it; null
    // and empty in list-only mode.
    LabProxy* httpsProxy() const { return httpsProxy_; }
    QString authorityFile() const;
    // Probe and proxy of server `index`, null in list-only mode.
    ProbeResponder* responder(int index) const;
    LabProxy* proxy(int index) const;

    // Stops server `index`'s proxy (closing its connections) and probe
    // responder, or starts them again on the same address and ports, as a
    // server that dies and comes back. False, with the reason, for a wrong
    // index, in list-only mode, or when a port cannot be had again.
    bool StopServer(int index, QString* error);
    bool RestartServer(int index, QString* error);
    bool IsServerRunning(int index) const;
    // One control line, "stop N" or "start N" with N counting from 1 as in
    // LAB_SERVER_<N>_ADDRESS; the answer is "ok stop N" or "error: ...".
    QString Command(const QString& line);

    // The variables that point the client at the lab, in order.
    QList<QPair<QString, QString>> ClientEnvironment() const;
    // Those, plus what scripts and tests need to find the lab's parts.
    QList<QPair<QString, QString>> Environment() const;
    // The curl line that fetches the lab page through the client's service.
    QString CurlThroughService() const;
    // A curl line straight through lab server `index`.
    QString CurlThroughServer(int index) const;
    // What the lab prints at start: endpoints, servers, variables, curl.
    QString Summary() const;

private:
    struct Node {
        ProbeResponder* responder = nullptr;
        LabProxy* proxy = nullptr;
        bool stopped = false;
    };

    bool StartServer(int index, QString* error);
    bool StartHttpsProxy(const QHostAddress& address, quint16 port, QString* error);
    // A web server of the lab's own, made into `server`, listening on `port`.
    bool StartWebServer(LabHttpServer*& server, std::function<LabHttpResponse(const LabHttpRequest&)> handler,
        const QHostAddress& address, quint16 port, QString* error);
    bool HasNode(int index, QString* error) const;
    QString ServerNameAt(const QHostAddress& address) const;

    LabOptions options_;
    QVector<LabServer> servers_;
    QVector<Node> nodes_;
    LabHttpServer* firstList_ = nullptr;
    LabHttpServer* secondList_ = nullptr;
    LabHttpServer* web_ = nullptr;
    LabProxy* httpsProxy_ = nullptr;
    QTemporaryFile* authority_ = nullptr;
    QRandomGenerator random_;
    QByteArray listDocument_;
};

// The service port the client starts tarnwicksvr with.
constexpr quint16 kServicePort = 9111;

// KEY=VALUE lines; a value with anything but plain characters is put in
// single quotes the way a POSIX shell reads it back.
QString EnvFileText(const QList<QPair<QString, QString>>& variables);
// Reads EnvFileText's output back.
QList<QPair<QString, QString>> ParseEnvFileText(const QString& text);
