// Traffic statistics entry points of the main window.
// Placeholder until the statistics work lands.
#include "mainwindow.h"

void MainWindow::FillProgramRow(QTreeWidgetItem*, const contract::TrafficCounters&) {}
void MainWindow::OnSpeedTimer() {}
