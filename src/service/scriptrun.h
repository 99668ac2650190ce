// Runs one of the program folder's scripts to its end, but never for longer
// than a time limit: a script that hangs (a stuck copy, a prompt nobody
// answers) must not hang the client. While it runs the event loop keeps
// turning for everything but the user's input, so the window still paints
// and its timers still run; clicks and keys wait until the script is over.
#pragma once

#include <QString>
#include <QStringList>

enum class ScriptOutcome {
    Ended, // the script ran to its end (its exit code means nothing)
    NotStarted, // the interpreter could not be started
    TimedOut, // it ran past the limit and was killed, with all it started
    Interrupted, // the application is quitting: it was killed
    Busy, // another script is still running (asked from within its wait)
};

// The limit a script gets; tests shorten it.
constexpr int kScriptTimeLimitMs = 60000;
void SetScriptTimeLimit(int ms);
int ScriptTimeLimit();

// Runs `command` (program and arguments, nothing parsed by a shell) with
// no input and its output thrown away. Every outcome but Ended leaves a
// line in the runtime log.
[[nodiscard]] ScriptOutcome RunScriptBounded(const QStringList& command);
