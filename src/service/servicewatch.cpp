#include "servicewatch.h"

#include "globalconfig.h"
#include "localservice.h"
#include "lspcontrol.h"
#include "platformhelpers.h"
#include "runtimelog.h"
#include "serviceerrors.h"
#include "servicesupervisor.h"

ServiceWatch::ServiceWatch(const contract::ShareData* block, QWidget* boxParent, QObject* parent)
    : QObject(parent)
    , block_(block)
    , boxParent_(boxParent)
{
}

void ServiceWatch::EnsureRunning()
{
    ServiceSupervisor::Instance().EnsureRunning(LocalServiceActions(boxParent_, [this] { ReportCrash(); }));
}

void ServiceWatch::ReportCrash()
{
    ShowMessage(ServiceCrashReport(block_, g_config.email));
}

void ServiceWatch::KeepModuleInstalled()
{
    // Asked again after the scripts: one that ends with an error status has
    // still run, and only the catalog says whether the module is there.
    if (block_ && contract::LoadConnected(*block_) && !IsLspInstalled()) {
        if (!EnsureLspInstalled())
            WriteRuntimeLog(QStringLiteral("Reinstalling the redirect module failed; the next probe pass tries again"));
    }
}
