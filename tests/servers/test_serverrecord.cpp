// A server row and its record: fields parsed once, texts, fonts and the
// link from the row to the record.
#include "ipv4.h"
#include "serverlistxml.h"
#include "serverrecord.h"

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

        auto ok = [](const char* name, const char* text, QByteArray bytes) {
            QTest::newRow(name) << QString::fromLatin1(text) << true << bytes;
        };
        auto bad = [](const char* name, const char* text) {
            QTest::newRow(name) << QString::fromLatin1(text) << false << QByteArray(4, '\0');
        };
        ok("dotted", "192.168.1.20", QByteArray("\xc0\xa8\x01\x14", 4));
        ok("zeros", "0.0.0.0", QByteArray(4, '\0'));
        ok("broadcast", "255.255.255.255", QByteArray(4, '\xff'));
        ok("three parts, last fills two bytes", "10.1.258", QByteArray("\x0a\x01\x01\x02", 4));
        ok("two parts", "127.1", QByteArray("\x7f\x00\x00\x01", 4));
        ok("one part", "16909060", QByteArray("\x01\x02\x03\x04", 4));
        ok("hex and octal parts", "0x7f.0.010.0X1", QByteArray("\x7f\x00\x08\x01", 4));
        bad("empty", "");
        bad("blank", " ");
        bad("host name", "proxy.example.com");
        bad("byte too large", "256.1.1.1");
        bad("last part too large", "1.2.3.256");
        bad("two-part overflow", "1.16777216");
        bad("one part above 32 bits", "4294967296");
        bad("five parts", "1.2.3.4.5");
        bad("empty part", "1..2.3");
        bad("trailing dot", "1.2.3.4.");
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
        quint32 address = 12345;
        QCOMPARE(ParseIpv4(text, address), valid);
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
        QTest::newRow("port 70000 truncated to 16 bits") << "70000"
                                                         << "100" << 4464 << 100;
        QTest::newRow("port 65536") << "65536"
                                    << "0" << 0 << 0;
        QTest::newRow("not numbers") << "socks"
                                     << "strong" << 0 << 0;
        QTest::newRow("missing") << ""
                                 << "" << 0 << 0;
        QTest::newRow("absurd huge numbers") << "99999999999999999999"
                                             << "99999999999" << 0 << 0;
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
        const ServerRecord record(
            With(With(Server("Canada", "Toronto", "1.2.3.4"), "port", port), "strength", strength));
        QCOMPARE(int(record.port), expectedPort);
        QCOMPARE(record.barMinimum, 0);
        QCOMPARE(record.barMaximum, 100);
        QCOMPARE(record.barValue, expectedBar);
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
        QTest::newRow("unparsable ip shown as it is") << With(plain, "ip", "1.2.3.999") << "CA"
                                                      << "Canada,Toronto,1.2.3.999" << false;
    }

    void rowTexts()
    {
        QFETCH(XmlEntry, entry);
        QFETCH(QString, tag);
        QFETCH(QString, location);
        QFETCH(bool, hasIpv4);
        entry["tag"] = tag;

        ServerItem row(entry);
        QCOMPARE(row.text(0), tag);
        QCOMPARE(row.text(1), location);
        QCOMPARE(row.text(2), QStringLiteral("8"));
        QCOMPARE(row.text(3), QString());
        QCOMPARE(row.text(4), QString());
        QCOMPARE(row.font(0).family(), QStringLiteral("Arial"));
        QCOMPARE(row.font(0).pointSize(), 11);
        QCOMPARE(row.font(1).family(), QStringLiteral("Arial"));
        QCOMPARE(row.font(1).pointSize(), 10);
        QCOMPARE(row.record.attributes, entry);
        QCOMPARE(row.record.hasIpv4, hasIpv4);
        if (!hasIpv4)
            QCOMPARE(row.record.ipv4, 0u);
    }

    void hugeFieldsAreCutForDisplayOnly()
    {
        const QString huge(100000, QLatin1Char('x'));
        XmlEntry entry = With(With(Server("Canada", "Toronto", "1.2.3.4"), "city", huge), "tag", huge);
        ServerItem row(entry);
        QVERIFY(row.text(0).size() <= 256);
        QVERIFY(row.text(1).startsWith(QStringLiteral("Canada,xxx")));
        QVERIFY(row.text(1).endsWith(QStringLiteral("x,1.2.3.4")));
        QVERIFY(row.text(1).size() < 1000);
        QCOMPARE(row.record.attributes.value("city"), huge);
    }

    void recordOfRow()
    {
        ServerItem row(Server("Canada", "Toronto", "1.2.3.4"));
        QCOMPARE(RecordOf(&row), &row.record);
        QCOMPARE(row.data(0, Qt::UserRole).value<quintptr>(), reinterpret_cast<quintptr>(&row.record));

        // Rows without a record are skipped by everyone.
        QTreeWidgetItem plain(QStringList { "a", "b" });
        QCOMPARE(RecordOf(&plain), nullptr);
        QCOMPARE(RecordOf(nullptr), nullptr);

        // A copy carries the original's address but owns no record.
        QScopedPointer<QTreeWidgetItem> copy(row.clone());
        QCOMPARE(RecordOf(copy.data()), nullptr);

        row.setData(0, Qt::UserRole, QVariant());
        QCOMPARE(RecordOf(&row), nullptr);
    }
};

QTEST_MAIN(TestServerRecord)
#include "test_serverrecord.moc"
