// The "Array"/"Element" XML list format of the server list.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

using XmlEntry = QMap<QString, QString>;
using XmlEntryList = QList<XmlEntry>;

// Parses `text` and appends one map per entry to `list` (never clears it).
// False when the text is not well-formed XML or is refused as hostile (the
// list is then unchanged); true otherwise, also when there is no "Array" or
// "Element" element.
bool ReadXmlArray(const QString& text, XmlEntryList& list);
