// The service on the window: ServiceWatch keeps the local service running
// and the redirect module registered; the debug buttons install and remove
// the module and say how it went.
#include "mainwindow.h"

#include "lspcontrol.h"
#include "platformhelpers.h"
#include "probescheduler.h"
#include "servicewatch.h"
#include "trafficstatistics.h"

void MainWindow::SetUpService()
{
    service_ = new ServiceWatch(shareData_, this, this);
    // The watchdog looks on every statistics reading while connected, and
    // the module is checked with every probe pass.
    connect(traffic_, &TrafficStatistics::connectedReading, this, &MainWindow::StartServer);
    connect(probes_, &ProbeScheduler::passStarted, service_, &ServiceWatch::KeepModuleInstalled);
}

void MainWindow::StartServer()
{
    // The statistics readings start with the service and keep watching it.
    if (traffic_)
        traffic_->Start();
    if (service_)
        service_->EnsureRunning();
}

void MainWindow::on_installBtn_clicked()
{
    ShowMessage(InstallLspModule());
}

void MainWindow::on_uninstallBtn_clicked()
{
    ShowMessage(RemoveLspModule());
}
