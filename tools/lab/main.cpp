// tarnwick-lab: starts the lab on loopback and runs until Ctrl-C or SIGTERM.
#include "lab.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Self-pipe: the handler writes one byte to end 1, and a QSocketNotifier on end 0 quits the event
// loop outside signal context.
int g_signalPipe[2] = { -1, -1 };

void OnSignal(int)
{
    const char byte = 1;
    // Only write() runs in the handler; its result is ignored because a byte already waiting is
    // enough to wake the loop.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Every server holds a TCP and a UDP socket: a long list needs more than
// the usual 1024 descriptors.
void RaiseDescriptorLimit()
{
    rlimit limit {};
    // Raises only the soft limit, up to the hard one; failure is ignored and the lab runs with the
    // old limit.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool WriteEnvFile(const QString& path, const QString& text)
{
    // QSaveFile writes to a temporary file and renames it on commit, so readers never see a
    // half-written file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    // Commits only if every byte was written; otherwise the uncommitted file is discarded.
    return file.write(bytes) == bytes.size() && file.commit();
}

bool ReadNumber(const QCommandLineParser& parser, const QString& name, int minimum, int maximum, int& value)
{
    // An unset option leaves the default in `value` and counts as success.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int number = parser.value(name).toInt(&ok);
    // For example, "--loss 150" fails against the range 0 to 100.
    if (!ok || number < minimum || number > maximum) {
        std::fprintf(stderr, "tarnwick-lab: --%s wants a number from %d to %d\n", qPrintable(name), minimum, maximum);
        return false;
    }
    value = number;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-lab"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local operator for Tarnwick on loopback: server lists, rules list, update query, and a probe "
                       "responder and proxy (SOCKS5 or HTTP CONNECT) for every listed server."));
    parser.addHelpOption();
    parser.addOptions({
        { QStringLiteral("base-port"), QStringLiteral("First port (default 18400; 0: free ports)."),
            QStringLiteral("port") },
        { QStringLiteral("servers"), QStringLiteral("Number of servers (default 12)."), QStringLiteral("n") },
        { QStringLiteral("list-only"), QStringLiteral("Only the web endpoints: no probes, proxies or web page.") },
        { QStringLiteral("version-text"), QStringLiteral("Version the update query publishes (default 1.2.3.4)."),
            QStringLiteral("text") },
        { QStringLiteral("rules-file"), QStringLiteral("Serve this file as the rules list."), QStringLiteral("path") },
        { QStringLiteral("latency"), QStringLiteral("Every server answers probes after this many ms."),
            QStringLiteral("ms") },
        { QStringLiteral("loss"), QStringLiteral("Every server loses this percentage of probes."),
            QStringLiteral("percent") },
        { QStringLiteral("jitter"), QStringLiteral("Probe delays vary by up to this percentage (default 20)."),
            QStringLiteral("percent") },
        { QStringLiteral("seed"), QStringLiteral("Seed for losses and jitter (default: random)."),
            QStringLiteral("n") },
        { QStringLiteral("https-name"),
            QStringLiteral("The only name the https proxy's certificate carries (default 127.0.0.1 and localhost)."),
            QStringLiteral("name") },
        { QStringLiteral("env-file"), QStringLiteral("Write KEY=VALUE lines here once everything listens."),
            QStringLiteral("path") },
        { QStringLiteral("quiet"), QStringLiteral("Print only the variables, not the whole summary.") },
        { QStringLiteral("verbose"), QStringLiteral("Log every session and ignored probe on stderr.") },
        { QStringLiteral("control"),
            QStringLiteral("Read commands from standard input, one a line: \"stop N\" and \"start N\" stop and restart "
                           "server N's proxy and probe responder; each is answered on standard output.") },
    });
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("Run this with the lab's variables set; the lab stops when it ends (Ctrl-C ends both)."),
        QStringLiteral("[-- command [arguments...]]"));
    parser.process(app);

    LabOptions options;
    int basePort = options.basePort;
    int jitter = options.jitterPercent;
    int seed = 0;
    // Bad arguments exit with 2; runtime failures below exit with 1.
    if (!ReadNumber(parser, QStringLiteral("base-port"), 0, 65535, basePort)
        || !ReadNumber(parser, QStringLiteral("servers"), 0, kMaxLabServers, options.servers)
        || !ReadNumber(parser, QStringLiteral("latency"), 0, 600000, options.latencyMs)
        || !ReadNumber(parser, QStringLiteral("loss"), 0, 100, options.lossPercent)
        || !ReadNumber(parser, QStringLiteral("jitter"), 0, 100, jitter)
        || !ReadNumber(parser, QStringLiteral("seed"), 0, 0x7fffffff, seed))
        return 2;
    // The ranges were checked above, so these narrowing casts cannot wrap.
    options.basePort = quint16(basePort);
    options.jitterPercent = jitter;
    options.seed = quint32(seed);
    options.listOnly = parser.isSet(QStringLiteral("list-only"));
    options.httpsName = parser.value(QStringLiteral("https-name"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    if (parser.isSet(QStringLiteral("version-text")))
        options.version = parser.value(QStringLiteral("version-text"));
    if (parser.isSet(QStringLiteral("rules-file"))) {
        QFile rules(parser.value(QStringLiteral("rules-file")));
        if (!rules.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tarnwick-lab: cannot read %s\n", qPrintable(rules.fileName()));
            return 2;
        }
        // At most 4 MiB is read; the rest of a longer file is ignored.
        options.rulesList = rules.read(4 * 1024 * 1024);
    }

    // The pair exists before any handler is installed, so the handler never writes to descriptor
    // -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("tarnwick-lab: socketpair");
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed socket returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Raised before Start, because starting the servers opens their sockets.
    RaiseDescriptorLimit();
    Lab lab;
    QString error;
    if (!lab.Start(options, &error)) {
        std::fprintf(stderr, "tarnwick-lab: %s\n", qPrintable(error));
        return 1;
    }

    if (parser.isSet(QStringLiteral("quiet")))
        std::fputs(qPrintable(EnvFileText(lab.ClientEnvironment())), stdout);
    else
        std::fputs(qPrintable(lab.Summary()), stdout);
    std::fflush(stdout);

    const QString envFile = parser.value(QStringLiteral("env-file"));
    // Written only after Start succeeded, so the file existing means every server listens.
    if (!envFile.isEmpty() && !WriteEnvFile(envFile, EnvFileText(lab.Environment()))) {
        std::fprintf(stderr, "tarnwick-lab: cannot write %s\n", qPrintable(envFile));
        return 1;
    }

    // Control lines from standard input; at its end the lab keeps running.
    std::unique_ptr<QSocketNotifier> control;
    QByteArray controlInput;
    if (parser.isSet(QStringLiteral("control"))) {
        control.reset(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read));
        QObject::connect(control.get(), &QSocketNotifier::activated, &app, [&] {
            char buffer[4096];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // A result of 0 means end of input: the notifier is disabled and the lab keeps
            // running. EINTR and EAGAIN just wait for the next activation.
            if (got <= 0) {
                if (got == 0 || (errno != EINTR && errno != EAGAIN))
                    control->setEnabled(false);
                return;
            }
            controlInput.append(buffer, int(got));
            int end;
            // Each complete line is one command; an unfinished tail stays for the next read.
            while ((end = controlInput.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(controlInput.left(end));
                controlInput.remove(0, end + 1);
                if (!line.trimmed().isEmpty())
                    std::printf("%s\n", qPrintable(lab.Command(line)));
            }
            // For example, 2000 bytes without a newline are dropped as a whole.
            if (controlInput.size() > 1024)
                controlInput.clear(); // no command is that long
            std::fflush(stdout);
        });
    }

    // The command, if any, runs with the variables of the lab; its end ends
    // the lab, and a signal to the lab ends the command first.
    QProcess command;
    const QStringList commandLine = parser.positionalArguments();
    if (!commandLine.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& variable : lab.Environment())
            environment.insert(variable.first, variable.second);
        command.setProcessEnvironment(environment);
        command.setProcessChannelMode(QProcess::ForwardedChannels);
        if (!control) // standard input is the lab's own then
            command.setInputChannelMode(QProcess::ForwardedInputChannel);
        QObject::connect(&command, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &app,
            [](int exitCode, QProcess::ExitStatus status) {
                // A crashed command makes the lab exit with 1.
                QCoreApplication::exit(status == QProcess::NormalExit ? exitCode : 1);
            });
        command.start(commandLine.first(), commandLine.mid(1));
        // Waits without a time limit. On failure the env file is removed, since the lab exits
        // without serving.
        if (!command.waitForStarted(-1)) {
            std::fprintf(stderr, "tarnwick-lab: cannot start %s: %s\n", qPrintable(commandLine.first()),
                qPrintable(command.errorString()));
            if (!envFile.isEmpty())
                QFile::remove(envFile);
            return 1;
        }
    }

    // Returns 0 after a signal, or the command's exit code when the command ended the loop.
    const int result = app.exec();
    // A signal ended the loop while the command still runs: it gets SIGTERM and 5 s to finish,
    // then SIGKILL and another 5 s.
    if (command.state() != QProcess::NotRunning) {
        command.terminate();
        if (!command.waitForFinished(5000)) {
            command.kill();
            command.waitForFinished(5000);
        }
    }
    // The lab stops only after the command has ended, so the command never sees the servers vanish
    // under it.
    lab.Stop();
    // The file describes a lab that is no more.
    if (!envFile.isEmpty())
        QFile::remove(envFile);
    std::fputs("tarnwick-lab: stopped\n", stdout);
    return result;
}
