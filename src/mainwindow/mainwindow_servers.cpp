// Server list entry points of the main window.
// Placeholder until the server-list work lands.
#include "mainwindow.h"

void MainWindow::LoadServerList() {}
int MainWindow::CountUsableServers(const QString&) { return 0; }
void MainWindow::AddServerItem(const XmlEntry&) {}
void MainWindow::SetUpServerTree() {}
void MainWindow::on_countryBox_currentIndexChanged(const QString&) {}
