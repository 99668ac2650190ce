// The latency test on the window: ProbeScheduler runs a probe pass a short
// time after start and every four minutes (LatencyProber sends the probes
// and matches the replies); each pass also lets the service watch check the
// redirect module.
#include "mainwindow.h"

#include "latencyprober.h"
#include "probescheduler.h"
#include "servicewatch.h"

void MainWindow::SetUpProbes()
{
    probes_ = new ProbeScheduler(prober_, this);
}

void MainWindow::on_testBtn_clicked()
{
    probes_->RunPass();
}
