// A server list document ("proxys.xml") written from entries, for tests
// that hand the client a list.
#pragma once

#include "xmlarray.h"

#include <QString>
#include <QXmlStreamWriter>

// A "proxys.xml" document holding `entries` in order.
inline QString ServerListXml(const XmlEntryList& entries)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.writeStartDocument();
    writer.writeStartElement("Array");
    for (const XmlEntry& entry : entries) {
        writer.writeStartElement("Element");
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it)
            writer.writeTextElement(it.key(), it.value());
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}
