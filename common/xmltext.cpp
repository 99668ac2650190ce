/*
 * Turns raw XML bytes into text, then reads values through a QXmlStreamReader that the caller has
 * already positioned.
 */
#include "xmltext.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>

namespace xmltext {
namespace {

// Returns null unless the bytes open with an XML declaration that names an encoding Qt knows.
QTextCodec* DeclaredCodec(const QByteArray& data)
{
    if (!data.startsWith("<?xml"))
        return nullptr;
    const int end = data.indexOf("?>");
    if (end < 0)
        return nullptr;
    // The back-reference makes the closing quote match the opening one.
    static const QRegularExpression kEncoding(QStringLiteral("encoding\\s*=\\s*([\"'])([A-Za-z0-9._:-]+)\\1"));
    const QRegularExpressionMatch match = kEncoding.match(QString::fromLatin1(data.left(end)));
    return match.hasMatch() ? QTextCodec::codecForName(match.captured(2).toLatin1()) : nullptr;
}

bool IsWhiteSpace(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}

} // namespace

QString Decode(const QByteArray& data)
{
    QTextCodec* codec = QTextCodec::codecForUtfText(data, nullptr);
    if (!codec)
        codec = DeclaredCodec(data);
    if (!codec)
        codec = QTextCodec::codecForMib(106); // UTF-8
    QString text = codec->toUnicode(data);
    // The codec may leave a byte-order mark as U+FEFF, which would otherwise start the returned
    // text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString ElementText(QXmlStreamReader& reader)
{
    QString result;
    QString run;
    // Plain text is flushed at each markup boundary and kept only if it is not all blanks: "<a> x
    // <b/>  </a>" yields " x ".
    const auto endRun = [&] {
        if (!IsWhiteSpace(run))
            result += run;
        run.clear();
    };
    // Depth 1 stands for the element the reader is on, and the loop ends after its matching end
    // element.
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
            // CDATA is kept even when it is only blanks.
            if (reader.isCDATA()) {
                endRun();
                result += reader.text();
            } else {
                run += reader.text();
            }
            break;
        case QXmlStreamReader::StartElement:
            endRun();
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            endRun();
            --depth;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            endRun();
            break;
        default:
            break;
        }
    }
    return result;
}

// Drains the reader so that errors late in the document are still reported.
bool FinishDocument(QXmlStreamReader& reader)
{
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace xmltext
