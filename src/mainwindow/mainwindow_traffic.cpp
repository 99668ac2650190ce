// The traffic statistics: every 1.2 s the total rate in the status bar and
// the tray, the per-program rows of the connections tab, and the service
// watchdog.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "statsreader.h"

#include <QLabel>

void MainWindow::FillProgramRow(QTreeWidgetItem* row, const contract::TrafficCounters& counters)
{
    const QStringList texts = ProgramRowTexts(counters);
    for (int column = 1; column <= texts.size(); ++column)
        row->setText(column, texts.at(column - 1));
}

void MainWindow::OnSpeedTimer()
{
    const contract::StatBlock* block = GetStatBlock();
    if (!block)
        return;

    const QString rate = RateText(ReadTotals(*block));
    speedLabel->setText(rate);

    if (!shareData || !contract::LoadConnected(*shareData)) {
        UpdateTrayToolTip(QString(), QString());
        return;
    }

    StartServer();

    QTreeWidget* list = ui->connectionList;
    SyncProgramRows(list, ReadProgramStats(*block),
        [this](QTreeWidgetItem* row, const contract::TrafficCounters& counters) { FillProgramRow(row, counters); });
    const int rows = list->topLevelItemCount();
    list->headerItem()->setText(0, tr("Program [%1]").arg(rows));
    const QString programs = rows == 1 ? tr("1 App") : tr("%1 Apps").arg(rows);
    UpdateTrayToolTip(QString(), rate + QStringLiteral(", ") + programs);
}
