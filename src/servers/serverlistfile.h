// Reading a "proxys.xml" server list text into entries, and the rules that
// decide which entries count and which are shown.
#pragma once

#include "xmlarray.h"

// A list text longer than this is refused unread. Real lists stay far below
// (10,000 servers are about 4 MB); a 30 MB download must not stall the
// window in parsing or build a million rows.
constexpr int kMaxServerListChars = 12 * 1024 * 1024;
// Appends the entries of `text` to `list`. False, with `list` unchanged,
// when the text is not well-formed XML, is refused as hostile or too long.
bool ReadServerList(const QString& text, XmlEntryList& list);

// The entries of `text`; none when it cannot be read.
XmlEntryList ParseServerList(const QString& text);

// The trimmed "hide" value is exactly "1".
bool IsHiddenServer(const XmlEntry& entry);
// Neither hidden nor without a country.
bool IsUsableServer(const XmlEntry& entry);
// The number of usable entries of a list text; 0 for a text that cannot be
// read.
int CountUsableServerEntries(const QString& text);
int CountUsableServerEntries(const XmlEntryList& entries);
