#include "cvars.h"

#include "runtimelog.h"
#include "safefile.h"
#include "safexml.h"
#include "xmltext.h"

#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

const QString kRoot = QStringLiteral("Vars");

// Keys become element names; one that is not a name could not be read back
// and would make the whole file unreadable, so Save leaves it out. The
// reader that reads the file back decides what a name is.
bool IsElementName(const QString& key)
{
    if (key.isEmpty() || key.contains(QLatin1Char('>')) || key.contains(QLatin1Char('/')))
        return false;
    QXmlStreamReader reader(QLatin1Char('<') + key + QLatin1String("/>"));
    reader.setNamespaceProcessing(false);
    if (!reader.readNextStartElement() || reader.qualifiedName() != key || !reader.attributes().isEmpty())
        return false;
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

bool IsXmlChar(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xFFFD);
}

// Escapes what text content cannot hold literally ("<", "&", the ">" of
// "]]>"). A CR is written as a character reference because a literal one
// would be read back as LF; characters XML cannot carry at all (controls,
// lone surrogates) are dropped.
QString EscapeText(const QString& value)
{
    QString out;
    out.reserve(value.size());
    const int n = value.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('<')) {
            out += QLatin1String("&lt;");
        } else if (c == QLatin1Char('&')) {
            out += QLatin1String("&amp;");
        } else if (c == QLatin1Char('>')) {
            out += out.endsWith(QLatin1String("]]")) ? QLatin1String("&gt;") : QLatin1String(">");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("&#13;");
        } else if (c.isHighSurrogate() && i + 1 < n && value.at(i + 1).isLowSurrogate()) {
            out += c;
            out += value.at(++i);
        } else if (!c.isSurrogate() && IsXmlChar(c)) {
            out += c;
        }
    }
    return out;
}

} // namespace

CVars::CVars(const QString& path)
    : path_(path)
{
    if (!path_.isEmpty())
        Reload();
}

bool CVars::Load(const QString& path)
{
    path_ = path;
    return Reload();
}

bool CVars::Reload()
{
    values_.clear();
    if (path_.isEmpty())
        return false;
    // Only a regular file of bounded size is read: a pipe or device there
    // must not hold up the start, nor fill the memory.
    QByteArray data;
    QString why;
    if (!ReadRegularFile(path_, safexml::kMaxLength, &data, &why)) {
        const QFileInfo there(path_);
        if (there.exists() || there.isSymLink())
            WriteRuntimeLog(QStringLiteral("Settings not read: %1").arg(why));
        return false;
    }
    const QString text = xmltext::Decode(data);
    if (safexml::Check(text) != safexml::Verdict::Accepted)
        return false;

    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    QMap<QString, QString> values;
    if (reader.readNextStartElement() && reader.qualifiedName() == kRoot) {
        while (reader.readNextStartElement()) {
            const QString key = reader.qualifiedName().toString();
            values[key] = xmltext::ElementText(reader);
        }
    }
    // The whole document must be well-formed, not only the part we used.
    if (!xmltext::FinishDocument(reader))
        return false;
    values_ = values;
    return true;
}

QString CVars::Value(SettingKey key) const
{
    return values_.value(key.Name());
}

void CVars::Set(SettingKey key, const QString& value)
{
    values_.insert(key.Name(), value);
}

void CVars::SetByName(const QString& name, const QString& value)
{
    values_.insert(name, value);
}

QString CVars::ToXml() const
{
    QString xml;
    xml.reserve(64 * (values_.size() + 1));
    xml += QLatin1Char('<') + kRoot + QLatin1String(">\n");
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
        if (!IsElementName(it.key()))
            continue;
        xml += QLatin1String(" <");
        xml += it.key();
        xml += QLatin1Char('>');
        xml += EscapeText(it.value());
        xml += QLatin1String("</");
        xml += it.key();
        xml += QLatin1String(">\n");
    }
    xml += QLatin1String("</") + kRoot + QLatin1String(">\n");
    return xml;
}

WriteResult CVars::Save() const
{
    // Every failure is logged here, so that callers need not.
    QString why = QStringLiteral("the settings have no file");
    if (!path_.isEmpty() && ReplaceFileSafely(path_, ToXml().toUtf8(), &why))
        return WriteResult::Done();
    WriteRuntimeLog(QStringLiteral("Save settings failed: %1").arg(why));
    return WriteResult::Failed(why);
}
