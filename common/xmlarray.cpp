#include "xmlarray.h"

#include "safexml.h"
#include "xmltext.h"

#include <QXmlStreamReader>

namespace {

const QString kArray = QStringLiteral("Array");
const QString kElement = QStringLiteral("Element");

// Moves `reader` onto the first "Array" start element, at any depth.
bool FindArray(QXmlStreamReader& reader)
{
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.qualifiedName() == kArray)
            return true;
    }
    return false;
}

XmlEntry ReadEntry(QXmlStreamReader& reader)
{
    XmlEntry entry;
    while (reader.readNextStartElement()) {
        const QString key = reader.qualifiedName().trimmed().toString().toLower();
        entry[key] = xmltext::ElementText(reader).trimmed();
    }
    return entry;
}

} // namespace

bool ReadXmlArray(const QString& text, XmlEntryList& list)
{
    if (safexml::Check(text) != safexml::Verdict::Accepted)
        return false;

    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    XmlEntryList entries;
    if (FindArray(reader)) {
        // Entries start at the first "Element" child; from there on every
        // sibling counts, whatever its name.
        bool started = false;
        while (reader.readNextStartElement()) {
            if (!started && reader.qualifiedName() != kElement) {
                reader.skipCurrentElement();
                continue;
            }
            started = true;
            entries.append(ReadEntry(reader));
        }
    }
    // The whole text must be well-formed, not only the part we used.
    if (!xmltext::FinishDocument(reader))
        return false;
    list.append(entries);
    return true;
}
