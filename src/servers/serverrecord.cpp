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

// The named fields, in the order of ServerRecord::Named and of their
// presence bits.
struct FieldMember {
    const char* key;
    QString ServerRecord::*member;
};

const FieldMember kNamedFields[] = {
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

constexpr int kNamedCount = int(sizeof kNamedFields / sizeof kNamedFields[0]);

const FieldMember* FindNamed(const QString& key)
{
    for (const FieldMember& field : kNamedFields) {
        if (key == QLatin1String(field.key))
            return &field;
    }
    return nullptr;
}

// `name` lower-cased equals `key` (ASCII lower case); false for any name
// that is not plain ASCII.
bool AsciiKeyIs(QStringView name, const char* key)
{
    int i = 0;
    for (; key[i]; ++i) {
        if (i >= name.size())
            return false;
        ushort c = name.at(i).unicode();
        if (c >= 'A' && c <= 'Z')
            c = ushort(c + ('a' - 'A'));
        if (c != ushort(key[i]))
            return false;
    }
    return i == name.size();
}

bool IsAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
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
        if (const FieldMember* named = FindNamed(field.key()))
            SetNamedField(int(named - kNamedFields), field.value());
        else
            otherFields.append({ field.key(), field.value() });
    }
    Complete();
}

int ServerRecord::NamedField(QStringView elementName)
{
    const QStringView name = elementName.trimmed();
    // Lower-casing outside ASCII may change a name's length or turn it
    // into ASCII: such names take the exact way.
    if (!IsAscii(name)) {
        const FieldMember* named = FindNamed(XmlArrayKey(name));
        return named ? int(named - kNamedFields) : -1;
    }
    for (int i = 0; i < kNamedCount; ++i) {
        if (AsciiKeyIs(name, kNamedFields[i].key))
            return i;
    }
    return -1;
}

void ServerRecord::SetNamedField(int field, QString value)
{
    if (field < 0 || field >= kNamedCount)
        return;
    this->*(kNamedFields[field].member) = std::move(value);
    present |= 1u << field;
}

void ServerRecord::SetOtherField(const QString& key, QString value)
{
    for (auto& field : otherFields) {
        if (field.first == key) {
            field.second = std::move(value);
            return;
        }
    }
    otherFields.append({ key, std::move(value) });
}

void ServerRecord::Complete()
{
    port = ParseServerPort(portText);
    bar = BarState { 0, 100, ParseServerStrength(Value(QStringLiteral("strength"))) };
    hasIpv4 = ParseIpv4(ip, ipv4);
}

QString ServerRecord::Value(const QString& key) const
{
    if (const FieldMember* named = FindNamed(key))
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
    for (const FieldMember& named : kNamedFields) {
        if (present & (1u << (&named - kNamedFields)))
            entry.insert(QString::fromLatin1(named.key), this->*(named.member));
    }
    for (const auto& field : otherFields)
        entry.insert(field.first, field.second);
    return entry;
}

void ServerRecord::TakeLookedUpAddress(const QString& address)
{
    SetNamedField(IpField, address);
    hasIpv4 = ParseIpv4(ip, ipv4);
    hostNotFound = false;
}

QString ServerRecord::TagText() const
{
    return CellText(tag);
}

QString ServerRecord::LocationText() const
{
    // One arg() call, so a "%2" inside a country name stays as it is.
    QString address = CellText(ShownAddress());
    if (hostNotFound && ip.isEmpty())
        address = QCoreApplication::translate("MainWindow", "%1 (address not found)").arg(address);
    return QStringLiteral("%1,%2,%3").arg(CellText(country), CellText(city), address);
}

QString ServerRecord::FiguresText() const
{
    if (!figures.shown)
        return QString();
    return QCoreApplication::translate("MainWindow", "Current:%3ms, Success:%1/%2, TotalConnection:%4")
        .arg(QString::number(figures.replies), QString::number(figures.probes), QString::number(figures.lastRttMs),
            QString::number(figures.totalConnections));
}
