#include "lab.h"

#include "labdocuments.h"
#include "labhttpserver.h"
#include "labproxy.h"
#include "labtls.h"
#include "proberesponder.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace {

// With a base port set, offsets 0 to 3 go to the first list, second list, web page and https
// proxy, and server i takes base + 10 + i; base 9000 puts server 2 on 9012.
constexpr int kFirstServerOffset = 10;
// A free TCP port on an address may be taken for UDP there; try again.
constexpr int kBindAttempts = 20;

// Request paths the two list hosts answer; Environment and Summary append them to the hosts' base
// addresses.
const QByteArray kFirstListPath = "/folder2/proxys2.xml";
const QByteArray kSecondListPath = "/user/servers7.php";
const QByteArray kRulesPath = "/user/rules.php";
const QByteArray kUpdatePath = "/user/version.php";

// With basePort 0, index 0 lists 20000 and index 5 lists 20005. StartServer overwrites these with
// the ports actually bound whenever servers run.
quint16 ListedPort(const LabOptions& options, int index)
{
    if (options.basePort != 0)
        return quint16(options.basePort + kFirstServerOffset + index);
    // Free ports are picked when the servers start; a list-only lab has
    // none, so its list names ports that are merely plausible.
    return quint16(20000 + index % 40000);
}

// Values made only of the listed characters pass unchanged, the empty string included. Anything
// else is wrapped in single quotes, and each quote inside becomes '\'' (close, escaped quote,
// reopen), so it's reads 'it'\''s'.
QString Quoted(const QString& value)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]*$"));
    if (plain.match(value).hasMatch())
        return value;
    QString out = QStringLiteral("'");
    for (const QChar c : value)
        out += c == QLatin1Char('\'') ? QStringLiteral("'\\''") : QString(c);
    return out + QLatin1Char('\'');
}

} // namespace

Lab::Lab(QObject* parent)
    : QObject(parent)
{
}

// Deletes everything Start made and removes the temporary certificate file.
Lab::~Lab()
{
    Stop();
}

bool Lab::Start(const LabOptions& options, QString* error)
{
    // Stop first, so a second Start replaces the running lab instead of adding to it.
    Stop();
    options_ = options;
    // A nonzero seed gives the responders the same random sequence on every run; 0 takes a fresh
    // one.
    random_.seed(options.seed != 0 ? options.seed : QRandomGenerator::global()->generate());

    // Checked before anything listens, so a bad option leaves nothing running.
    if (options.servers < 0 || options.servers > kMaxLabServers) {
        if (error)
            *error = QStringLiteral("--servers must be between 0 and %1").arg(kMaxLabServers);
        return false;
    }
    // For example, base 65500 with 30 servers gives 65500 + 10 + 30 = 65540 and is refused.
    if (options.basePort != 0 && int(options.basePort) + kFirstServerOffset + options.servers > 65535) {
        if (error)
            *error = QStringLiteral("%1 servers do not fit above port %2; take a lower --base-port")
                         .arg(options.servers)
                         .arg(options.basePort);
        return false;
    }

    servers_ = MakeLabCatalog(options.servers);
    for (int i = 0; i < servers_.size(); ++i) {
        LabServer& server = servers_[i];
        server.port = ListedPort(options, i);
        // A negative latency or loss keeps each catalog server's own value; loss is capped at 100.
        if (options.latencyMs >= 0)
            server.latencyMs = options.latencyMs;
        if (options.lossPercent >= 0)
            server.lossPercent = qMin(options.lossPercent, 100);
    }

    const QHostAddress local(QHostAddress::LocalHost);
    // Port 0 when no base port is set, so each listener gets a free port.
    auto portAt = [&](int offset) { return options.basePort == 0 ? quint16(0) : quint16(options.basePort + offset); };
    const QByteArray rules = options.rulesList.isEmpty() ? DefaultRulesList() : options.rulesList;

    // The first source: its list is broken, as a misconfigured web server
    // would break it; it mirrors the rules list.
    const bool firstListUp = StartWebServer(
        firstList_,
        [rules](const LabHttpRequest& request) {
            if (request.path == kFirstListPath)
                return LabHttpResponse::Error(503, "Service Temporarily Unavailable");
            if (request.path == kRulesPath)
                return LabHttpResponse::Text(rules);
            return LabHttpResponse::Error(404, "Not Found");
        },
        local, portAt(0), error);
    // Listen has already filled error; Stop removes the server object that StartWebServer created.
    if (!firstListUp) {
        Stop();
        return false;
    }

    // Servers first, so that the list names the ports they really took.
    if (!options.listOnly) {
        // Sized to servers_, so node i belongs to server i. On a failure, Stop deletes the nodes
        // already made.
        nodes_.resize(servers_.size());
        for (int i = 0; i < servers_.size(); ++i) {
            if (!StartServer(i, error)) {
                Stop();
                return false;
            }
        }
    }
    // Built only after the servers bound, so the list names real ports; a list-only lab lists the
    // plausible ones from ListedPort.
    listDocument_ = ServerListDocument(servers_);

    const QString version = options.version;
    // Copied into locals so the handler captures its own copies by value.
    const QByteArray list = listDocument_;
    const bool secondListUp = StartWebServer(
        secondList_,
        [list, rules, version](const LabHttpRequest& request) {
            if (request.path == kSecondListPath)
                return LabHttpResponse::Text(list, "text/xml; charset=utf-8");
            if (request.path == kRulesPath)
                return LabHttpResponse::Text(rules);
            if (request.path == kUpdatePath)
                return LabHttpResponse::Text(VersionReply(version));
            return LabHttpResponse::Error(404, "Not Found");
        },
        local, portAt(1), error);
    if (!secondListUp) {
        Stop();
        return false;
    }

    if (!options.listOnly) {
        const bool webUp = StartWebServer(
            web_,
            [this](const LabHttpRequest& request) {
                // At most 15 digits, so toLongLong cannot overflow; a longer count gets 404.
                static const QRegularExpression bytes(QStringLiteral("^/bytes/(\\d{1,15})$"));
                const QString path = QString::fromLatin1(request.path);
                // The page names the lab server whose address the request came from, empty for any
                // other peer.
                if (path == QLatin1String("/") || path == QLatin1String("/hello.html"))
                    return LabHttpResponse::Text(
                        HelloPage(request.peer.toString(), ServerNameAt(request.peer)), "text/html; charset=utf-8");
                if (path == QLatin1String("/ip"))
                    return LabHttpResponse::Text(request.peer.toString().toLatin1() + '\n');
                const QRegularExpressionMatch match = bytes.match(path);
                if (match.hasMatch()) {
                    LabHttpResponse response;
                    response.contentType = "application/octet-stream";
                    response.patternBytes = match.captured(1).toLongLong();
                    return response;
                }
                return LabHttpResponse::Error(404, "Not Found");
            },
            local, portAt(2), error);
        // The https proxy is tried only once the web page is up.
        if (!webUp || !StartHttpsProxy(local, portAt(3), error)) {
            Stop();
            return false;
        }
    }
    return true;
}

// The pointer is assigned before Listen, so Stop finds and deletes the server even when Listen
// fails.
bool Lab::StartWebServer(LabHttpServer*& server, std::function<LabHttpResponse(const LabHttpRequest&)> handler,
    const QHostAddress& address, quint16 port, QString* error)
{
    server = new LabHttpServer(std::move(handler), this);
    server->SetVerbose(options_.verbose);
    return server->Listen(address, port, error);
}

bool Lab::StartHttpsProxy(const QHostAddress& address, quint16 port, QString* error)
{
    const LabTlsIdentity identity = MakeLabTlsIdentity(options_.httpsName);
    if (!identity.error.isEmpty()) {
        if (error)
            *error = QStringLiteral("https proxy: ") + identity.error;
        return false;
    }
    // The XXXXXX becomes a unique suffix. Assigning authority_ before writing lets Stop delete the
    // file on every failure.
    authority_ = new QTemporaryFile(QDir::temp().filePath(QStringLiteral("tarnwick-lab-ca-XXXXXX.pem")), this);
    // The file stays open while the lab runs; flush makes the whole PEM readable to other
    // processes now.
    if (!authority_->open() || authority_->write(identity.authorityPem) != identity.authorityPem.size()
        || !authority_->flush()) {
        if (error)
            *error = QStringLiteral("https proxy: cannot write the authority's certificate");
        return false;
    }
    LabProxy::Settings settings;
    settings.protocol = LabProxy::Protocol::Http;
    settings.tls = true;
    settings.tlsConfiguration = identity.server;
    settings.name = QStringLiteral("https proxy");
    httpsProxy_ = new LabProxy(settings, this);
    httpsProxy_->SetVerbose(options_.verbose);
    return httpsProxy_->Listen(address, port, error);
}

// Empty when no https proxy started.
QString Lab::authorityFile() const
{
    return authority_ ? authority_->fileName() : QString();
}

bool Lab::StartServer(int index, QString* error)
{
    LabServer& server = servers_[index];
    LabProxy::Settings settings;
    LabProxy::ProtocolFromName(server.protocol, settings.protocol);
    settings.user = server.user;
    settings.pass = server.pass;
    settings.name = QStringLiteral("%1 %2").arg(server.tag, server.address.toString());
    LabProxy* proxy = new LabProxy(settings, this);
    proxy->SetVerbose(options_.verbose);

    ProbeResponder::Behaviour behaviour;
    behaviour.latencyMs = server.latencyMs;
    behaviour.lossPercent = server.lossPercent;
    behaviour.jitterPercent = options_.jitterPercent;
    const quint32 base = server.connectionsBase;
    // The connection count is computed on each call: the catalog's base plus the sessions this
    // proxy has accepted so far.
    ProbeResponder* responder = new ProbeResponder(
        behaviour, [proxy, base] { return base + proxy->sessionsAccepted(); }, &random_, this);
    responder->SetVerbose(options_.verbose);
    // Stored before binding, so Stop deletes the pair even if binding fails.
    nodes_[index] = Node { responder, proxy };

    // The responder must bind the same port number the proxy took. With free ports it retries up
    // to 20 times with a new port; with a base port the port is fixed, so one attempt decides.
    const int attempts = options_.basePort == 0 ? kBindAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const quint16 wanted = options_.basePort == 0 ? 0 : server.port;
        // A proxy that cannot listen ends the attempts at once.
        if (!proxy->Listen(server.address, wanted, error))
            return false;
        if (responder->Bind(server.address, proxy->port(), error)) {
            server.port = proxy->port();
            return true;
        }
        // Frees the port before the next attempt; after the last failure, error holds the
        // responder's message.
        proxy->Close();
    }
    return false;
}

// index is zero-based, but the message counts from 1 as Command's users do. A lab with no nodes,
// such as a list-only one, says so instead.
bool Lab::HasNode(int index, QString* error) const
{
    if (index >= 0 && index < nodes_.size() && nodes_.at(index).proxy)
        return true;
    if (error)
        *error = nodes_.isEmpty() ? QStringLiteral("this lab runs no servers")
                                  : QStringLiteral("no server %1 (1 to %2)").arg(index + 1).arg(nodes_.size());
    return false;
}

// Closes the pair but keeps both objects and the port in servers_, so RestartServer can reopen
// them.
bool Lab::StopServer(int index, QString* error)
{
    if (!HasNode(index, error))
        return false;
    Node& node = nodes_[index];
    node.proxy->Close();
    node.responder->Close();
    node.stopped = true;
    return true;
}

// Reopens on the port the list already published. If that port was taken meanwhile, it fails and
// the node stays stopped.
bool Lab::RestartServer(int index, QString* error)
{
    if (!HasNode(index, error))
        return false;
    Node& node = nodes_[index];
    // A running server counts as restarted.
    if (!node.stopped)
        return true;
    const LabServer& server = servers_.at(index);
    if (!node.proxy->Listen(server.address, server.port, error))
        return false;
    if (!node.responder->Bind(server.address, server.port, error)) {
        // Keeps the pair consistent: both closed, still marked stopped.
        node.proxy->Close();
        return false;
    }
    node.stopped = false;
    return true;
}

bool Lab::IsServerRunning(int index) const
{
    return HasNode(index, nullptr) && !nodes_.at(index).stopped;
}

// "stop 3" stops the zero-based node 2 and replies "ok stop 3". "start 0" reaches HasNode with -1
// and returns its error. Any other shape returns the usage text.
QString Lab::Command(const QString& line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool isNumber = false;
    const int number = words.size() == 2 ? words.at(1).toInt(&isNumber) : 0;
    if (words.size() != 2 || !isNumber
        || (words.first() != QLatin1String("stop") && words.first() != QLatin1String("start")))
        return QStringLiteral("error: say \"stop N\" or \"start N\"");
    QString error;
    const bool stop = words.first() == QLatin1String("stop");
    const bool done = stop ? StopServer(number - 1, &error) : RestartServer(number - 1, &error);
    if (!done)
        return QStringLiteral("error: ") + error;
    return QStringLiteral("ok %1 %2").arg(words.first()).arg(number);
}

// Each pointer is nulled after delete, so the accessors return empty values and Stop can run again
// from Start or the destructor.
void Lab::Stop()
{
    // Each responder goes before its proxy, since the responder's connection-count callback reads
    // that proxy.
    for (const Node& node : qAsConst(nodes_)) {
        delete node.responder;
        delete node.proxy;
    }
    nodes_.clear();
    delete firstList_;
    firstList_ = nullptr;
    delete secondList_;
    secondList_ = nullptr;
    delete web_;
    web_ = nullptr;
    delete httpsProxy_;
    httpsProxy_ = nullptr;
    delete authority_;
    authority_ = nullptr;
}

QString Lab::firstListBase() const
{
    return firstList_ ? firstList_->base() : QString();
}

QString Lab::secondListBase() const
{
    return secondList_ ? secondList_->base() : QString();
}

// The version query is served by the second list host.
QString Lab::updateUrl() const
{
    return secondList_ ? secondList_->base() + QString::fromLatin1(kUpdatePath) : QString();
}

QString Lab::webBase() const
{
    return web_ ? web_->base() : QString();
}

// Zero-based; null outside the node range, which is every index in a list-only lab.
ProbeResponder* Lab::responder(int index) const
{
    return index >= 0 && index < nodes_.size() ? nodes_.at(index).responder : nullptr;
}

LabProxy* Lab::proxy(int index) const
{
    return index >= 0 && index < nodes_.size() ? nodes_.at(index).proxy : nullptr;
}

// TolerantConversion lets an IPv4-mapped IPv6 peer match the server's IPv4 address. Bounding by
// nodes_ gives empty when no servers run.
QString Lab::ServerNameAt(const QHostAddress& address) const
{
    for (int i = 0; i < servers_.size() && i < nodes_.size(); ++i) {
        if (servers_.at(i).address.isEqual(address, QHostAddress::TolerantConversion)) {
            const LabServer& server = servers_.at(i);
            return QStringLiteral("%1 (%2, %3)").arg(server.tag, server.country, server.city);
        }
    }
    return QString();
}

// List hosts go first then second, rules hosts second then first. The CA variable is added only
// when the https proxy started.
QList<QPair<QString, QString>> Lab::ClientEnvironment() const
{
    QList<QPair<QString, QString>> variables {
        { QStringLiteral("TARNWICK_LIST_HOSTS"), firstListBase() + QLatin1Char(' ') + secondListBase() },
        { QStringLiteral("TARNWICK_RULES_HOSTS"), secondListBase() + QLatin1Char(' ') + firstListBase() },
        { QStringLiteral("TARNWICK_UPDATE_URL"), updateUrl() },
    };
    // The service a client starts then trusts the lab's https proxy.
    if (authority_)
        variables.append({ QStringLiteral("TARNWICKSVR_TEST_CA_FILE"), authorityFile() });
    return variables;
}

// Adds the lab's own details to the client variables; per-server names count from 1, so
// LAB_SERVER_1_ is servers_[0].
QList<QPair<QString, QString>> Lab::Environment() const
{
    QList<QPair<QString, QString>> variables = ClientEnvironment();
    auto add = [&variables](const QString& key, const QString& value) { variables.append({ key, value }); };
    add(QStringLiteral("LAB_PID"), QString::number(QCoreApplication::applicationPid()));
    add(QStringLiteral("LAB_FIRST_LIST_URL"), firstListBase() + QString::fromLatin1(kFirstListPath));
    add(QStringLiteral("LAB_SECOND_LIST_URL"), secondListBase() + QString::fromLatin1(kSecondListPath));
    add(QStringLiteral("LAB_RULES_URL"), secondListBase() + QString::fromLatin1(kRulesPath));
    add(QStringLiteral("LAB_VERSION"), options_.version);
    if (httpsProxy_) {
        add(QStringLiteral("LAB_HTTPS_PROXY_ADDRESS"), httpsProxy_->address().toString());
        add(QStringLiteral("LAB_HTTPS_PROXY_PORT"), QString::number(httpsProxy_->port()));
        add(QStringLiteral("LAB_CA_FILE"), authorityFile());
    }
    if (web_) {
        add(QStringLiteral("LAB_WEB_URL"), webBase());
        add(QStringLiteral("LAB_HELLO_URL"), webBase() + QStringLiteral("/hello.html"));
        add(QStringLiteral("LAB_CURL"), CurlThroughService());
    }
    add(QStringLiteral("LAB_SERVER_COUNT"), QString::number(servers_.size()));
    for (int i = 0; i < servers_.size(); ++i) {
        const LabServer& server = servers_.at(i);
        const QString prefix = QStringLiteral("LAB_SERVER_%1_").arg(i + 1);
        add(prefix + QStringLiteral("TAG"), server.tag);
        add(prefix + QStringLiteral("COUNTRY"), server.country);
        add(prefix + QStringLiteral("ADDRESS"), server.address.toString());
        add(prefix + QStringLiteral("PORT"), QString::number(server.port));
        add(prefix + QStringLiteral("PROTOCOL"), server.protocol);
        add(prefix + QStringLiteral("USER"), server.user);
        add(prefix + QStringLiteral("PASS"), server.pass);
        add(prefix + QStringLiteral("LATENCY_MS"), QString::number(server.latencyMs));
        add(prefix + QStringLiteral("LOSS_PERCENT"), QString::number(server.lossPercent));
    }
    return variables;
}

QString Lab::CurlThroughService() const
{
    // kServicePort is the local SOCKS port the client's service is expected to offer.
    return QStringLiteral("curl --socks5-hostname 127.0.0.1:%1 %2/hello.html").arg(kServicePort).arg(webBase());
}

// HTTP servers are reached with CONNECT through --proxytunnel, all others as SOCKS5 with remote
// name resolution. Empty without a web page to fetch or for an index outside the catalog.
QString Lab::CurlThroughServer(int index) const
{
    if (index < 0 || index >= servers_.size() || !web_)
        return QString();
    const LabServer& server = servers_.at(index);
    const QString proxy = server.protocol == QLatin1String("http")
        ? QStringLiteral("--proxytunnel --proxy http://%1:%2").arg(server.address.toString()).arg(server.port)
        : QStringLiteral("--socks5-hostname %1:%2").arg(server.address.toString()).arg(server.port);
    // user:pass is quoted because it lands on a shell command line.
    const QString login = server.user.isEmpty()
        ? QString()
        : QStringLiteral(" --proxy-user %1").arg(Quoted(server.user + ':' + server.pass));
    return QStringLiteral("curl %1%2 %3/hello.html").arg(proxy, login, webBase());
}

QString Lab::Summary() const
{
    QString out;
    auto line = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    line(QStringLiteral("Tarnwick lab: a local operator on loopback. Ctrl-C stops it."));
    line(QString());
    line(QStringLiteral("  first server list   %1%2   (an HTML error page, 503)")
             .arg(firstListBase(), QString::fromLatin1(kFirstListPath)));
    line(QStringLiteral("  second server list  %1%2     (%3 servers)")
             .arg(secondListBase(), QString::fromLatin1(kSecondListPath))
             .arg(servers_.size()));
    line(QStringLiteral("  rules list          %1%2 (mirrored on the first host)")
             .arg(secondListBase(), QString::fromLatin1(kRulesPath)));
    line(QStringLiteral("  update query        %1   (publishes %2)").arg(updateUrl(), options_.version));
    if (web_)
        line(QStringLiteral("  web page            %1/hello.html   (also /ip and /bytes/<n>)").arg(webBase()));
    if (httpsProxy_)
        line(QStringLiteral("  https proxy         %1:%2   (HTTP CONNECT inside TLS; its authority: %3)")
                 .arg(httpsProxy_->address().toString())
                 .arg(httpsProxy_->port())
                 .arg(authorityFile()));
    line(QString());

    if (!nodes_.isEmpty()) {
        // In arg, a negative field width pads on the right (left-aligned) and a positive one pads
        // on the left.
        line(QStringLiteral("  %1 %2 %3 %4 %5 %6 %7 %8")
                 .arg(QStringLiteral("tag"), -6)
                 .arg(QStringLiteral("country"), -15)
                 .arg(QStringLiteral("city"), -14)
                 .arg(QStringLiteral("address"), -21)
                 .arg(QStringLiteral("protocol"), -8)
                 .arg(QStringLiteral("login"), -22)
                 .arg(QStringLiteral("latency"), 7)
                 .arg(QStringLiteral("loss"), 5));
        // A long benchmark list would only scroll the rest away.
        constexpr int kRowsShown = 24;
        for (const LabServer& server : servers_.mid(0, kRowsShown)) {
            const QString login = server.user.isEmpty() ? QStringLiteral("-") : server.user + ':' + server.pass;
            line(QStringLiteral("  %1 %2 %3 %4 %5 %6 %7 %8")
                     .arg(server.tag, -6)
                     .arg(server.country, -15)
                     .arg(server.city, -14)
                     .arg(QStringLiteral("%1:%2").arg(server.address.toString()).arg(server.port), -21)
                     .arg(server.protocol, -8)
                     .arg(login, -22)
                     .arg(QStringLiteral("%1 ms").arg(server.latencyMs), 7)
                     .arg(QStringLiteral("%1%").arg(server.lossPercent), 5));
        }
        if (servers_.size() > kRowsShown)
            line(QStringLiteral("  ... and %1 more (all of them in the list and in --env-file)")
                     .arg(servers_.size() - kRowsShown));
        line(QString());
    }

    line(QStringLiteral("Point Tarnwick at the lab:"));
    // Values are quoted the same way as in the env file, so the lines can be pasted into a shell.
    for (const auto& variable : ClientEnvironment())
        line(QStringLiteral("  export %1=%2").arg(variable.first, Quoted(variable.second)));
    if (web_) {
        line(QString());
        line(QStringLiteral("Try it once Tarnwick is connected:"));
        line(QStringLiteral("  ") + CurlThroughService());
        line(QStringLiteral("or straight through the first lab server:"));
        line(QStringLiteral("  ") + CurlThroughServer(0));
    }
    return out;
}

// Writes one KEY=value line per variable; ParseEnvFileText reads them back.
QString EnvFileText(const QList<QPair<QString, QString>>& variables)
{
    QString out;
    for (const auto& variable : variables)
        out += variable.first + QLatin1Char('=') + Quoted(variable.second) + QLatin1Char('\n');
    return out;
}

// Lines without '=' or starting with it are skipped, and the key is taken untrimmed. A quote
// toggles quoting. Outside quotes, a backslash keeps the next character; inside, it is literal. So
// 'it'\''s' reads back as it's.
QList<QPair<QString, QString>> ParseEnvFileText(const QString& text)
{
    QList<QPair<QString, QString>> variables;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString raw = line.mid(equals + 1);
        QString value;
        bool quoted = false;
        for (int i = 0; i < raw.size(); ++i) {
            const QChar c = raw.at(i);
            if (c == QLatin1Char('\'')) {
                quoted = !quoted;
            } else if (!quoted && c == QLatin1Char('\\') && i + 1 < raw.size()) {
                value += raw.at(++i);
            } else {
                value += c;
            }
        }
        variables.append({ line.left(equals), value });
    }
    return variables;
}
