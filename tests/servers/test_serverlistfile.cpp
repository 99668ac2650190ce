// Reading a list text straight into server records: the same servers as
// the entries the generic reader gives, which of them count as usable, and
// what a hostile text gives.
#include "serverlistfile.h"
#include "serverlistxml.h"

#include <QtTest>

namespace {

// Builds a text whose only country refers to an entity that expands ten-fold at each of nine
// levels. a9 stands for 10^9 copies of "lol", about 3×10^9 characters, if a reader were to expand
// it.
QString BillionLaughs()
{
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE Array [\n<!ENTITY a0 \"lol\">\n");
    // Each entity a1 to a9 holds ten references to the one before it. That is what multiplies the
    // size by ten per level.
    for (int i = 1; i < 10; ++i)
        text += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">\n")
                    .arg(i)
                    .arg(i - 1);
    // The single entry's country is a9. A usable count other than zero would mean the nested
    // entities were expanded into a real country.
    return text + QStringLiteral("]>\n<Array><Element><country>&a9;</country></Element></Array>");
}

} // namespace

class TestServerListFile : public QObject {
    Q_OBJECT

private slots:
    void usable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("usable");

        // The base entry is const and reused by several rows below. With therefore has to yield a
        // new entry each time and leaves ca unchanged.
        const XmlEntry ca = Server("Canada", "Toronto", "1.2.3.4");
        QTest::newRow("two servers") << ServerListXml({ ca, Server("Japan", "Tokyo", "5.6.7.8") }) << 2;
        // Only the value "1" hides an entry, after surrounding blanks are trimmed. This row and
        // the next one together pin that rule down.
        QTest::newRow("hide 1 with blanks hides") << ServerListXml({ With(ca, "hide", " 1 "), ca }) << 1;
        QTest::newRow("hide 01, true, yes, 0 do not hide") << ServerListXml(
            { With(ca, "hide", "01"), With(ca, "hide", "true"), With(ca, "hide", "yes"), With(ca, "hide", "0") })
                                                           << 4;
        // An entry counts only with a non-empty country, so here just the second, unchanged copy
        // is usable.
        QTest::newRow("empty country does not count") << ServerListXml({ With(ca, "country", ""), ca }) << 1;
        // The ip may be empty if a host is given; such an entry still counts as usable.
        QTest::newRow("host without ip counts")
            << ServerListXml({ With(With(ca, "ip", ""), "host", "h.example") }) << 1;
        // Tag names are matched regardless of case, and blanks around the country value do not
        // make it empty.
        QTest::newRow("capitalised Country with blanks around Canada")
            << QStringLiteral("<Array><Element><Country>  Canada  </Country></Element></Array>") << 1;
        QTest::newRow("all hidden or countryless")
            << ServerListXml({ With(ca, "hide", "1"), With(ca, "country", "") }) << 0;
        // Counting starts at the first Element tag. A (before it) is skipped, while B and the
        // later Server-named C both count, giving 2.
        QTest::newRow("entries from the first Element on, whatever their name") << QStringLiteral(
            "<Array><Server><country>A</country></Server><Element><country>B</country>"
            "</Element><Server><country>C</country></Server></Array>") << 2;
        QTest::newRow("empty text") << QString() << 0;
        QTest::newRow("no entries") << QStringLiteral("<Array/>") << 0;
        // A truncated document counts nothing, even though one complete country was read before
        // the break.
        QTest::newRow("not well-formed") << QStringLiteral("<Array><Element><country>A</country>") << 0;
        QTest::newRow("HTML error page") << QStringLiteral(
            "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
            "<p>The requested URL was not found<br></p></body></html>")
                                         << 0;
        QTest::newRow("well-formed HTML") << QStringLiteral("<html><body><p>Error</p></body></html>") << 0;
        QTest::newRow("entity bomb") << BillionLaughs() << 0;
        // A declared external entity must not be fetched or expanded; the text counts zero
        // entries.
        QTest::newRow("external entity") << QStringLiteral(
            "<!DOCTYPE Array [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
            "<Array><Element><country>&x;</country></Element></Array>")
                                         << 0;
        QTest::newRow("plain text") << QStringLiteral("Service Unavailable") << 0;
    }

    void usable()
    {
        QFETCH(QString, text);
        QFETCH(int, usable);
        // The whole table runs through CountUsableServerEntries alone, with no records built.
        QCOMPARE(CountUsableServerEntries(text), usable);
    }

    // Whatever the names look like, a record holds what the entry map of
    // the generic reader holds: keys trimmed and lower-cased, the later of
    // a repeated key, unknown keys kept.
    void recordsHoldWhatTheEntriesHold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << ServerListXml({ Server("Canada", "Toronto", "1.2.3.4"),
            With(With(Server("Peru", "Lima", ""), "host", "h.example"), "zone", "south") });
        QTest::newRow("names in capitals and blanks")
            << QStringLiteral("<Array><Element><COUNTRY>Canada</COUNTRY><Ip> 1.2.3.4 </Ip><PoRt>8080</PoRt>"
                              "<Strength>77</Strength><HIDE>0</HIDE></Element></Array>");
        QTest::newRow("a key twice: the later wins") << QStringLiteral(
            "<Array><Element><city>A</city><CITY>B</CITY><zone>1</zone><Zone>2</Zone></Element></Array>");
        // Lower-casing outside ASCII: the Kelvin sign becomes "k", a dotted
        // capital I becomes two characters; neither name is a known key.
        QTest::newRow("names beyond ASCII")
            << QString::fromUtf8("<Array><Element><İp>9.9.9.9</İp><country>C</country><Key>v</Key>"
                                 "<Über>x</Über></Element></Array>");
        QTest::newRow("empty values and elements")
            << QStringLiteral("<Array><Element><country/><tag></tag><pass>  </pass></Element><Element/></Array>");
    }

    void recordsHoldWhatTheEntriesHold()
    {
        QFETCH(QString, text);
        XmlEntryList entries;
        // Every text in this table must be accepted by the generic reader, so that both readers
        // can be compared row by row.
        QVERIFY(ReadXmlArray(text, entries));
        const QVector<ServerRecord> records = ParseServerList(text);
        QCOMPARE(records.size(), entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            // Beyond the raw key map, the fields derived from it are checked too. A record built
            // from the generic entry has to give the same port, address and bar as one parsed
            // straight from text.
            QCOMPARE(records.at(i).Attributes(), entries.at(i));
            const ServerRecord fromEntry(entries.at(i));
            QCOMPARE(records.at(i).port, fromEntry.port);
            QCOMPARE(records.at(i).hasIpv4, fromEntry.hasIpv4);
            QCOMPARE(records.at(i).ipv4, fromEntry.ipv4);
            QCOMPARE(records.at(i).bar, fromEntry.bar);
        }
    }

    void oversizedListIsRefusedUnread()
    {
        // 30 MB of well-formed servers: refused whole, so nothing is parsed
        // or built from it.
        const QString one = ServerListXml({ Server("Canada", "Toronto", "1.2.3.4") });
        // Cuts one "<Element>…</Element>" block out of the generated list: from the first
        // "<Element>" up to just before "</Array>".
        const QString element = one.mid(one.indexOf("<Element>"), one.indexOf("</Array>") - one.indexOf("<Element>"));
        QString text = QStringLiteral("<Array>");
        // Reserving a little over the target avoids repeated reallocation while the loop appends
        // about 30 Mi characters.
        text.reserve(31 * 1024 * 1024);
        while (text.size() < 30 * 1024 * 1024)
            text += element;
        text += QStringLiteral("</Array>");

        // The list already holds one record, so the test can show that a refused read leaves it
        // unchanged.
        QVector<ServerRecord> list { ServerRecord(XmlEntry { { "kept", "1" } }) };
        QVERIFY(!ReadServerList(text, list));
        QCOMPARE(list.size(), 1);
        // The size limit applies to counting as well: an oversized text counts zero usable
        // entries.
        QCOMPARE(CountUsableServerEntries(text), 0);
    }

    void hugeFieldsAreRead()
    {
        // 100000 copies of one CJK character. Stored fields are not cut, so the country read back
        // has to equal the whole string.
        const QString huge(100000, QChar(0x4e2d));
        QVector<ServerRecord> list;
        QVERIFY(ReadServerList(ServerListXml({ Server(huge, huge, huge, huge) }), list));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).country, huge);
        QCOMPARE(CountUsableServerEntries(ServerListXml({ Server(huge, huge, huge, huge) })), 1);
    }

    void readAppends()
    {
        QVector<ServerRecord> list { ServerRecord(XmlEntry { { "country", "First" } }) };
        QVERIFY(ReadServerList(ServerListXml({ Server("Canada", "Toronto", "1.2.3.4") }), list));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).country, QStringLiteral("First"));
        QCOMPARE(list.at(1).country, QStringLiteral("Canada"));
        // These defaults come from the Server helper's entry. The bar takes its value from the
        // strength field and a 0–100 range.
        QCOMPARE(list.at(1).port, quint16(1080));
        QVERIFY(list.at(1).hasIpv4);
        QCOMPARE(list.at(1).bar, (BarState { 0, 100, 50 }));
        // A read that fails appends nothing, even though an Element start tag was already seen.
        QVERIFY(!ReadServerList(QStringLiteral("<Array><Element>"), list));
        QCOMPARE(list.size(), 2);
    }
};

QTEST_MAIN(TestServerListFile)
#include "test_serverlistfile.moc"
