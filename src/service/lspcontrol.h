// The redirect module that diverts programs' connections to the service:
// whether it is registered in the provider catalog, and the scripts in the
// program folder's bat/ that register and remove it. Only those scripts run,
// by their absolute path, whatever the current directory holds.
//
// On Windows the catalog is the Winsock catalog and the scripts are batch
// files; on Linux it is the per-user file platform::ProviderCatalogLocation()
// and the scripts are POSIX shell scripts.
#pragma once

#include <QString>
#include <QStringList>

// The platform's format (unregister) and install (register) scripts, as
// absolute paths.
struct LspScripts {
    QString format;
    QString install;
};
// Chosen by the system's bitness, not the program's: a 64-bit client on a
// 64-bit system needs the 64-bit scripts too.
LspScripts LspScriptsFor(bool is64BitSystem);
LspScripts PlatformLspScripts();
// The program and arguments that run one script: the interpreter by its
// absolute path and the script as one argument, so that nothing in the
// path is parsed by a command processor.
QStringList LspScriptCommand(const QString& script);

// True when the module's provider is in the catalog.
bool IsLspInstalled();
// Runs the format script, then the install script, each to its end or its
// time limit (see scriptrun.h). False when one could not run to its end
// (not started, killed at the limit): that counts as failed, whatever the
// catalog says afterwards.
[[nodiscard]] bool RunLspBatch();
// Runs only the format script; false as for RunLspBatch.
[[nodiscard]] bool RunLspFormat();
// Registered afterwards: true at once when it already was, else when
// RunLspBatch ran to its end and registered it.
[[nodiscard]] bool EnsureLspInstalled();

// The user-facing flows; each returns the message to show.
// Install: "Already installed.", "Install successfully" or "Install failed.".
QString InstallLspModule();
// Remove: "Remove successfully", "Remove failed." or "Service does not exist.".
QString RemoveLspModule();
// Repair (always reinstalls): "Install Tarnwick Service Success." or
// "Install LSP module failed, please login as administrator and try again.".
QString RepairLspModule();
