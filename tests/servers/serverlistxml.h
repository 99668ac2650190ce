// Server list documents and entries for the tests of this folder.
#pragma once

#include "serverlistbuilder.h"
#include "serverlistdocument.h"
#include "serverrecord.h"
#include "xmlarray.h"

#include <QString>

// A server entry with the fields the client reads most.
inline XmlEntry Server(const QString& country, const QString& city, const QString& ip, const QString& port = "1080")
{
    return XmlEntry { { "country", country }, { "city", city }, { "ip", ip }, { "port", port },
        { "protocol", "socks5" }, { "tag", country.left(2).toUpper() }, { "strength", "50" } };
}

inline XmlEntry With(XmlEntry entry, const QString& key, const QString& value)
{
    entry.insert(key, value);
    return entry;
}

// `count` visible servers "<country> <n>" at 10.<n>.
inline XmlEntryList NumberedServers(const QString& country, int count, int first = 0)
{
    XmlEntryList entries;
    for (int i = first; i < first + count; ++i)
        entries << Server(country, QStringLiteral("City%1").arg(i, 5, 10, QLatin1Char('0')),
            QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255));
    return entries;
}

// The records of `entries`, with their flags, as a load makes them.
inline QVector<ServerRecord> Records(const XmlEntryList& entries)
{
    QVector<ServerRecord> records;
    for (const XmlEntry& entry : entries)
        records.append(ServerRecord(entry));
    AttachFlags(records);
    return records;
}
