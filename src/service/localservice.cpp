#include "localservice.h"

#include "globalconfig.h"
#include "rulesdownload.h"
#include "sharedobjects.h"

#include "contract/names.h"
#include "contract/serviceargs.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <utility>

namespace {

QString& ExecutableOverride()
{
    static QString path;
    return path;
}

} // namespace

QString ServiceExecutablePath()
{
    if (!ExecutableOverride().isEmpty())
        return ExecutableOverride();
    // The lab and the tests run the client against a service of their choice.
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_SERVICE_PROGRAM");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef Q_OS_WIN
    const QLatin1String name("/tarnwicksvr.exe");
#else
    const QLatin1String name("/tarnwicksvr");
#endif
    return QCoreApplication::applicationDirPath() + name;
}

void SetServiceExecutablePath(const QString& path)
{
    ExecutableOverride() = path;
}

QString RulesListPath()
{
    return g_config.dataDir + QLatin1Char(platform::PathSeparator()) + QStringLiteral("rules.xml");
}

bool IsServiceRunning()
{
    return CNamedMutex(QString::fromLatin1(contract::kServiceMutexName)).Exists();
}

bool LaunchService(const QString& program, const QString& rulesFile, bool shown)
{
    const std::string line = contract::BuildServiceArgumentLine(rulesFile.toUtf8().toStdString());
    // Never with the redirect module, should the session preload it.
    return platform::LaunchDetached(program.toUtf8().toStdString(), line, shown, contract::kRedirectModuleFile);
}

ServiceSupervisor::Actions LocalServiceActions(QWidget* boxParent, std::function<void()> reportCrash)
{
    ServiceSupervisor::Actions actions;
    actions.serviceRunning = [] { return IsServiceRunning(); };
    actions.reportCrash = std::move(reportCrash);
    // A failure has been told in a box and logged (by the download or the
    // write) and the old list stays: the service starts with it, and the
    // next start fetches again.
    actions.updateRules
        = [boxParent] { static_cast<void>(DownloadRulesList(RulesListUrls(), RulesListPath(), boxParent)); };
    // A failed start is not reported here: the next poll finds no mutex and
    // tries again, and the restart count reports a service that never runs.
    actions.launch = [] { LaunchService(ServiceExecutablePath(), RulesListPath(), g_config.showService); };
    return actions;
}
