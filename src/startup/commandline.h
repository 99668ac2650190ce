// The command line: --help and --version answer and end the program before
// anything else happens (no window, no profile, no running instance asked);
// any other argument is an error with a short usage line.
#pragma once

#include <QStringList>

struct CommandLineVerdict {
    bool exit = false; // end now with `exitCode`
    int exitCode = 0;
};

// Looks at the arguments (the program name first) and prints what is asked
// for: help and the version to standard output, an error to standard error.
CommandLineVerdict HandleCommandLine(const QStringList& arguments, const QString& version);
