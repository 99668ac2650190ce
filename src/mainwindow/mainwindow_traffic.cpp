// The traffic statistics: every 1.2 s the total rate in the status bar and
// the tray, the per-program rows of the connections tab, and the service
// watchdog. A tick whose block did not change redoes nothing but the
// watchdog; rows keep numbers and format only what the list paints.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "programrow.h"
#include "statsreader.h"

#include <QLabel>

void MainWindow::OnSpeedTimer()
{
    const contract::StatBlock* block = GetStatBlock();
    if (!block)
        return;
    const bool connected = shareData && contract::LoadConnected(*shareData);
    // The watchdog looks on every tick.
    if (connected)
        StartServer();
    // Nothing new from the service and nothing new here: the window already
    // shows it all.
    const bool changed = shownStats_.Take(*block);
    if (!changed && connected == statsShownConnected_)
        return;
    statsShownConnected_ = connected;

    const QString rate = RateText(ReadTotals(*block));
    speedLabel->setText(rate);

    if (!connected) {
        UpdateTrayToolTip(QString(), QString());
        return;
    }

    QTreeWidget* list = ui->connectionList;
    SyncProgramRows(
        list, ReadProgramStats(*block), FillProgramRow, [](const QString& program) { return new ProgramRow(program); });
    const int rows = list->topLevelItemCount();
    list->headerItem()->setText(0, tr("Program [%1]").arg(rows));
    const QString programs = rows == 1 ? tr("1 App") : tr("%1 Apps").arg(rows);
    UpdateTrayToolTip(QString(), rate + QStringLiteral(", ") + programs);
}
