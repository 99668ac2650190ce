// The traffic statistics on the window: TrafficStatistics reads the block
// and keeps the Connections tab's rows; the window shows the total rate in
// the status bar and the tray.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "trafficstatistics.h"

#include <QLabel>

void MainWindow::SetUpTraffic()
{
    traffic_ = new TrafficStatistics(ui->connectionList, shareData_, this);
    connect(traffic_, &TrafficStatistics::rateRead, this, [this](const QString& rate, bool connected) {
        speedLabel_->setText(rate);
        if (!connected)
            UpdateTrayToolTip(QString(), QString());
    });
    connect(traffic_, &TrafficStatistics::programsShown, this, [this](const QString& rate, int programs) {
        const QString apps = programs == 1 ? tr("1 App") : tr("%1 Apps").arg(programs);
        UpdateTrayToolTip(QString(), rate + QStringLiteral(", ") + apps);
    });
}
