/*
 * Reads the service's statistics block and turns it into the connections list. The mapping is made
 * once and reused, the totals and program entries are copied out before use, and counters become
 * column texts only on request. StatSnapshot tells whether anything changed since the last tick.
 * SyncProgramRows brings the list's rows in line with the programs and then tells the view.
 */
#include "statsreader.h"

#include "platformhelpers.h"
#include "programrow.h"
#include "sharedobjects.h"

#include "contract/names.h"

#include <QCoreApplication>
#include <QTreeWidget>

#include <cstring>

namespace {

QString Tr(const char* text)
{
    // Translated in the "MainWindow" context, so these texts share that window's translation
    // entries.
    return QCoreApplication::translate("MainWindow", text);
}

QString PerSecond(quint32 bytes)
{
    return Tr("%1/s").arg(FormatSize(bytes));
}

} // namespace

namespace {

CFileMapping& StatMapping()
{
    // Made on first use with create set; as a function-local static it lives until the process
    // ends and every caller shares it.
    static CFileMapping mapping(
        QString::fromLatin1(contract::kStatBlockName), contract::kStatBlockFullSize, /*create=*/true);
    return mapping;
}

} // namespace

contract::StatBlock* GetStatBlock()
{
    CFileMapping& mapping = StatMapping();
    // Open returns at once when the block is already mapped, so calling it on each read costs
    // little and retries after a failure.
    if (!mapping.Open())
        return nullptr;
    return static_cast<contract::StatBlock*>(mapping.view());
}

bool ReadProxyHealth(contract::ProxyHealth& health)
{
    CFileMapping& mapping = StatMapping();
    if (!mapping.Open())
        return false;
    const contract::ProxyHealth* tail = contract::ProxyHealthOf(mapping.view(), mapping.mappedSize());
    // The health record is found from the whole mapping and its real size; a null record gives
    // false without loading anything.
    return tail && contract::LoadProxyHealth(*tail, health);
}

contract::TrafficCounters ReadTotals(const contract::StatBlock& block)
{
    contract::TrafficCounters totals;
    // Copied out in one go because the service may be writing the block; later code reads the
    // copy, not the live memory.
    std::memcpy(&totals, &block.totals, sizeof totals);
    return totals;
}

ProgramStats ReadProgramStats(const contract::StatBlock& block)
{
    ProgramStats programs;
    // Only usable entries are read, and a repeated name keeps the counters of the later entry.
    const std::size_t count = contract::UsableProgramCount(block);
    for (std::size_t i = 0; i < count; ++i) {
        contract::ProgramStat entry;
        std::memcpy(&entry, &block.programs[i], sizeof entry);
        // The name is taken with its stored length, not up to a terminator.
        const QString name = QString::fromLatin1(entry.name, static_cast<int>(contract::ProgramNameLength(entry)));
        programs.insert(name, entry.counters);
    }
    return programs;
}

QString RateText(const contract::TrafficCounters& counters)
{
    // The sum of both rates, e.g. TCP 1000 and UDP 500 give FormatSize(1500) followed by "/s".
    return PerSecond(counters.tcpRate + counters.udpRate);
}

QString ProgramColumnText(const contract::TrafficCounters& c, int column)
{
    switch (column) {
    case 1:
        // Columns 1 and 2 each add the TCP and UDP byte counts, of side B and side A respectively.
        return FormatSize(c.tcpBytesB + c.udpBytesB);
    case 2:
        return FormatSize(c.tcpBytesA + c.udpBytesA);
    case 3:
        return PerSecond(c.udpRate + c.tcpRate);
    case 4:
        // One arg() call: a size text never gets its own "%n" replaced. The
        // UDP bytes in brackets agree with the columns: B is what the
        // program sent, A what it received.
        return Tr("TCP: %1/s Connects: %2, UDP: %3/s Connects: %4 [Send:%5,Recv:%6]")
            .arg(FormatSize(c.tcpRate), QString::number(c.tcpConnects), FormatSize(c.udpRate),
                QString::number(c.udpConnects), FormatSize(c.udpBytesB), FormatSize(c.udpBytesA));
    default:
        // Any other column, the name column 0 included, gives an empty text.
        return QString();
    }
}

QStringList ProgramRowTexts(const contract::TrafficCounters& c)
{
    QStringList texts;
    for (int column = 1; column <= kProgramTextColumns; ++column)
        texts.append(ProgramColumnText(c, column));
    return texts;
}

bool StatSnapshot::Take(const contract::StatBlock& block)
{
    // What the list and the status bar show: the totals and the programs
    // in use. Copied first, compared after: the service may be writing.
    const std::size_t count = contract::UsableProgramCount(block);
    // The snapshot covers the totals plus the usable entries only. For example, 3 usable programs
    // give sizeof totals plus 3 entry sizes, and a change in the slots past them is not seen.
    const int size = int(sizeof block.totals + count * sizeof block.programs[0]);
    QByteArray now(size, Qt::Uninitialized);
    std::memcpy(now.data(), &block.totals, sizeof block.totals);
    std::memcpy(now.data() + sizeof block.totals, block.programs, count * sizeof block.programs[0]);
    // A change in the usable count alone also differs here, since the arrays then have different
    // sizes.
    if (taken_ && now == bytes_)
        return false;
    bytes_ = std::move(now);
    taken_ = true;
    return true;
}

void StatSnapshot::Forget()
{
    // The next Take then reports a change whatever the block holds.
    taken_ = false;
    bytes_.clear();
}

namespace {

void SyncRows(QTreeWidget* list, const ProgramStats& programs,
    const std::function<void(QTreeWidgetItem*, const contract::TrafficCounters&)>& fill,
    const std::function<QTreeWidgetItem*(const QString&)>& makeRow)
{
    // The usual tick: the rows name the same programs in the same order.
    int i = 0;
    auto next = programs.cbegin();
    // The fast path fills rows in place while the i-th row names the i-th program in the map's
    // order.
    for (; i < list->topLevelItemCount() && next != programs.cend(); ++i, ++next) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->text(0) != next.key())
            break;
        fill(row, next.value());
    }
    // Same count and every name matched: nothing to add or remove.
    if (i == list->topLevelItemCount() && next == programs.cend())
        return;

    // From the first difference on: the rows left either name a program
    // not matched yet or go.
    ProgramStats left;
    // The programs not matched yet are copied out, so each can be claimed by only one remaining
    // row.
    for (; next != programs.cend(); ++next)
        left.insert(next.key(), next.value());
    for (; i < list->topLevelItemCount();) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        const auto found = left.find(row->text(0));
        // A row whose program has gone, or a second row for a program already claimed, is deleted
        // without advancing i.
        if (found == left.end()) {
            delete row; // the next row moves into its place
            continue;
        }
        fill(row, *found);
        left.erase(found);
        ++i;
    }
    QList<QTreeWidgetItem*> added;
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        // Without makeRow a plain item is made, and fill decides how it shows the counters.
        QTreeWidgetItem* row = makeRow ? makeRow(it.key()) : new QTreeWidgetItem(QStringList { it.key() });
        fill(row, it.value());
        added.append(row);
    }
    // New rows are appended in one call, in map order. With rows [a,c] and programs {a,b,c}, a
    // matches and c differs from b, so c is kept and filled, then b is appended. The result is
    // [a,c,b], which later ticks keep as it is.
    list->addTopLevelItems(added);
}

} // namespace

void SyncProgramRows(QTreeWidget* list, const ProgramStats& programs,
    const std::function<void(QTreeWidgetItem*, const contract::TrafficCounters&)>& fill,
    const std::function<QTreeWidgetItem*(const QString&)>& makeRow)
{
    SyncRows(list, programs, fill, makeRow);
    // Runs after every sync, so changes held by ProgramRows reach the view. Plain rows filled with
    // setText have told the view already.
    TellViewOfChangedRows(list);
}
