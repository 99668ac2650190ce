// The latency test: a probe pass every four minutes over the server list
// (LatencyProber sends the probes and matches the replies), and the silent
// reinstall of the redirect module while connected.
#include "mainwindow.h"

#include "latencyprober.h"
#include "lspcontrol.h"
#include "runtimelog.h"

#include <QTimer>

namespace {

constexpr int kProbePassIntervalMs = 240000;

// Tests may shorten the interval, never below a pass's length, so that
// passes do not overlap.
int ProbePassIntervalMs()
{
    static const int interval = [] {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("TARNWICK_PROBE_INTERVAL_MS", &ok);
        return ok && ms >= LatencyProber::kPassLengthMs && ms <= kProbePassIntervalMs ? ms : kProbePassIntervalMs;
    }();
    return interval;
}

} // namespace

void MainWindow::OnTestProxyTimer()
{
    if (testTimer->interval() != ProbePassIntervalMs())
        testTimer->setInterval(ProbePassIntervalMs());

    prober_->StartPass();

    if (shareData && contract::LoadConnected(*shareData) && !IsLspInstalled()) {
        // Silent: a failure is logged, and the next pass looks again.
        if (!RunLspBatch())
            WriteRuntimeLog(QStringLiteral("Reinstalling the redirect module failed; the next probe pass tries again"));
    }
}

void MainWindow::OnEndTestTimer()
{
    prober_->ClosePass();
}

void MainWindow::on_testBtn_clicked()
{
    OnTestProxyTimer();
}
