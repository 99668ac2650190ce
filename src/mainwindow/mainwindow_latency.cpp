// Latency test entry points of the main window.
// Placeholder until the latency work lands.
#include "mainwindow.h"

bool MainWindow::SendProbe(const QString&, quint16) { return true; }
void MainWindow::ShowProbeStats(QTreeWidgetItem*) {}
void MainWindow::OnTestProxyTimer() {}
void MainWindow::readPendingDatagrams() {}
void MainWindow::OnEndTestTimer() {}
void MainWindow::on_testBtn_clicked() {}
