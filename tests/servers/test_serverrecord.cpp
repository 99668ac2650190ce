// A server record and its row: fields parsed once, the entry kept whole,
// and the texts, fonts and figures the row shows.
#include "ipv4.h"
#include "serverlistmodel.h"
#include "serverlistxml.h"
#include "serverrecord.h"

#include <QFont>
#include <QtEndian>
#include <QtTest>

class TestServerRecord : public QObject {
    Q_OBJECT

private slots:
    void ipv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes"); // as on the wire

        // Valid rows give the expected address bytes in the order they are sent on the network.
        auto ok = [](const char* name, const char* text, QByteArray bytes) {
            QTest::newRow(name) << QString::fromLatin1(text) << true << bytes;
        };
        // Invalid rows expect four zero bytes. A failed parse must set the address to zero, not
        // leave it as it was.
        auto bad = [](const char* name, const char* text) {
            QTest::newRow(name) << QString::fromLatin1(text) << false << QByteArray(4, '\0');
        };
        ok("dotted", "192.168.1.20", QByteArray("\xc0\xa8\x01\x14", 4));
        ok("zeros", "0.0.0.0", QByteArray(4, '\0'));
        ok("broadcast", "255.255.255.255", QByteArray(4, '\xff'));
        // With three parts, the last one fills the two low bytes: 258 is 1×256 + 2.
        ok("three parts, last fills two bytes", "10.1.258", QByteArray("\x0a\x01\x01\x02", 4));
        ok("two parts", "127.1", QByteArray("\x7f\x00\x00\x01", 4));
        // A single part gives all 32 bits at once.
        ok("one part", "16909060", QByteArray("\x01\x02\x03\x04", 4));
        // A leading 0x or 0X reads a part as hex, and a leading 0 reads it as octal, so 010 gives
        // 8.
        ok("hex and octal parts", "0x7f.0.010.0X1", QByteArray("\x7f\x00\x08\x01", 4));
        bad("empty", "");
        bad("blank", " ");
        bad("host name", "proxy.example.com");
        bad("byte too large", "256.1.1.1");
        bad("last part too large", "1.2.3.256");
        // With two parts, the last may fill only three bytes. 16777216 is 2^24 and does not fit.
        bad("two-part overflow", "1.16777216");
        // 4294967296 is 2^32, one above the largest 32-bit value.
        bad("one part above 32 bits", "4294967296");
        bad("five parts", "1.2.3.4.5");
        bad("empty part", "1..2.3");
        bad("trailing dot", "1.2.3.4.");
        // The leading 0 makes 08 octal, and 8 is not an octal digit.
        bad("octal digit 8", "010.08.0.1");
        bad("bare 0x", "0x.1.1.1");
        bad("sign", "-1.2.3.4");
        bad("inner blank", "1.2 .3.4");
        bad("IPv6", "::1");
    }

    void ipv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        // Starting from a non-zero value shows that the parser writes the address on success and
        // on failure alike.
        quint32 address = 12345;
        QCOMPARE(ParseIpv4(text, address), valid);
        // Comparing the raw bytes in memory checks that the address is stored in network byte
        // order whatever the host's endianness.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&address), 4), bytes);
    }

    void recordFields_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("strength");
        QTest::addColumn<int>("expectedPort");
        QTest::addColumn<int>("expectedBar");

        QTest::newRow("plain") << "8080"
                               << "87" << 8080 << 87;
        // A port that fits in an integer is cut to 16 bits: 70000 − 65536 = 4464.
        QTest::newRow("port 70000 truncated to 16 bits") << "70000"
                                                         << "100" << 4464 << 100;
        QTest::newRow("port 65536") << "65536"
                                    << "0" << 0 << 0;
        QTest::newRow("not numbers") << "socks"
                                     << "strong" << 0 << 0;
        QTest::newRow("missing") << ""
                                 << "" << 0 << 0;
        // Numbers too large to parse at all give 0 rather than a truncated value.
        QTest::newRow("absurd huge numbers") << "99999999999999999999"
                                             << "99999999999" << 0 << 0;
        // A strength outside 0–100 gives a bar value of 0; it is not clamped to 100.
        QTest::newRow("strength out of range") << "1"
                                               << "101" << 1 << 0;
        QTest::newRow("negative strength") << "1"
                                           << "-5" << 1 << 0;
    }

    void recordFields()
    {
        QFETCH(QString, port);
        QFETCH(QString, strength);
        QFETCH(int, expectedPort);
        QFETCH(int, expectedBar);
        // The record is built from the entry alone, so every counter and state flag must start at
        // zero or false.
        const ServerRecord record(
            With(With(Server("Canada", "Toronto", "1.2.3.4"), "port", port), "strength", strength));
        QCOMPARE(int(record.port), expectedPort);
        QCOMPARE(record.bar, (BarState { 0, 100, expectedBar }));
        QCOMPARE(record.lastRttMs, 0);
        QCOMPARE(record.probes, 0);
        QCOMPARE(record.probeSentTick, 0u);
        QVERIFY(!record.isConnected);
        QVERIFY(record.hasIpv4);
        QCOMPARE(record.ipv4, qToBigEndian(quint32(0x01020304)));
    }

    void rowTexts_data()
    {
        QTest::addColumn<XmlEntry>("entry");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("hasIpv4");

        const XmlEntry plain = Server("Canada", "Toronto", "1.2.3.4");
        QTest::newRow("ip") << plain << "CA"
                            << "Canada,Toronto,1.2.3.4" << true;
        QTest::newRow("host stands in for an empty ip")
            << With(With(plain, "ip", ""), "host", "ca1.example.net") << "CA"
            << "Canada,Toronto,ca1.example.net" << false;
        QTest::newRow("ip wins over host") << With(plain, "host", "ca1.example.net") << "CA"
                                           << "Canada,Toronto,1.2.3.4" << true;
        QTest::newRow("empty country") << With(With(plain, "country", ""), "tag", "") << ""
                                       << ",Toronto,1.2.3.4" << true;
        QTest::newRow("place holders in names stay as they are")
            << With(With(plain, "country", "%2%3"), "city", "%1") << "%2"
            << "%2%3,%1,1.2.3.4" << true;
        QTest::newRow("any script") << With(With(plain, "country", "日本"), "city", "القاهرة") << "日本"
                                    << "日本,القاهرة,1.2.3.4" << true;
        // An ip that does not parse is still shown as written, but it gives no address.
        QTest::newRow("unparsable ip shown as it is") << With(plain, "ip", "1.2.3.999") << "CA"
                                                      << "Canada,Toronto,1.2.3.999" << false;
    }

    void rowTexts()
    {
        QFETCH(XmlEntry, entry);
        QFETCH(QString, tag);
        QFETCH(QString, location);
        QFETCH(bool, hasIpv4);
        // The expected tag is written into the entry itself, since the first column shows the
        // entry's tag.
        entry["tag"] = tag;

        ServerListModel model;
        model.Reset({ ServerRecord(entry) });
        auto cell = [&](int column, int role = Qt::DisplayRole) { return model.index(0, column).data(role); };
        QCOMPARE(cell(0).toString(), tag);
        QCOMPARE(cell(1).toString(), location);
        QCOMPARE(cell(2).toString(), QStringLiteral("8"));
        // The connect and figures columns have no display text for a fresh record.
        QVERIFY(!cell(3).isValid());
        QVERIFY(!cell(4).isValid());
        QCOMPARE(cell(0, Qt::FontRole).value<QFont>(), QFont("Arial", 11));
        QCOMPARE(cell(1, Qt::FontRole).value<QFont>(), QFont("Arial", 10));
        QVERIFY(!cell(2, Qt::FontRole).isValid());
        // RecordRole hands out the whole record, including the entry it was built from.
        const ServerRecord record = cell(0, ServerListModel::RecordRole).value<ServerRecord>();
        QCOMPARE(record.Attributes(), entry);
        QCOMPARE(record.hasIpv4, hasIpv4);
        // When no address was parsed, the stored address must be zero.
        if (!hasIpv4)
            QCOMPARE(record.ipv4, 0u);
    }

    void entryKeptWhole()
    {
        // Named fields, others, empty values, and keys the entry lacks.
        XmlEntry entry = Server("Canada", "Toronto", "1.2.3.4");
        entry.insert("hide", "01");
        entry.insert("host", "");
        entry.insert("zone", "north");
        entry.insert("image", "data/config/ca.png");
        const ServerRecord record(entry);
        // The entry is kept unchanged, including the empty host, the "01" hide value and keys the
        // record does not interpret.
        QCOMPARE(record.Attributes(), entry);
        QCOMPARE(record.Value("zone"), QStringLiteral("north"));
        QCOMPARE(record.Value("strength"), QStringLiteral("50"));
        QCOMPARE(record.Value("image"), QStringLiteral("data/config/ca.png"));
        // A key the entry lacks reads as a null string.
        QCOMPARE(record.Value("user"), QString());
        // Reading a missing key does not add it to the entry.
        QVERIFY(!record.Attributes().contains("user"));
        QCOMPARE(record.portText, QStringLiteral("1080"));
        QCOMPARE(record.protocol, QStringLiteral("socks5"));
        QCOMPARE(ServerRecord(XmlEntry()).Attributes(), XmlEntry());
    }

    // A host name looked up becomes the entry's "ip" (the proxy record the
    // service reads takes it from there); one not found says so, and the
    // entry keeps the name.
    void lookedUpHostName()
    {
        const XmlEntry entry = With(Server("Canada", "Quebec", ""), "host", "proxy.example.invalid");
        // hostOnly has no "ip" key at all. This differs from an "ip" key with an empty value.
        XmlEntry hostOnly = entry;
        hostOnly.remove("ip");

        ServerRecord found(hostOnly);
        QCOMPARE(found.LocationText(), QStringLiteral("Canada,Quebec,proxy.example.invalid"));
        found.TakeLookedUpAddress(QStringLiteral("127.0.0.1"));
        // The looked-up address is written into the entry as its "ip"; every other key stays as it
        // was.
        QCOMPARE(found.Attributes(), With(entry, "ip", "127.0.0.1"));
        QVERIFY(found.hasIpv4);
        QCOMPARE(found.ipv4, qToBigEndian(quint32(0x7f000001)));
        QCOMPARE(found.LocationText(), QStringLiteral("Canada,Quebec,127.0.0.1"));

        ServerRecord lost(hostOnly);
        // The flag is set directly. It changes only the location text, not the entry or the
        // address.
        lost.hostNotFound = true;
        QCOMPARE(lost.LocationText(), QStringLiteral("Canada,Quebec,proxy.example.invalid (address not found)"));
        QCOMPARE(lost.Attributes(), hostOnly);
        QVERIFY(!lost.hasIpv4);
    }

    void hugeFieldsAreCutForDisplayOnly()
    {
        const QString huge(100000, QLatin1Char('x'));
        const ServerRecord record(With(With(Server("Canada", "Toronto", "1.2.3.4"), "city", huge), "tag", huge));
        // The tag shown is cut to at most 256 characters.
        QVERIFY(record.TagText().size() <= 256);
        // The location text keeps its start and its end and drops the middle of the huge city,
        // staying under 1000 characters.
        QVERIFY(record.LocationText().startsWith(QStringLiteral("Canada,xxx")));
        QVERIFY(record.LocationText().endsWith(QStringLiteral("x,1.2.3.4")));
        QVERIFY(record.LocationText().size() < 1000);
        // Only the texts shown are cut; the stored city and tag keep all 100000 characters.
        QCOMPARE(record.city, huge);
        QCOMPARE(record.Value("tag"), huge);
    }

    void figuresShowWhatTheyWereGiven()
    {
        // A row shows the figures it was last given, not the counters as
        // they run on: probes sent since then do not show.
        ServerListModel model;
        model.Reset({ ServerRecord(Server("Canada", "Toronto", "1.2.3.4")) });
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        ServerRecord& record = model.Edit(0);
        record.replies = 3;
        record.probes = 5;
        record.lastRttMs = -1;
        // The total is near the 32-bit limit, which checks that it is shown unsigned: 0xFFFFFFF0
        // is 4294967280.
        record.totalConnections = 0xFFFFFFF0u;
        // Until figures are given, the figures column has no text, whatever the counters hold.
        QVERIFY(!model.index(0, 4).data().isValid());
        // The first four values mirror replies, probes, lastRttMs and totalConnections as set
        // above.
        record.figures = { 3, 5, -1, 0xFFFFFFF0u, true };
        // This probe comes after the snapshot, so the text still shows 5, not 6.
        ++record.probes;
        model.RowsChanged(0, 0);
        QCOMPARE(model.index(0, 4).data().toString(),
            QStringLiteral("Current:-1ms, Success:3/5, TotalConnection:4294967280"));
        // One change for the range, never a single cell.
        QCOMPARE(changes.size(), 1);
        // The signal's top-left and bottom-right indexes differ, so the change covers more than
        // one cell.
        QVERIFY(changes.at(0).at(0).toModelIndex() != changes.at(0).at(1).toModelIndex());

        // New figures, a new text.
        record.figures = { 1, 1, 30, 7, true };
        // The text follows the new figures on the next read, even with no RowsChanged call.
        QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("Current:30ms, Success:1/1, TotalConnection:7"));
    }

    void barStaysInsideItsRange()
    {
        ServerListModel model;
        model.Reset({ ServerRecord(Server("Canada", "Toronto", "1.2.3.4")) });
        // A value above the maximum is clamped to it: 150 becomes 100.
        model.SetBar(0, { 0, 100, 150 });
        QCOMPARE(model.index(0, 2).data(ServerListModel::BarRole).value<BarState>(), (BarState { 0, 100, 100 }));
        model.SetBar(0, { 0, 3000, -5 });
        QCOMPARE(model.Record(0).bar, (BarState { 0, 3000, 0 }));
        // When the minimum exceeds the maximum, the maximum is raised to the minimum and the value
        // is clamped into that one-point range. Here 10 becomes 50, and 20 becomes 50.
        model.SetBar(0, { 50, 10, 20 });
        QCOMPARE(model.Record(0).bar, (BarState { 50, 50, 50 }));
        // An out-of-range row is ignored and does not fail.
        model.SetBar(7, { 0, 1, 1 }); // no such row: nothing happens
        // The connected state is off until SetConnected sets it for that row.
        QVERIFY(!model.index(0, 3).data(ServerListModel::ConnectedRole).toBool());
        model.SetConnected(0, true);
        QVERIFY(model.index(0, 3).data(ServerListModel::ConnectedRole).toBool());
    }
};

QTEST_MAIN(TestServerRecord)
#include "test_serverrecord.moc"
