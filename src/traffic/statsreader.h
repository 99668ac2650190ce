// Reading the service's statistics block "brellon_stat" and turning it into
// the texts of the status bar and the connections list.
//
// The service writes the block while we read it, without a lock: the count
// is clamped, names never run past their field, and what is read is copied
// out at once.
#pragma once

#include "contract/statblock.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// The block, created on first use and kept for the rest of the run; null
// when it can be neither created nor mapped.
contract::StatBlock* GetStatBlock();

// Program name -> counters, ordered by name; a later entry with the same
// name replaces an earlier one. Names are read up to their first NUL or
// their 32 bytes, whichever comes first.
using ProgramStats = QMap<QString, contract::TrafficCounters>;
ProgramStats ReadProgramStats(const contract::StatBlock& block);

// The service's counts of connects through the proxy in use; false when
// the block has no room for them (an older program made it) or the service
// was busy writing them.
bool ReadProxyHealth(contract::ProxyHealth& health);

// A copy of the totals, read once.
contract::TrafficCounters ReadTotals(const contract::StatBlock& block);

// tcpRate + udpRate (bytes per second, as the service publishes them) as a
// size per second; unsigned 32-bit arithmetic.
QString RateText(const contract::TrafficCounters& counters);

// Columns 1 to 4 of a program's row: sent, received, rate, detail.
constexpr int kProgramTextColumns = 4;
QString ProgramColumnText(const contract::TrafficCounters& counters, int column);
QStringList ProgramRowTexts(const contract::TrafficCounters& counters);

// The part of the block the window shows, as last seen: a tick whose block
// did not change has nothing to redo.
class StatSnapshot {
public:
    // Keeps what `block` shows now; true when it differs from what was
    // kept (always the first time, and after Forget()).
    bool Take(const contract::StatBlock& block);
    void Forget();

private:
    QByteArray bytes_;
    bool taken_ = false;
};

// Brings the list in step with `programs`: a row whose column 0 names a
// program is refreshed in place by `fill`, a row naming none is removed,
// and programs without a row get one at the end, in name order, made by
// `makeRow` (a plain row naming the program when there is none). Then the
// view hears of the changed rows it shows (TellViewOfChangedRows).
void SyncProgramRows(QTreeWidget* list, const ProgramStats& programs,
    const std::function<void(QTreeWidgetItem*, const contract::TrafficCounters&)>& fill,
    const std::function<QTreeWidgetItem*(const QString&)>& makeRow = {});
