// Reading a "proxys.xml" server list text into server records, and the
// rules that decide which servers count and which are shown.
#pragma once

#include "serverrecord.h"

#include <QVector>

// A list text longer than this is refused unread. Real lists stay far below
// (10,000 servers are about 4 MB); a 30 MB download must not stall the
// window in parsing or build a million rows.
constexpr int kMaxServerListChars = 12 * 1024 * 1024;

// Appends the servers of `text` to `records`, in document order, each read
// straight into its record (values that repeat, such as countries, ports
// and flags, share one copy). False, with `records` unchanged, when the
// text is not well-formed XML, is refused as hostile or too long.
bool ReadServerList(const QString& text, QVector<ServerRecord>& records);

// The servers of `text`; none when it cannot be read.
QVector<ServerRecord> ParseServerList(const QString& text);

// The trimmed "hide" value is exactly "1".
bool IsHiddenServer(const ServerRecord& server);
// Neither hidden nor without a country.
bool IsUsableServer(const ServerRecord& server);
// The number of usable servers of a list text; 0 for a text that cannot be
// read.
int CountUsableServerEntries(const QString& text);
int CountUsableServerEntries(const QVector<ServerRecord>& servers);
