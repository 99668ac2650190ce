// The "Array"/"Element" XML list format of the server list.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

using XmlEntry = QMap<QString, QString>;
using XmlEntryList = QList<XmlEntry>;

// Takes the entries of a list one field at a time, for readers that keep
// them in a form of their own.
class XmlArrayReceiver {
public:
    virtual ~XmlArrayReceiver() = default;
    virtual void BeginEntry() = 0;
    // A field of the current entry: first its element name as written (the
    // key is that name trimmed and lower-cased; the view lasts for this
    // call only), then its text, trimmed.
    virtual void FieldName(QStringView name) = 0;
    virtual void FieldText(QString text) = 0;
    virtual void EndEntry() = 0;
};

// Reads `text`, handing every entry to `receiver` in document order. False
// when the text is not well-formed XML or is refused as hostile: the
// receiver may have been handed entries before that was known, and must
// then drop them. True otherwise, also when there is no "Array" or
// "Element" element.
bool ReadXmlArray(const QString& text, XmlArrayReceiver& receiver);

// The key of a field named `name`: trimmed and lower-cased.
QString XmlArrayKey(QStringView name);

// Parses `text` and appends one map per entry to `list` (never clears it).
// False when the text is not well-formed XML or is refused as hostile (the
// list is then unchanged); true otherwise, also when there is no "Array" or
// "Element" element.
bool ReadXmlArray(const QString& text, XmlEntryList& list);
