/*
 * Looks at the arguments after the program name for a help or version switch, which prints its
 * text and asks to exit with code 0. Any other argument is reported as unknown, with the usage
 * line, and asks for exit code 2. With the program name alone the default verdict lets start-up go
 * on.
 */
#include "commandline.h"

#include <cstdio>

namespace {

const char kUsage[] = "Usage: tarnwick [--help] [--version]\n";

void Print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

CommandLineVerdict HandleCommandLine(const QStringList& arguments, const QString& version)
{
    // The first help or version switch wins wherever it stands, so "--foo --help" still prints
    // help and exits 0.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            Print(stdout,
                QString::fromLatin1(kUsage)
                    + QStringLiteral("\nTarnwick sends the traffic of the programs you choose through a proxy server.\n"
                                     "Started without arguments it opens its window, or brings the running one to "
                                     "the front.\n\n"
                                     "  -h, --help     show this help and exit\n"
                                     "  -v, --version  show the version and exit\n"));
            return { true, 0 };
        }
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            Print(
                stdout, QStringLiteral("Tarnwick %1\n").arg(version.isEmpty() ? QStringLiteral("(unknown)") : version));
            return { true, 0 };
        }
    }
    // Reached only when no switch matched; only the first argument is named, so "a b" reports 'a'.
    if (arguments.size() > 1) {
        Print(stderr,
            QStringLiteral("tarnwick: unknown argument '%1'\n").arg(arguments.at(1)) + QString::fromLatin1(kUsage));
        return { true, 2 };
    }
    return {};
}
