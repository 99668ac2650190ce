// Reading pieces shared by the XML formats (settings store, server list).
#pragma once

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

namespace xmltext {

// Decodes a whole XML file: a byte-order mark wins, then the encoding named
// in the XML declaration, else UTF-8.
QString Decode(const QByteArray& data);

// With `reader` on a start element: reads through its end element and
// returns all text inside it, child elements included, in document order.
// Runs of text between markup that are only white space are dropped (so
// indentation is no part of a value); other text is kept as it stands.
QString ElementText(QXmlStreamReader& reader);

// Reads the rest of the document; true when all of it was well-formed.
bool FinishDocument(QXmlStreamReader& reader);

} // namespace xmltext
