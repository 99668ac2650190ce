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

void ReadEntry(QXmlStreamReader& reader, XmlArrayReceiver& receiver)
{
    receiver.BeginEntry();
    while (reader.readNextStartElement()) {
        // The name before the text: reading the text moves the reader on.
        receiver.FieldName(reader.qualifiedName());
        receiver.FieldText(xmltext::ElementText(reader).trimmed());
    }
    receiver.EndEntry();
}

// Entries as maps, the later value of a repeated key winning.
class EntryCollector : public XmlArrayReceiver {
public:
    XmlEntryList entries;

    void BeginEntry() override { entry_.clear(); }
    void FieldName(QStringView name) override { key_ = XmlArrayKey(name); }
    void FieldText(QString text) override { entry_[key_] = std::move(text); }
    void EndEntry() override { entries.append(entry_); }

private:
    XmlEntry entry_;
    QString key_;
};

} // namespace

QString XmlArrayKey(QStringView name)
{
    return name.trimmed().toString().toLower();
}

bool ReadXmlArray(const QString& text, XmlArrayReceiver& receiver)
{
    if (safexml::Check(text) != safexml::Verdict::Accepted)
        return false;

    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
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
            ReadEntry(reader, receiver);
        }
    }
    // The whole text must be well-formed, not only the part we used.
    return xmltext::FinishDocument(reader);
}

bool ReadXmlArray(const QString& text, XmlEntryList& list)
{
    EntryCollector collector;
    if (!ReadXmlArray(text, collector))
        return false;
    list.append(collector.entries);
    return true;
}
