// The "Array"/"Element" list reader.
#include "xmlarray.h"

#include <QtTest>

// Data-driven cases feed read(); appendsToTheList() and notWellFormed() also check that the list
// passed in is extended on success and left as it was on failure.
class TestXmlArray : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an XML text with the entries ReadXmlArray must append to an empty list: one
    // map of lower-cased field name to trimmed text per entry.
    void read_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<XmlEntryList>("expected");

        QTest::newRow("two entries") << QStringLiteral("<Array><Element><ip>1.2.3.4</ip><port>80</port></Element>"
                                                       "<Element><ip>5.6.7.8</ip></Element></Array>")
                                     << XmlEntryList { { { "ip", "1.2.3.4" }, { "port", "80" } },
                                            { { "ip", "5.6.7.8" } } };
        // Once an Element has been seen, every later child of the Array counts as an entry
        // whatever its name, so Server gives {a: 2} and the empty <x/> gives an empty entry.
        QTest::newRow("siblings of any name after the first Element")
            << QStringLiteral("<Array><Element><a>1</a></Element><Server><a>2</a></Server><x/></Array>")
            << XmlEntryList { { { "a", "1" } }, { { "a", "2" } }, {} };
        // Children before the first Element add nothing, so Header's field a = 0 never appears.
        QTest::newRow("siblings before the first Element are skipped")
            << QStringLiteral("<Array><Header><a>0</a></Header><Element><a>1</a></Element></Array>")
            << XmlEntryList { { { "a", "1" } } };
        // IP and ip both become the key ip, so the second value replaces the first and the entry
        // keeps two keys, not three.
        QTest::newRow("field names lower-cased, later duplicate wins")
            << QStringLiteral("<Array><Element><IP>first</IP><ip>second</ip><Country>CA</Country></Element></Array>")
            << XmlEntryList { { { "ip", "second" }, { "country", "CA" } } };
        // Only leading and trailing whitespace goes; the two spaces inside "a  b" stay.
        QTest::newRow("values trimmed") << QStringLiteral(
            "<Array><Element><ip>\n  1.2.3.4 \t</ip><name> a  b </name></Element></Array>")
                                        << XmlEntryList { { { "ip", "1.2.3.4" }, { "name", "a  b" } } };
        // The declaration and the whitespace between tags add no fields and no entries.
        QTest::newRow("indented file") << QStringLiteral(
            "<?xml version=\"1.0\"?>\n<Array>\n  <Element>\n    <ip>1.2.3.4</ip>\n"
            "    <port>8080</port>\n  </Element>\n</Array>\n")
                                       << XmlEntryList { { { "ip", "1.2.3.4" }, { "port", "8080" } } };
        // A field's text gathers all the text below it: &amp; becomes & and the text of <b> is
        // joined in, giving "a & b".
        QTest::newRow("field text includes nested text and entities")
            << QStringLiteral("<Array><Element><desc>a &amp; <b>b</b></desc></Element></Array>")
            << XmlEntryList { { { "desc", "a & b" } } };
        QTest::newRow("Array below the root")
            << QStringLiteral("<Root><Array><Element><a>1</a></Element></Array></Root>")
            << XmlEntryList { { { "a", "1" } } };
        // Reading stops after the first Array, so the entry of the second one is never added.
        QTest::newRow("only the first Array") << QStringLiteral("<Root><Array><Element><a>1</a></Element></Array>"
                                                                "<Array><Element><a>2</a></Element></Array></Root>")
                                              << XmlEntryList { { { "a", "1" } } };
        // A document with no Array still reads as a success, with nothing appended.
        QTest::newRow("no Array") << QStringLiteral("<Vars><a>1</a></Vars>") << XmlEntryList {};
        QTest::newRow("Array without Element")
            << QStringLiteral("<Array><Item><a>1</a></Item></Array>") << XmlEntryList {};
        // Only child elements become fields; the ip attribute on Element is ignored.
        QTest::newRow("attributes are no fields")
            << QStringLiteral("<Array><Element ip=\"9.9.9.9\"><port>1</port></Element></Array>")
            << XmlEntryList { { { "port", "1" } } };
    }

    void read()
    {
        QFETCH(QString, text);
        QFETCH(XmlEntryList, expected);
        XmlEntryList list;
        QVERIFY(ReadXmlArray(text, list));
        QCOMPARE(list, expected);
    }

    void appendsToTheList()
    {
        // The list starts with one entry so the check can tell appending from replacing.
        XmlEntryList list { { { "kept", "yes" } } };
        QVERIFY(ReadXmlArray(QStringLiteral("<Array><Element><a>1</a></Element></Array>"), list));
        QCOMPARE(list, (XmlEntryList { { { "kept", "yes" } }, { { "a", "1" } } }));
    }

    // Each text here must make ReadXmlArray return false.
    void notWellFormed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("unclosed") << QStringLiteral("<Array><Element><a>1</a></Element>");
        QTest::newRow("mismatched") << QStringLiteral("<Array><Element><a>1</b></Element></Array>");
        // The entries are complete before the stray <oops>, yet the whole read fails and none of
        // them may be appended.
        QTest::newRow("broken after the entries") << QStringLiteral("<Array><Element><a>1</a></Element></Array><oops>");
        QTest::newRow("html error page") << QStringLiteral("<html><body>404 Not Found<br></body></html>");
        // nbsp is not one of XML's five predefined entities and nothing declares it, so the reader
        // has to report an error.
        QTest::newRow("undeclared entity") << QStringLiteral("<Array><Element><a>&nbsp;</a></Element></Array>");
    }

    void notWellFormed()
    {
        QFETCH(QString, text);
        XmlEntryList list { { { "kept", "yes" } } };
        QVERIFY(!ReadXmlArray(text, list));
        // On failure the list must come back exactly as given, with no partial entries added.
        QCOMPARE(list, (XmlEntryList { { { "kept", "yes" } } }));
    }

    void largeList()
    {
        QString text = QStringLiteral("<Array>");
        for (int i = 0; i < 10000; ++i)
            text += QStringLiteral("<Element><ip>10.0.%1.%2</ip><port>%3</port></Element>")
                        .arg(i / 256)
                        .arg(i % 256)
                        .arg(1000 + i);
        text += QStringLiteral("</Array>");
        XmlEntryList list;
        QVERIFY(ReadXmlArray(text, list));
        QCOMPARE(list.size(), 10000);
        QCOMPARE(list.last().value(QStringLiteral("ip")), QStringLiteral("10.0.39.15"));
        QCOMPARE(list.last().value(QStringLiteral("port")), QStringLiteral("10999"));
    }
};

QTEST_GUILESS_MAIN(TestXmlArray)
#include "test_xmlarray.moc"
