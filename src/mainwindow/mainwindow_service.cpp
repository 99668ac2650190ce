// Service control entry points of the main window: thin glue over the
// supervisor, the error texts and the redirect-module control in src/service.
#include "mainwindow.h"

#include "globalconfig.h"
#include "localservice.h"
#include "lspcontrol.h"
#include "platformhelpers.h"
#include "serviceerrors.h"
#include "servicesupervisor.h"
#include "trafficstatistics.h"

void MainWindow::StartServer()
{
    if (traffic_)
        traffic_->Start();
    ServiceSupervisor::Instance().EnsureRunning(LocalServiceActions(this, [this] { onServerFinished(); }));
}

void MainWindow::onServerFinished()
{
    ShowMessage(ServiceCrashReport(shareData, g_config.email));
}

void MainWindow::on_installBtn_clicked()
{
    ShowMessage(InstallLspModule());
}

void MainWindow::on_uninstallBtn_clicked()
{
    ShowMessage(RemoveLspModule());
}

void MainWindow::checkInstall()
{
    if (!IsLspInstalled())
        on_installBtn_clicked();
}
