// One proxy server of the list, as every part of the client sees it: its
// fields from the list file, its probe counters, and the state of its row's
// strength bar and connect button.
//
// Lists run to tens of thousands of servers, so a record is compact: the
// fields the client reads are members (repeated values such as countries,
// ports and flags share one copy across records), the rest of the entry
// keeps to a small vector, and no text is formatted until a row is shown.
#pragma once

#include "xmlarray.h"

#include <QIcon>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringView>
#include <QVector>
#include <QtGlobal>

// The strength bar of a row: its range and value.
struct BarState {
    int minimum = 0;
    int maximum = 100;
    int value = 0;

    bool operator==(const BarState& other) const
    {
        return minimum == other.minimum && maximum == other.maximum && value == other.value;
    }

    // As a bar widget would keep it: the maximum never below the minimum,
    // the value inside the range.
    BarState KeptInRange() const
    {
        const int top = qMax(minimum, maximum);
        return { minimum, top, qBound(minimum, value, top) };
    }
};
Q_DECLARE_METATYPE(BarState)

// The probe figures a row shows: taken when a reply comes in or a pass is
// closed, not while probes are on their way.
struct ShownFigures {
    qint32 replies = 0;
    qint32 probes = 0;
    qint32 lastRttMs = 0;
    quint32 totalConnections = 0;
    bool shown = false; // no figures before the first reply or pass end
};

struct ServerRecord {
    // The fields of the list entry ("image" already rewritten to its path).
    QString tag;
    QString country;
    QString city;
    QString ip;
    QString host;
    QString portText; // "port" as the list has it
    QString protocol;
    QString user;
    QString pass;
    QString image;
    // Every other key of the entry ("strength", "hide", unknown ones), in
    // key order.
    QVector<QPair<QString, QString>> otherFields;
    quint16 present = 0; // which of the named fields the entry had, one bit each

    quint16 port = 0; // "port" truncated to 16 bits; 0 when not a number
    // "ip" parsed once (network byte order, as inet_addr gives it), so that
    // matching a probe reply never parses addresses again.
    quint32 ipv4 = 0;
    bool hasIpv4 = false;

    qint32 lastRttMs = 0; // last answered probe; -1 after a miss
    qint32 missedReplies = 0; // misses in a row
    qint32 replies = 0;
    qint32 probes = 0;
    quint32 probeSentTick = 0; // 0: no probe outstanding
    quint32 totalConnections = 0; // reported by the server's last reply
    bool isConnected = false; // the client uses this server; its button disconnects
    // The entry gave only "host", and looking it up found no address.
    bool hostNotFound = false;

    BarState bar; // 0..100 at "strength" until the first reply or miss
    ShownFigures figures;
    QIcon flag; // the "image" picture scaled for the row; shared by equal names

    ServerRecord() = default;
    // Every field from a list entry: counters zero, bar 0..100 at
    // "strength" (0 when it is not a number from 0 to 100), no flag.
    explicit ServerRecord(const XmlEntry& entry);

    // Filling a record field by field, as a list is read: the named field
    // a field's element name stands for (-1 for any other key), its value
    // (a later value of a key wins), then Complete() once all are in.
    enum Named {
        TagField,
        CountryField,
        CityField,
        IpField,
        HostField,
        PortField,
        ProtocolField,
        UserField,
        PassField,
        ImageField
    };
    static int NamedField(QStringView elementName);
    void SetNamedField(int field, QString value);
    void SetOtherField(const QString& key, QString value);
    // Port, address and the bar's start from the fields.
    void Complete();

    // The value of `key` as the entry had it; empty when it had none.
    QString Value(const QString& key) const;
    // The whole entry again.
    XmlEntry Attributes() const;
    // The address "host" was found at: it becomes "ip", so that the row is
    // probed and connected like one the list gave an address.
    void TakeLookedUpAddress(const QString& address);

    // "ip", or "host" when "ip" is empty: the address the row shows
    // (LocationText adds when the host was not found).
    const QString& ShownAddress() const { return ip.isEmpty() ? host : ip; }
    // The texts of the row's cells: "tag", "country,city,address" and the
    // probe figures, each cut to what a cell can show.
    QString TagText() const;
    QString LocationText() const;
    QString FiguresText() const; // empty before any figures were shown
};
Q_DECLARE_METATYPE(ServerRecord)

// "port" as the record holds it: a decimal number truncated to 16 bits, 0
// when it is not a number.
quint16 ParseServerPort(const QString& text);
// "strength" as the bar starts: 0 to 100, 0 for anything else.
int ParseServerStrength(const QString& text);
