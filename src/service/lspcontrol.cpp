/*
 * Drives the redirect module's registration by running the program folder's format and install
 * scripts through RunScriptBounded, then asking the provider catalog whether the module is
 * registered. LspScriptsFor picks the script pair by the system's bitness, and LspScriptCommand
 * wraps a path in the platform interpreter. Install, remove and repair build on IsLspInstalled and
 * the script runners, and each returns a translated message rather than a status.
 */
#include "lspcontrol.h"

#include "platformhelpers.h"
#include "programfolder.h"
#include "scriptrun.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

// The scripts' exit codes mean nothing (the catalog says what happened);
// only a script that could not run to its end counts as failed.
bool RunScript(const QString& script)
{
    return RunScriptBounded(LspScriptCommand(script)) == ScriptOutcome::Ended;
}

} // namespace

LspScripts LspScriptsFor(bool is64BitSystem)
{
    // For example, on a 64-bit system the pattern gives "bat/format64.bat" and "bat/install64.bat"
    // on Windows, and the same names ending in ".sh" elsewhere.
    const QLatin1String bits = is64BitSystem ? QLatin1String("64") : QLatin1String("32");
#ifdef Q_OS_WIN
    const QString pattern = QStringLiteral("bat/%1%2.bat");
#else
    const QString pattern = QStringLiteral("bat/%1%2.sh");
#endif
    return { ProgramFile(pattern.arg(QLatin1String("format"), bits)),
        ProgramFile(pattern.arg(QLatin1String("install"), bits)) };
}

QStringList LspScriptCommand(const QString& script)
{
#ifdef Q_OS_WIN
    // When SystemRoot is unset, C:\Windows is used; /d skips cmd's AutoRun commands and /c runs
    // the script and then exits.
    const QString system = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
    return { QDir::toNativeSeparators(system + QStringLiteral("/System32/cmd.exe")), QStringLiteral("/d"),
        QStringLiteral("/c"), QDir::toNativeSeparators(script) };
#else
    return { QStringLiteral("/bin/sh"), script };
#endif
}

LspScripts PlatformLspScripts()
{
    return LspScriptsFor(Is64BitSystem());
}

bool IsLspInstalled()
{
    return platform::IsProviderInstalled(contract::kRedirectProviderId);
}

bool RunLspBatch()
{
    const LspScripts scripts = PlatformLspScripts();
    // The && short-circuits: when the format script cannot run to its end, the install script is
    // not run at all.
    return RunScript(scripts.format) && RunScript(scripts.install);
}

bool RunLspFormat()
{
    return RunScript(PlatformLspScripts().format);
}

bool EnsureLspInstalled()
{
    if (IsLspInstalled())
        return true;
    // The catalog is checked again because a batch can run to its end and still leave the module
    // unregistered, which counts as failure.
    return RunLspBatch() && IsLspInstalled();
}

QString InstallLspModule()
{
    if (IsLspInstalled())
        return QCoreApplication::translate("MainWindow", "Already installed.");
    return EnsureLspInstalled() ? QCoreApplication::translate("MainWindow", "Install successfully")
                                : QCoreApplication::translate("MainWindow", "Install failed.");
}

QString RemoveLspModule()
{
    if (!IsLspInstalled())
        return QCoreApplication::translate("MainWindow", "Service does not exist.");
    const bool ran = RunLspFormat();
    // Removal succeeds only when the format script ran to its end and the provider is gone from
    // the catalog; a script that ran but left it registered reports failure.
    return !ran || IsLspInstalled() ? QCoreApplication::translate("MainWindow", "Remove failed.")
                                    : QCoreApplication::translate("MainWindow", "Remove successfully");
}

QString RepairLspModule()
{
    // Repair runs the full batch even when the module is already registered: format first, then
    // install.
    const bool ran = RunLspBatch();
    return ran && IsLspInstalled() ? QCoreApplication::translate("ProgramDlg", "Install Tarnwick Service Success.")
                                   : QCoreApplication::translate("ProgramDlg",
                                       "Install LSP module failed, please login as administrator and try again.");
}
