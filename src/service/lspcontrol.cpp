#include "lspcontrol.h"

#include "platformhelpers.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QCoreApplication>

namespace {

void RunScript(const QString& command)
{
    // The scripts' exit codes mean nothing; the catalog says what happened.
    platform::RunCommand(command.toLocal8Bit().toStdString());
}

} // namespace

LspScripts LspScriptsFor(bool is64BitSystem)
{
    const QLatin1String bits = is64BitSystem ? QLatin1String("64") : QLatin1String("32");
#ifdef Q_OS_WIN
    return { QStringLiteral("bat\\format%1.bat").arg(bits), QStringLiteral("bat\\install%1.bat").arg(bits) };
#else
    return { QStringLiteral("sh bat/format%1.sh").arg(bits), QStringLiteral("sh bat/install%1.sh").arg(bits) };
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

void RunLspBatch()
{
    const LspScripts scripts = PlatformLspScripts();
    RunScript(scripts.format);
    RunScript(scripts.install);
}

void RunLspFormat()
{
    RunScript(PlatformLspScripts().format);
}

bool EnsureLspInstalled()
{
    if (IsLspInstalled())
        return true;
    RunLspBatch();
    return IsLspInstalled();
}

QString InstallLspModule()
{
    if (IsLspInstalled())
        return QCoreApplication::translate("MainWindow", "Aready installed.");
    return EnsureLspInstalled() ? QCoreApplication::translate("MainWindow", "Install successully")
                                : QCoreApplication::translate("MainWindow", "Install failed.");
}

QString RemoveLspModule()
{
    if (!IsLspInstalled())
        return QCoreApplication::translate("MainWindow", "Service does not exist.");
    RunLspFormat();
    return IsLspInstalled() ? QCoreApplication::translate("MainWindow", "Remove failed.")
                            : QCoreApplication::translate("MainWindow", "Remove successully");
}

QString RepairLspModule()
{
    RunLspBatch();
    return IsLspInstalled() ? QCoreApplication::translate("ProgramDlg", "Install Tarnwick Service Success.")
                            : QCoreApplication::translate("ProgramDlg",
                                "Install LSP module failed, please login as administrator and try again.");
}
