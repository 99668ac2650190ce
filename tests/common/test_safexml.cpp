// Hostile XML from disk or the network is refused quickly and harmlessly by
// the guard and by both readers that use it. (The CTest time limit bounds
// these cases; were a bomb expanded they would not finish.)
#include "cvars.h"
#include "safexml.h"
#include "xmlarray.h"

#include "hostilexml.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using safexml::Verdict;
// Registers the enum so it can serve as a column type in QTest data rows.
Q_DECLARE_METATYPE(safexml::Verdict)

using namespace hostilexml;

class TestSafeXml : public QObject {
    Q_OBJECT

private slots:
    void hostile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Verdict>("verdict");

        // Any document type declaration with a declaration inside it is refused as HasDtd before
        // entities could be expanded, whatever it declares.
        QTest::newRow("billion laughs") << BillionLaughs() << Verdict::HasDtd;
        QTest::newRow("quadratic blowup") << QuadraticBlowup() << Verdict::HasDtd;
        QTest::newRow("external entity") << QStringLiteral(
            "<!DOCTYPE Array [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
            "<Array><Element><a>&xxe;</a></Element></Array>")
                                         << Verdict::HasDtd;
        QTest::newRow("external parameter entity")
            << QStringLiteral("<!DOCTYPE Array [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]>"
                              "<Array><Element><a>1</a></Element></Array>")
            << Verdict::HasDtd;
        // An external subset is refused too, even with no internal declarations.
        QTest::newRow("external subset") << QStringLiteral(
            "<!DOCTYPE Array SYSTEM \"http://127.0.0.1:9/x.dtd\"><Array><Element><a>&x;</a>"
            "</Element></Array>") << Verdict::HasDtd;
        QTest::newRow("attribute declarations") << AttributeDeclarations(40000) << Verdict::HasDtd;
        QTest::newRow("100000 deep") << Nested(100000) << Verdict::TooDeep;
        // kMaxDepth plus one is the first refused depth; kMaxDepth itself must pass in harmless.
        QTest::newRow("one level too deep") << Nested(safexml::kMaxDepth + 1) << Verdict::TooDeep;
        QTest::newRow("100000 attributes") << WithAttributes(100000) << Verdict::TooManyAttributes;
        QTest::newRow("one attribute too many")
            << WithAttributes(safexml::kMaxAttributes + 1) << Verdict::TooManyAttributes;
        // Input that is not well formed has a verdict of its own.
        QTest::newRow("unterminated comment") << QStringLiteral("<Array><!-- ") << Verdict::NotWellFormed;
    }

    void hostile()
    {
        QFETCH(QString, text);
        QFETCH(Verdict, verdict);
        // The guard alone must give the expected verdict for each row.
        QCOMPARE(safexml::Check(text), verdict);

        // The list starts filled; a refused text must fail and leave it exactly as it was, neither
        // cleared nor partly filled.
        XmlEntryList list { { { "kept", "yes" } } };
        QVERIFY(!ReadXmlArray(text, list));
        QCOMPARE(list, (XmlEntryList { { { "kept", "yes" } } }));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("appconfig.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        CVars vars;
        // A value set before the failed load must be gone afterwards: a refused file leaves the
        // store empty.
        vars.SetByName(QStringLiteral("stale"), QStringLiteral("x"));
        QVERIFY(!vars.Load(path));
        QVERIFY(vars.Values().isEmpty());
    }

    // What the guard must let through: our formats written by other tools.
    void harmless_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("entries");

        // A document type with no internal declarations is let through.
        QTest::newRow("bare doctype") << QStringLiteral("<!DOCTYPE Array>\n<Array><Element><a>1</a></Element></Array>")
                                      << 1;
        // Declaration-like text inside comments, CDATA and processing instructions is not markup
        // and must not be taken for a DTD or for attributes.
        QTest::newRow("declaration texts in comment, cdata and pi")
            << QStringLiteral("<?xml version=\"1.0\"?><!-- <!DOCTYPE x [<!ENTITY e 'y'>]> --><?note <!ENTITY?>"
                              "<Array><Element><a><![CDATA[<!DOCTYPE a [ <b c=d e=f> ]]></a></Element></Array>")
            << 1;
        // 5000 equals signs in text content must not be counted as attributes.
        QTest::newRow("many equals signs in text") << QStringLiteral("<Array><Element><a>")
                + Repeat(QStringLiteral("x=y "), 5000) + QStringLiteral("</a></Element></Array>")
                                                   << 1;
        // Inside quoted attribute values, > does not end the tag and = does not start another
        // attribute.
        QTest::newRow("quoted > and = in attribute values")
            << QStringLiteral("<Array note=\"a>b=c\" other='=>'><Element><a>1</a></Element></Array>") << 1;
        QTest::newRow("deepest allowed") << Nested(safexml::kMaxDepth) << 1;
        QTest::newRow("most attributes allowed") << WithAttributes(safexml::kMaxAttributes) << 1;
    }

    void harmless()
    {
        QFETCH(QString, text);
        QFETCH(int, entries);
        QCOMPARE(safexml::Check(text), Verdict::Accepted);
        XmlEntryList list;
        QVERIFY(ReadXmlArray(text, list));
        QCOMPARE(list.size(), entries);
    }

    void sizeLimit()
    {
        safexml::Limits limits;
        limits.maxLength = 64;
        // "<Array>" is 7 characters and "</Array>" 8, so 64 - 15 = 49 x's make exactly 64; one
        // more character gives TooLarge.
        const QString fits
            = QStringLiteral("<Array>") + QString(64 - 15, QLatin1Char('x')) + QStringLiteral("</Array>");
        QCOMPARE(fits.size(), 64);
        QCOMPARE(safexml::Check(fits, limits), Verdict::Accepted);
        QCOMPARE(safexml::Check(fits + QLatin1Char(' '), limits), Verdict::TooLarge);
    }
};

QTEST_GUILESS_MAIN(TestSafeXml)
#include "test_safexml.moc"
