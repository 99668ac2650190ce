#include "serverrecord.h"

#include "ipv4.h"

#include <QCoreApplication>

namespace {

// The longest text a cell shows; the record keeps the full values. A cell
// lays out its whole text on every paint, so a hostile list with huge
// fields would otherwise make the view crawl.
constexpr int kMaxCellText = 256;

QString CellText(const QString& text)
{
    return text.size() > kMaxCellText ? text.left(kMaxCellText) : text;
}

// The named fields, in the order of their presence bits.
struct NamedField {
    const char* key;
    QString ServerRecord::*member;
};

const NamedField kNamedFields[] = {
    { "tag", &ServerRecord::tag },
    { "country", &ServerRecord::country },
    { "city", &ServerRecord::city },
    { "ip", &ServerRecord::ip },
    { "host", &ServerRecord::host },
    { "port", &ServerRecord::portText },
    { "protocol", &ServerRecord::protocol },
    { "user", &ServerRecord::user },
    { "pass", &ServerRecord::pass },
    { "image", &ServerRecord::image },
};

const NamedField* FindNamed(const QString& key)
{
    for (const NamedField& field : kNamedFields) {
        if (key == QLatin1String(field.key))
            return &field;
    }
    return nullptr;
}

} // namespace

quint16 ParseServerPort(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? static_cast<quint16>(value) : 0;
}

int ParseServerStrength(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 0 && value <= 100 ? value : 0;
}

ServerRecord::ServerRecord(const XmlEntry& entry)
{
    for (auto field = entry.constBegin(); field != entry.constEnd(); ++field) {
        if (const NamedField* named = FindNamed(field.key())) {
            this->*(named->member) = field.value();
            present |= 1u << (named - kNamedFields);
        } else {
            otherFields.append({ field.key(), field.value() });
        }
    }
    port = ParseServerPort(portText);
    bar.value = ParseServerStrength(Value(QStringLiteral("strength")));
    hasIpv4 = ParseIpv4(ip, ipv4);
}

QString ServerRecord::Value(const QString& key) const
{
    if (const NamedField* named = FindNamed(key))
        return this->*(named->member);
    for (const auto& field : otherFields) {
        if (field.first == key)
            return field.second;
    }
    return QString();
}

XmlEntry ServerRecord::Attributes() const
{
    XmlEntry entry;
    for (const NamedField& named : kNamedFields) {
        if (present & (1u << (&named - kNamedFields)))
            entry.insert(QString::fromLatin1(named.key), this->*(named.member));
    }
    for (const auto& field : otherFields)
        entry.insert(field.first, field.second);
    return entry;
}

QString ServerRecord::TagText() const
{
    return CellText(tag);
}

QString ServerRecord::LocationText() const
{
    // One arg() call, so a "%2" inside a country name stays as it is.
    return QStringLiteral("%1,%2,%3").arg(CellText(country), CellText(city), CellText(ShownAddress()));
}

QString ServerRecord::FiguresText() const
{
    if (!figures.shown)
        return QString();
    return QCoreApplication::translate("MainWindow", "Current:%3ms, Success:%1/%2, TotalConnection:%4")
        .arg(QString::number(figures.replies), QString::number(figures.probes), QString::number(figures.lastRttMs),
            QString::number(figures.totalConnections));
}
