/*
 * Runs one script at a time as a process in its own process group, with input and output tied to
 * the null device. It waits in a local event loop that ends when the script finishes, fails to
 * start, or a single-shot timer fires. A module-wide flag refuses a second script started from
 * inside that wait, and a module-wide limit bounds each run. After the wait, a process that is
 * still running is killed with its whole group, and the outcome says why.
 */
#include "scriptrun.h"

#include "runtimelog.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

// Shared by every call in the process; a zero or negative setting restores the default.
int g_limitMs = kScriptTimeLimitMs;
// Set only for the span of one RunScriptBounded call; a nested call from the wait's event loop
// sees it and returns Busy.
bool g_running = false;

// The script runs in a process group of its own, so that a timeout ends
// whatever it started too, not only the shell.
class GroupedProcess : public QProcess {
public:
    using QProcess::QProcess;

    void KillAll()
    {
#ifdef Q_OS_UNIX
        const qint64 pid = processId();
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
        // QProcess::kill ends the direct child on every platform; on Unix it follows the group
        // kill.
        kill();
    }

protected:
#ifdef Q_OS_UNIX
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
    }
#endif
};

QString Named(const QStringList& command)
{
    // For an interpreter command such as {"/bin/sh", script}, the log names the script, the last
    // element; a one-element command names itself.
    return command.size() > 1 ? command.last() : command.value(0);
}

} // namespace

void SetScriptTimeLimit(int ms)
{
    g_limitMs = ms > 0 ? ms : kScriptTimeLimitMs;
}

int ScriptTimeLimit()
{
    return g_limitMs;
}

ScriptOutcome RunScriptBounded(const QStringList& command)
{
    if (command.isEmpty())
        return ScriptOutcome::NotStarted;
    if (g_running) {
        WriteRuntimeLog(QStringLiteral("Script %1 not run: another script is still running").arg(Named(command)));
        return ScriptOutcome::Busy;
    }
    g_running = true;

    GroupedProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    // Other errors, such as a crash, are followed by finished, which already quits the loop, so
    // only FailedToStart is handled here.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });

    process.start(command.first(), command.mid(1));
    limit.start(g_limitMs);
    // The signals may already have come during start(): then there is
    // nothing to wait for.
    if (process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    ScriptOutcome outcome = ScriptOutcome::Ended;
    // Ended covers any process that finished, whatever its exit code or crash status.
    if (process.error() == QProcess::FailedToStart) {
        outcome = ScriptOutcome::NotStarted;
        WriteRuntimeLog(
            QStringLiteral("Script %1 could not be started: %2").arg(Named(command), process.errorString()));
    } else if (process.state() != QProcess::NotRunning) {
        // Past the limit, or the event loop was told to end (quitting).
        outcome = timedOut ? ScriptOutcome::TimedOut : ScriptOutcome::Interrupted;
        process.KillAll();
        // Waits up to five seconds for the killed process to end before the QProcess is destroyed.
        process.waitForFinished(5000);
        WriteRuntimeLog(timedOut ? QStringLiteral("Script %1 did not end within %2 s: killed, counted as failed")
                                       .arg(Named(command))
                                       .arg(g_limitMs / 1000.0)
                                 : QStringLiteral("Script %1 killed: the program is ending").arg(Named(command)));
    }
    // Cleared on every path after the guard, so that later scripts can run.
    g_running = false;
    return outcome;
}
