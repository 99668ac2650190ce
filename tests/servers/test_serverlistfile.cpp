// Which entries of a list text count as usable servers, and what a hostile
// text gives.
#include "serverlistfile.h"
#include "serverlistxml.h"

#include <QtTest>

namespace {

QString BillionLaughs()
{
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE Array [\n<!ENTITY a0 \"lol\">\n");
    for (int i = 1; i < 10; ++i)
        text += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">\n")
                    .arg(i)
                    .arg(i - 1);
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

        const XmlEntry ca = Server("Canada", "Toronto", "1.2.3.4");
        QTest::newRow("two servers") << ServerListXml({ ca, Server("Japan", "Tokyo", "5.6.7.8") }) << 2;
        QTest::newRow("hide 1 with blanks hides") << ServerListXml({ With(ca, "hide", " 1 "), ca }) << 1;
        QTest::newRow("hide 01, true, yes, 0 do not hide") << ServerListXml(
            { With(ca, "hide", "01"), With(ca, "hide", "true"), With(ca, "hide", "yes"), With(ca, "hide", "0") })
                                                           << 4;
        QTest::newRow("empty country does not count") << ServerListXml({ With(ca, "country", ""), ca }) << 1;
        QTest::newRow("host without ip counts")
            << ServerListXml({ With(With(ca, "ip", ""), "host", "h.example") }) << 1;
        QTest::newRow("capitalised Country with blanks around Canada")
            << QStringLiteral("<Array><Element><Country>  Canada  </Country></Element></Array>") << 1;
        QTest::newRow("all hidden or countryless")
            << ServerListXml({ With(ca, "hide", "1"), With(ca, "country", "") }) << 0;
        QTest::newRow("entries from the first Element on, whatever their name") << QStringLiteral(
            "<Array><Server><country>A</country></Server><Element><country>B</country>"
            "</Element><Server><country>C</country></Server></Array>") << 2;
        QTest::newRow("empty text") << QString() << 0;
        QTest::newRow("no entries") << QStringLiteral("<Array/>") << 0;
        QTest::newRow("not well-formed") << QStringLiteral("<Array><Element><country>A</country>") << 0;
        QTest::newRow("HTML error page") << QStringLiteral(
            "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
            "<p>The requested URL was not found<br></p></body></html>")
                                         << 0;
        QTest::newRow("well-formed HTML") << QStringLiteral("<html><body><p>Error</p></body></html>") << 0;
        QTest::newRow("entity bomb") << BillionLaughs() << 0;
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
        QCOMPARE(CountUsableServerEntries(text), usable);
    }

    void oversizedListIsRefusedUnread()
    {
        // 30 MB of well-formed servers: refused whole, so nothing is parsed
        // or built from it.
        const QString one = ServerListXml({ Server("Canada", "Toronto", "1.2.3.4") });
        const QString element = one.mid(one.indexOf("<Element>"), one.indexOf("</Array>") - one.indexOf("<Element>"));
        QString text = QStringLiteral("<Array>");
        text.reserve(31 * 1024 * 1024);
        while (text.size() < 30 * 1024 * 1024)
            text += element;
        text += QStringLiteral("</Array>");

        XmlEntryList list { XmlEntry { { "kept", "1" } } };
        QVERIFY(!ReadServerList(text, list));
        QCOMPARE(list.size(), 1);
        QCOMPARE(CountUsableServerEntries(text), 0);
    }

    void hugeFieldsAreRead()
    {
        const QString huge(100000, QChar(0x4e2d));
        XmlEntryList list;
        QVERIFY(ReadServerList(ServerListXml({ Server(huge, huge, huge, huge) }), list));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).value("country"), huge);
        QCOMPARE(CountUsableServerEntries(ServerListXml({ Server(huge, huge, huge, huge) })), 1);
    }

    void readAppends()
    {
        XmlEntryList list { XmlEntry { { "country", "First" } } };
        QVERIFY(ReadServerList(ServerListXml({ Server("Canada", "Toronto", "1.2.3.4") }), list));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).value("country"), QStringLiteral("First"));
        QCOMPARE(list.at(1).value("country"), QStringLiteral("Canada"));
        QVERIFY(!ReadServerList(QStringLiteral("<Array><Element>"), list));
        QCOMPARE(list.size(), 2);
    }
};

QTEST_MAIN(TestServerListFile)
#include "test_serverlistfile.moc"
