#include "serverrecord.h"

#include "ipv4.h"

#include <QFont>

namespace {

// The longest text a cell shows; the record keeps the full values. A cell
// lays out its whole text on every paint, so a hostile list with huge
// fields would otherwise make the view crawl.
constexpr int kMaxCellText = 256;

QString CellText(const QString& text)
{
    return text.size() > kMaxCellText ? text.left(kMaxCellText) : text;
}

const QFont& TagFont()
{
    static const QFont font(QStringLiteral("Arial"), 11);
    return font;
}

const QFont& LocationFont()
{
    static const QFont font(QStringLiteral("Arial"), 10);
    return font;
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
    : attributes(entry)
    , port(ParseServerPort(entry.value(QStringLiteral("port"))))
    , barValue(ParseServerStrength(entry.value(QStringLiteral("strength"))))
{
    hasIpv4 = ParseIpv4(entry.value(QStringLiteral("ip")), ipv4);
}

ServerItem::ServerItem(const XmlEntry& entry)
    : QTreeWidgetItem(Type)
    , record(entry)
{
    const QString ip = entry.value(QStringLiteral("ip"));
    const QString address = ip.isEmpty() ? entry.value(QStringLiteral("host")) : ip;
    // One arg() call, so a "%2" inside a country name stays as it is.
    const QString location = QStringLiteral("%1,%2,%3")
                                 .arg(CellText(entry.value(QStringLiteral("country"))),
                                     CellText(entry.value(QStringLiteral("city"))), CellText(address));

    setFont(0, TagFont());
    setFont(1, LocationFont());
    setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&record)));
    setText(0, CellText(entry.value(QStringLiteral("tag"))));
    setText(1, location);
    setText(2, QStringLiteral("8"));
}

ServerRecord* RecordOf(const QTreeWidgetItem* item)
{
    // A copy made by clone() is a plain item that carries the original's
    // address: only the item that owns the record may lead to it.
    auto* server = dynamic_cast<const ServerItem*>(item);
    if (!server || !item->data(0, Qt::UserRole).isValid())
        return nullptr;
    return const_cast<ServerRecord*>(&server->record);
}
