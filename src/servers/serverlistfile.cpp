#include "serverlistfile.h"

bool ReadServerList(const QString& text, XmlEntryList& list)
{
    if (text.size() > kMaxServerListChars)
        return false;
    return ReadXmlArray(text, list);
}

bool IsHiddenServer(const XmlEntry& entry)
{
    return entry.value(QStringLiteral("hide")).trimmed() == QLatin1String("1");
}

bool IsUsableServer(const XmlEntry& entry)
{
    return !IsHiddenServer(entry) && !entry.value(QStringLiteral("country")).isEmpty();
}

XmlEntryList ParseServerList(const QString& text)
{
    XmlEntryList entries;
    ReadServerList(text, entries);
    return entries;
}

int CountUsableServerEntries(const QString& text)
{
    return CountUsableServerEntries(ParseServerList(text));
}

int CountUsableServerEntries(const XmlEntryList& entries)
{
    int usable = 0;
    for (const XmlEntry& entry : entries) {
        if (IsUsableServer(entry))
            ++usable;
    }
    return usable;
}
