// The latency test on the window: ProbeScheduler runs a probe pass a short
// time after start and every four minutes (LatencyProber sends the probes
// and matches the replies); the debug button runs one now.
#include "mainwindow.h"

#include "probescheduler.h"

void MainWindow::SetUpProbes()
{
    probes_ = new ProbeScheduler(prober_, this);
}

void MainWindow::on_testBtn_clicked()
{
    probes_->RunPass();
}
