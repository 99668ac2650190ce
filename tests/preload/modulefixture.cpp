#include "modulefixture.h"

#include "contract/names.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace moduletest {

QString BinFile(const QString& name)
{
    // An unset or empty TARNWICK_BIN_DIR falls back to the folder of the running test executable.
    QString dir = qEnvironmentVariable("TARNWICK_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return QDir(dir).filePath(name);
}

QString SpyLibrary()
{
    return BinFile(QStringLiteral("libtw_resolver_spy.so"));
}

std::string ProgramName(const QString& path)
{
    // Links are resolved first; a path that does not exist gives an empty name.
    return QFileInfo(QFileInfo(path).canonicalFilePath()).fileName().toStdString();
}

QString Run::Describe() const
{
    return QStringLiteral("finished %1, exit %2\n--- out ---\n%3\n--- err ---\n%4")
        .arg(finished)
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(out), QString::fromLocal8Bit(err));
}

Run RunProgram(const QStringList& command, const QProcessEnvironment& environment, int timeoutMs)
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(environment);
    // The first element is the program and the rest are its arguments.
    process.start(command.first(), command.mid(1));
    run.finished = process.waitForFinished(timeoutMs);
    // On timeout, or when the program never started, the process is killed and given 2 seconds to
    // end, so its output can still be read below.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    // A crash or a kill reports -1 rather than the meaningless exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QMap<QString, QString> KeyValues(const QByteArray& text)
{
    QMap<QString, QString> values;
    for (const QByteArray& line : text.split('\n')) {
        const int eq = line.indexOf('=');
        // Only the first '=' splits, so a value may itself hold '='; a line with no '=' or an
        // empty key is skipped, and a repeated key keeps its last value.
        if (eq > 0)
            values.insert(QString::fromLatin1(line.left(eq)), QString::fromLatin1(line.mid(eq + 1)));
    }
    return values;
}

ModuleWorld::ModuleWorld() = default;

ModuleWorld::~ModuleWorld()
{
    service_.Terminate();
    proxy_.Stop();
}

bool ModuleWorld::Start(svctest::ProxyProcess::Kind proxyKind)
{
    // The module as a user gets it: the install script registers it.
    const Run install = RunProgram({ QStringLiteral("sh"), BinFile(QStringLiteral("bat/install64.sh")) },
        QProcessEnvironment::systemEnvironment());
    if (install.exitCode != 0) {
        failure_ = QStringLiteral("install64.sh: ") + install.Describe();
        return false;
    }
    block_ = std::make_unique<svctest::DataBlock>(contract::kDataBlockName);
    if (!block_->IsOpen()) {
        failure_ = QStringLiteral("cannot create the data block");
        return false;
    }
    // The proxy resolves the tests' names through the resolver stand-in:
    // nothing leaves the machine.
    proxy_.SetVariable(QStringLiteral("LD_PRELOAD"), SpyLibrary());
    proxy_.SetVariable(
        QStringLiteral("TW_RESOLVER_LOG"), QDir::temp().filePath(QStringLiteral("tw-proxy-resolver.log")));
    // The proxy has to run before the block is filled, since the block gets the proxy's port.
    if (!proxy_.Start(proxyKind)) {
        failure_ = QStringLiteral("cannot start the upstream proxy");
        return false;
    }
    block_->SetProxy("socks5", "127.0.0.1", proxy_.Port());
    block_->SetSwitches(true, false, false);
    block_->SetPrograms({}, false);
    block_->SetConnected(true);
    service_.UseMutexName(contract::kServiceMutexName);
    if (!service_.Start(contract::kDataBlockName, 0)) {
        failure_ = QStringLiteral("the service did not start: ") + service_.Output();
        return false;
    }
    // The statistics are opened under the name the running service reports.
    stats_ = std::make_unique<svctest::StatReader>(service_.StatName());
    return stats_->IsOpen();
}

QProcessEnvironment ModuleWorld::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both spellings of each proxy variable are removed, along with the caller's LD_PRELOAD.
    for (const char* name : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
             "no_proxy", "NO_PROXY", "LD_PRELOAD" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TARNWICK_SERVICE_PORT"), QString::number(service_.Port()));
    environment.insert(QStringLiteral("TARNWICK_REDIRECT_LOOPBACK"), QStringLiteral("1"));
    return environment;
}

Run ModuleWorld::RunUnderModule(const QStringList& command, int timeoutMs) const
{
    return RunUnderModule(command, Environment(), timeoutMs);
}

Run ModuleWorld::RunUnderModule(const QStringList& command, const QProcessEnvironment& environment, int timeoutMs) const
{
    return RunProgram(QStringList { BinFile(QStringLiteral("tarnwick-run")) } + command, environment, timeoutMs);
}

bool ModuleWorld::CountedFor(const std::string& program, contract::TrafficCounters& out, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 100 ms until the program has nonzero TCP or UDP bytes; the do-while looks at
    // least once even when `timeoutMs` is 0.
    do {
        if (stats_->Find(program, out) && (out.tcpBytesA != 0 || out.udpBytesA != 0))
            return true;
        QThread::msleep(100);
    } while (timer.elapsed() < timeoutMs);
    // After the timeout this still returns true when the program is listed, even if its counters
    // are all zero.
    return stats_->Find(program, out);
}

} // namespace moduletest
