// How the connection controller and the latency test change a server row:
// its record, and through the tree's ServerRows the widgets of the row when
// it is on screen. Rows off screen keep the state in their record.
#pragma once

#include "latencybar.h"

class QTreeWidget;
class QTreeWidgetItem;
class ServerAddressIndex;
class ServerRows;
struct ServerRecord;

// The row widgets of the server tree, or null while it has none.
ServerRows* RowWidgetsOf(QTreeWidget* tree);

// The reply index of the server tree, made on first use.
ServerAddressIndex* AddressIndexOf(QTreeWidget* tree);

BarState BarOf(const ServerRecord& record);
void SetRowBar(ServerRows* widgets, QTreeWidgetItem* row, ServerRecord& record, const BarState& bar);
// The record's isConnected and the button's connect or disconnect look.
void SetRowConnected(ServerRows* widgets, QTreeWidgetItem* row, ServerRecord& record, bool connected);
