// Self-healing: the window's side. The controller (src/selfhealing) decides;
// the window hands the probe pass it asks for to the scheduler and the move
// to the server it names to the connection controller,
// and shows the server in use as not responding when nothing else answers.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "connectioncontroller.h"
#include "globalconfig.h"
#include "passoutcome.h"
#include "probescheduler.h"
#include "serversortmodel.h"
#include "settingkeys.h"
#include "selfhealing.h"
#include "statsreader.h"
#include "systemnetworkevents.h"
#include "trafficstatistics.h"

#include "runtimelog.h"

#include <cstring>

namespace {

// "0" turns self-healing off; anything else, or no value, leaves it on.
bool SelfHealingWanted()
{
    return g_settings.Value(settingkeys::kSelfHealing) != QLatin1String("0");
}

// What the service says of the proxy the block names now.
RelayHealth CurrentRelayHealth(const contract::ShareData* block)
{
    RelayHealth health;
    contract::ProxyHealth counts {};
    if (!block || !contract::LoadConnected(*block) || !ReadProxyHealth(counts))
        return health;
    char host[contract::kProxyFieldSize];
    std::memcpy(host, block->proxyHost, sizeof host);
    host[sizeof host - 1] = '\0';
    health.aboutCurrent = std::strcmp(host, counts.proxyHost) == 0 && counts.proxyPort == block->proxyPort;
    health.failedInARow = counts.failedInARow;
    return health;
}

} // namespace

void MainWindow::SetUpSelfHealing()
{
    auto* events = new SystemNetworkEvents(this);
    selfHealing_ = new SelfHealing(events, this);
    selfHealing_->SetEnabled(SelfHealingWanted());
    if (selfHealing_->IsEnabled())
        WriteRuntimeLog(QStringLiteral("Self-healing on; watching %1%2")
                            .arg(events->WatchesNetwork() ? QStringLiteral("network changes")
                                                          : QStringLiteral("no network changes"),
                                events->WatchesSleep() ? QStringLiteral(" and sleep") : QString()));

    connect(this, &MainWindow::probePassClosed, selfHealing_, [this] {
        const ConnectionController::Choice choice = connection_->Chosen();
        selfHealing_->PassClosed(ReadPassOutcome(*serverOrder_, choice.anyCountry ? QString() : choice.country));
    });
    // The service's counts come with the statistics tick.
    connect(traffic_, &TrafficStatistics::ticked, selfHealing_,
        [this] { selfHealing_->RelayHealthRead(CurrentRelayHealth(shareData_)); });
    connect(selfHealing_, &SelfHealing::probePassWanted, probes_, &ProbeScheduler::RunPass);
    connect(selfHealing_, &SelfHealing::moveWanted, connection_, &ConnectionController::MoveTo);
    connection_->SetSelfHealing(selfHealing_);
    connect(selfHealing_, &SelfHealing::unreachableChanged, this, &MainWindow::ShowServerUnreachable);
}

void MainWindow::ShowServerUnreachable(bool unreachable)
{
    const QString marked = tr("<strong>Your IP: %1<br>Server not responding</strong>")
                               .arg(connection_->CurrentServer().value(QStringLiteral("ip")).toHtmlEscaped());
    if (unreachable && connection_->IsConnected()) {
        reachableStatus_ = ui->currentLabel->text();
        ShowStatus(marked);
    } else if (!unreachable && ui->currentLabel->text() == marked) {
        ShowStatus(reachableStatus_); // only when nothing else has been shown since
    }
}
