// The proxy record as it lands in the shared data block: field limits,
// padding, the byte that is never written, the port.
#include "proxyrecord.h"

#include <QtTest>

#include <cstring>

namespace {

// Fill byte written over fields and blocks before a call, so any byte the code under test leaves
// alone still reads as this marker.
constexpr char kMarker = char(0x5A);

} // namespace

class TestConnectionRecord : public QObject {
    Q_OBJECT

private slots:
    // Rows give the input bytes and the prefix expected in the field; every byte after that prefix
    // up to index 54 must be zero.
    void fieldKeepsAtMost55BytesAndNeverTouchesThe56th_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("short") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
        QTest::newRow("55 bytes") << QByteArray(55, 'a') << QByteArray(55, 'a');
        QTest::newRow("56 bytes") << QByteArray(56, 'b') << QByteArray(55, 'b');
        // Only the first 55 bytes survive, all of them from the leading run of 'c'.
        QTest::newRow("200 bytes") << QByteArray(150, 'c') + QByteArray(50, 'd') << QByteArray(55, 'c');
        // Cut by bytes, like every other field of the block.
        const QByteArray accents = QStringLiteral("\u00e9").repeated(30).toUtf8();
        // Thirty U+00E9 characters take 60 bytes in UTF-8; 55 is odd, so the cut keeps 27 whole
        // characters and the first byte of the 28th.
        QTest::newRow("two-byte characters") << accents << accents.left(55);
    }

    void fieldKeepsAtMost55BytesAndNeverTouchesThe56th()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, stored);
        char field[contract::kProxyFieldSize];
        std::memset(field, kMarker, sizeof field);
        CopyProxyField(field, text);
        QCOMPARE(QByteArray(field, stored.size()), stored);
        // Bytes 0 to 54 hold the text and then zero padding, so the stored text always ends with a
        // zero inside the field unless it fills all 55 bytes.
        for (int i = stored.size(); i < 55; ++i)
            QCOMPARE(field[i], '\0');
        // Index 55 is the byte CopyProxyField must never write, whatever the length of the text.
        QCOMPARE(field[55], kMarker);
    }

    // Writing 55 'x' and then "abc" must zero bytes 3 to 54; byte 55 stays zero from the
    // initializer, so all 56 bytes compare as "abc" plus 53 zeros.
    void shorterTextClearsWhatALongerOneLeft()
    {
        char field[contract::kProxyFieldSize] = {};
        CopyProxyField(field, QByteArray(55, 'x'));
        CopyProxyField(field, QByteArray("abc"));
        QCOMPARE(QByteArray(field), QByteArray("abc"));
        QCOMPARE(QByteArray(field, 56), QByteArray("abc") + QByteArray(53, '\0'));
    }

    // Anything that is not a plain decimal in 0..65535 yields 0: 70000 overflows 16 bits, -1 is
    // negative, "0x50" is hex and the empty string has no digits.
    void portIsAnUnsigned16BitDecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("8080") << "8080" << 8080;
        QTest::newRow("65535") << "65535" << 65535;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("70000") << "70000" << 0;
        QTest::newRow("-1") << "-1" << 0;
        QTest::newRow("word") << "socks" << 0;
        QTest::newRow("hex") << "0x50" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void portIsAnUnsigned16BitDecimal()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(int(ProxyPortOf(text)), port);
    }

    // Only the four text fields and the port are written; the marker-filled block shows that every
    // other byte is left alone.
    void recordIsWrittenFieldByField()
    {
        contract::ShareData block;
        std::memset(&block, kMarker, sizeof block);
        const XmlEntry server { { "ip", "192.0.2.7" }, { "port", "1080" }, { "user", "ann" }, { "pass", "s3cret" },
            { "protocol", "socks5" }, { "country", "Canada" } };
        WriteProxyRecord(block, server);

        // Ten bytes take in the nine address characters and the terminating zero.
        QCOMPARE(QByteArray(block.proxyHost, 10), QByteArray("192.0.2.7\0", 10));
        QCOMPARE(block.proxyPort, quint16(1080));
        QCOMPARE(QByteArray(block.proxyUser), QByteArray("ann"));
        QCOMPARE(QByteArray(block.proxyPass), QByteArray("s3cret"));
        QCOMPARE(QByteArray(block.proxyProtocol), QByteArray("socks5"));
        for (const char* field : { block.proxyHost, block.proxyUser, block.proxyPass, block.proxyProtocol })
            QCOMPARE(field[55], kMarker);
        // The rest of the block is someone else's.
        QCOMPARE(block.connected, quint8(kMarker));
        // A two-byte field that was left alone reads as two marker bytes, 0x5A5A.
        QCOMPARE(block.errorCode, quint16(0x5A5A));
        QCOMPARE(block.tcpBindPort, quint16(0x5A5A));
        QCOMPARE(block.encryptData, quint8(kMarker));
    }
};

QTEST_GUILESS_MAIN(TestConnectionRecord)
#include "test_proxyrecord.moc"
