/*
 * Finds the helpers the server tree holds as direct children and writes a row's latency bar and
 * connected state. The state goes to the row's widgets through ServerRows when one exists;
 * otherwise it is kept in the record.
 */
#include "serverrowstate.h"

#include "serveraddressindex.h"
#include "serverrecord.h"
#include "serverrows.h"

#include <QTreeWidget>

ServerRows* RowWidgetsOf(QTreeWidget* tree)
{
    return tree->findChild<ServerRows*>(QString(), Qt::FindDirectChildrenOnly);
}

ServerAddressIndex* AddressIndexOf(QTreeWidget* tree)
{
    auto* index = tree->findChild<ServerAddressIndex*>(QString(), Qt::FindDirectChildrenOnly);
    // The index is created on the first call, parented to the tree, so later calls find it.
    return index ? index : new ServerAddressIndex(tree);
}

BarState BarOf(const ServerRecord& record)
{
    return { record.barMinimum, record.barMaximum, record.barValue };
}

void SetRowBar(ServerRows* widgets, QTreeWidgetItem* row, ServerRecord& record, const BarState& bar)
{
    if (widgets) {
        widgets->SetBar(row, bar.minimum, bar.maximum, bar.value);
        return;
    }
    record.barMinimum = bar.minimum;
    // The stored bar is kept consistent: minimum 0, maximum -5 and value 7 become maximum 0 and
    // value 0.
    record.barMaximum = qMax(bar.minimum, bar.maximum);
    record.barValue = qBound(record.barMinimum, bar.value, record.barMaximum);
}

void SetRowConnected(ServerRows* widgets, QTreeWidgetItem* row, ServerRecord& record, bool connected)
{
    if (widgets)
        widgets->SetConnectedLook(row, connected);
    else
        record.isConnected = connected;
}
