/*
 * Reads the statistics block the service shares through a named file mapping and turns it into the
 * window's figures and texts. A single static mapping serves GetStatBlock and ReadProxyHealth, and
 * each of them gives up when Open fails. Entries are copied out of the shared memory before use.
 * SyncProgramRows then brings the Connections list into line with a program map.
 */
#include "statsreader.h"

#include "platformhelpers.h"
#include "sharedobjects.h"

#include "contract/names.h"

#include <QCoreApplication>
#include <QTreeWidget>

#include <cstring>

namespace {

QString Tr(const char* text)
{
    // Translating under "MainWindow" puts these strings in the window's translation context.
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
    // The mapping is built on first use and shared by every later call for the rest of the run.
    static CFileMapping mapping(
        QString::fromLatin1(contract::kStatBlockName), contract::kStatBlockFullSize, /*create=*/true);
    return mapping;
}

} // namespace

contract::StatBlock* GetStatBlock()
{
    CFileMapping& mapping = StatMapping();
    if (!mapping.Open())
        return nullptr;
    return static_cast<contract::StatBlock*>(mapping.view());
}

bool ReadProxyHealth(contract::ProxyHealth& health)
{
    CFileMapping& mapping = StatMapping();
    if (!mapping.Open())
        return false;
    // The health record sits after the block; ProxyHealthOf is given the mapped size, so it
    // returns null when the mapping is too small, and LoadProxyHealth can still refuse.
    const contract::ProxyHealth* tail = contract::ProxyHealthOf(mapping.view(), mapping.mappedSize());
    return tail && contract::LoadProxyHealth(*tail, health);
}

contract::TrafficCounters ReadTotals(const contract::StatBlock& block)
{
    contract::TrafficCounters totals;
    std::memcpy(&totals, &block.totals, sizeof totals);
    return totals;
}

ProgramStats ReadProgramStats(const contract::StatBlock& block)
{
    ProgramStats programs;
    // Only the usable entries are read, and each name takes its length from ProgramNameLength. For
    // a name that appears twice, insert keeps the later entry.
    const std::size_t count = contract::UsableProgramCount(block);
    for (std::size_t i = 0; i < count; ++i) {
        contract::ProgramStat entry;
        std::memcpy(&entry, &block.programs[i], sizeof entry);
        const QString name = QString::fromLatin1(entry.name, static_cast<int>(contract::ProgramNameLength(entry)));
        programs.insert(name, entry.counters);
    }
    return programs;
}

QString RateText(const contract::TrafficCounters& counters)
{
    // The rate is TCP plus UDP: 1000 plus 500 gives FormatSize(1500) followed by "/s".
    return PerSecond(counters.tcpRate + counters.udpRate);
}

QStringList ProgramRowTexts(const contract::TrafficCounters& c)
{
    // One arg() call: a size text never gets its own "%n" replaced. The
    // UDP bytes in brackets agree with the columns: B is what the program
    // sent, A what it received.
    const QString detail = Tr("TCP: %1/s Connects: %2, UDP: %3/s Connects: %4 [Send:%5,Recv:%6]")
                               .arg(FormatSize(c.tcpRate), QString::number(c.tcpConnects), FormatSize(c.udpRate),
                                   QString::number(c.udpConnects), FormatSize(c.udpBytesB), FormatSize(c.udpBytesA));
    // The columns are bytes sent (B), bytes received (A), the combined rate and the detail line.
    return {
        FormatSize(c.tcpBytesB + c.udpBytesB),
        FormatSize(c.tcpBytesA + c.udpBytesA),
        PerSecond(c.udpRate + c.tcpRate),
        detail,
    };
}

void SyncProgramRows(QTreeWidget* list, const ProgramStats& programs,
    const std::function<void(QTreeWidgetItem*, const contract::TrafficCounters&)>& fill)
{
    // Rows are matched to programs by their column-0 text. A matched row is filled and dropped
    // from the copy; an unmatched row is deleted without advancing i. What is left becomes new
    // rows: rows a, b with programs b, c give a deleted, b filled and c added.
    ProgramStats left = programs;
    for (int i = 0; i < list->topLevelItemCount();) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        const auto found = left.find(row->text(0));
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
        auto* row = new QTreeWidgetItem(QStringList { it.key() });
        fill(row, it.value());
        added.append(row);
    }
    // New rows go in with one call, after the existing rows.
    list->addTopLevelItems(added);
}
