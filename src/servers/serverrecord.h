// One proxy server of the list, as every part of the client sees it: its
// fields from the list file, its probe counters, and the state of its row's
// strength bar and connect button.
#pragma once

#include "xmlarray.h"

#include <QTreeWidgetItem>
#include <QtGlobal>

struct ServerRecord {
    XmlEntry attributes; // all fields of the server ("image" already rewritten)
    quint16 port = 0; // "port" truncated to 16 bits; 0 when not a number
    qint32 lastRttMs = 0; // last answered probe; -1 after a miss
    qint32 missedReplies = 0; // misses in a row
    qint32 replies = 0;
    qint32 probes = 0;
    quint32 probeSentTick = 0; // 0: no probe outstanding
    quint32 totalConnections = 0; // reported by the server's last reply
    bool isConnected = false; // the client uses this server; its button disconnects

    // "ip" parsed once (network byte order, as inet_addr gives it), so that
    // matching a probe reply never parses addresses again.
    quint32 ipv4 = 0;
    bool hasIpv4 = false;

    // The strength bar: the row shows these whether or not a bar widget
    // exists for it right now.
    int barMinimum = 0;
    int barMaximum = 100;
    int barValue = 0;

    // Fills every field from a list entry: counters zero, bar 0..100 at
    // "strength" (0 when it is not a number from 0 to 100).
    explicit ServerRecord(const XmlEntry& entry = XmlEntry());
};

// A row of the server tree; it owns its record. Column 0 carries the
// record's address as user-role data, so code that only has a plain
// QTreeWidgetItem finds it with RecordOf().
class ServerItem : public QTreeWidgetItem {
public:
    enum { Type = QTreeWidgetItem::UserType + 31 };

    // The row's texts, fonts and record; the flag icon is set by whoever
    // builds the row, so that rows can share one scaled picture.
    explicit ServerItem(const XmlEntry& entry);
    ServerRecord record;
};

// The record of a row, or null for a row that carries none (a plain item,
// or one whose user-role data was cleared).
ServerRecord* RecordOf(const QTreeWidgetItem* item);

// "port" as the record holds it: a decimal number truncated to 16 bits, 0
// when it is not a number.
quint16 ParseServerPort(const QString& text);
// "strength" as the bar starts: 0 to 100, 0 for anything else.
int ParseServerStrength(const QString& text);
