// The world of a module test: the client's data block under the contract's
// name, the real service (holding its running lock under the contract's
// name, on a free port), a real upstream proxy, the module installed by the
// real install script, and programs run under tarnwick-run with it.
#pragma once

#include "svcfixtures.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace moduletest {

// The file of one of the build's programs or libraries.
QString BinFile(const QString& name);

// The resolver stand-in (see resolverspy.cpp).
QString SpyLibrary();

// The name the service counts a program by: the file name of its
// executable, links followed (python3 names python3.N).
std::string ProgramName(const QString& path);

// What a program run printed and how it ended.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString Describe() const;
};

// Runs `command` and waits; the environment as given.
Run RunProgram(const QStringList& command, const QProcessEnvironment& environment, int timeoutMs = 20000);

// "key=value" lines of a helper's output.
QMap<QString, QString> KeyValues(const QByteArray& text);

class ModuleWorld {
public:
    ModuleWorld();
    ~ModuleWorld();

    // Installs the module, creates the block, starts the proxy (SOCKS5 by
    // default) and the service. The block says: connected, TCP on, the
    // programs of `selected`.
    bool Start(svctest::ProxyProcess::Kind proxyKind = svctest::ProxyProcess::Kind::Socks5);
    QString Failure() const { return failure_; }

    svctest::DataBlock& Block() { return *block_; }
    svctest::ServiceProcess& Service() { return service_; }
    svctest::ProxyProcess& Proxy() { return proxy_; }
    // Set before Start: variables for the proxy's environment.
    void SetProxyVariable(const QString& name, const QString& value) { proxy_.SetVariable(name, value); }

    // The environment of a program under the module's care: the service's
    // port, the loopback switch on, no proxy variables of the caller's.
    QProcessEnvironment Environment() const;
    // `command` under tarnwick-run.
    Run RunUnderModule(const QStringList& command, int timeoutMs = 20000) const;
    Run RunUnderModule(const QStringList& command, const QProcessEnvironment& environment, int timeoutMs = 20000) const;

    // The counters of `program` once the service has published them (within a few seconds).
    bool CountedFor(const std::string& program, contract::TrafficCounters& out, int timeoutMs = 4000) const;

private:
    std::unique_ptr<svctest::DataBlock> block_;
    svctest::ServiceProcess service_;
    svctest::ProxyProcess proxy_;
    std::unique_ptr<svctest::StatReader> stats_;
    QString failure_;
};

} // namespace moduletest
