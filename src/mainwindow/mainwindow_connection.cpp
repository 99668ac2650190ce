// Connecting entry points of the main window.
// Placeholder until the connection work lands.
#include "mainwindow.h"

bool MainWindow::ConnectServer(const QString&, const QString&, const QString&) { return false; }
void MainWindow::SetConnectState(bool) {}
bool MainWindow::ChangeIP() { return false; }
bool MainWindow::ReconnectCurrent() { return false; }
void MainWindow::RestoreLastConnect() {}
void MainWindow::on_startBtn_clicked() {}
void MainWindow::OnConnectBtn() {}
void MainWindow::OnChangeIpTimer() {}
void MainWindow::on_changeBox_currentIndexChanged(int) {}
