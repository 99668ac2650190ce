// Service control entry points of the main window.
// Placeholder until the service-control work lands: the service is not
// started yet.
#include "mainwindow.h"

void MainWindow::StartServer() {}
void MainWindow::onServerFinished() {}
void MainWindow::on_installBtn_clicked() {}
void MainWindow::on_uninstallBtn_clicked() {}
void MainWindow::checkInstall() {}
