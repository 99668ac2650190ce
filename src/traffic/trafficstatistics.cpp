#include "trafficstatistics.h"

#include "programrow.h"
#include "programrowdelegate.h"

#include <QCoreApplication>
#include <QTreeWidget>

namespace {

QString ProgramsHeader(int rows)
{
    return QCoreApplication::translate("MainWindow", "Program [%1]").arg(rows);
}

} // namespace

TrafficStatistics::TrafficStatistics(QTreeWidget* connections, const contract::ShareData* block, QObject* parent)
    : QObject(parent)
    , connections_(connections)
    , block_(block)
{
    connections_->setHeaderLabels({ QCoreApplication::translate("MainWindow", "Process"),
        QCoreApplication::translate("MainWindow", "Data Send"), QCoreApplication::translate("MainWindow", "Data Recv"),
        QCoreApplication::translate("MainWindow", "Rate"), QCoreApplication::translate("MainWindow", "Detail") });
    connections_->setColumnWidth(0, 160);
    connections_->setColumnWidth(1, 90);
    connections_->setColumnWidth(2, 90);
    connections_->setColumnWidth(3, 90);
    connections_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row is one line of text: the view need not lay out each changed
    // cell to learn its row's height (a reading changes up to 2,048).
    connections_->setUniformRowHeights(true);
    connections_->setItemDelegate(new ProgramRowDelegate(connections_));

    connect(&timer_, &QTimer::timeout, this, &TrafficStatistics::Tick);
}

void TrafficStatistics::Start()
{
    // Once started the timer never stops: a running one keeps its rhythm.
    if (!timer_.isActive())
        timer_.start(kIntervalMs);
}

bool TrafficStatistics::Connected() const
{
    return block_ && contract::LoadConnected(*block_);
}

void TrafficStatistics::Tick()
{
    Refresh();
    emit ticked();
}

void TrafficStatistics::Refresh()
{
    const contract::StatBlock* block = GetStatBlock();
    if (!block)
        return;
    const bool connected = Connected();
    // The watchdog looks on every reading.
    if (connected)
        emit connectedReading();
    // Nothing new from the service and nothing new here: the window already
    // shows it all.
    const bool changed = shown_.Take(*block);
    if (!changed && connected == shownConnected_)
        return;
    shownConnected_ = connected;

    const QString rate = RateText(ReadTotals(*block));
    emit rateRead(rate, connected);
    if (!connected)
        return;

    SyncProgramRows(connections_, ReadProgramStats(*block), FillProgramRow,
        [](const QString& program) { return new ProgramRow(program); });
    const int rows = connections_->topLevelItemCount();
    connections_->headerItem()->setText(0, ProgramsHeader(rows));
    emit programsShown(rate, rows);
}

void TrafficStatistics::ClearPrograms()
{
    connections_->clear();
    shown_.Forget(); // the next reading fills the rows again
    connections_->headerItem()->setText(0, ProgramsHeader(0));
}
