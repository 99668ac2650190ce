// The probe datagram, the reply format and the strength bar arithmetic of
// the latency test, without a window.
#include "ipv4.h"
#include "latencybar.h"
#include "probepacket.h"

#include <QtTest>

class TestLatencyProbe : public QObject {
    Q_OBJECT

private slots:
    void probeForAKnownServerIsTheFixedDatagram()
    {
        quint32 ipv4 = 0;
        // ParseIpv4 writes the address into ipv4 as the 32-bit value ProbeDatagram takes.
        QVERIFY(ParseIpv4(QStringLiteral("10.20.30.40"), ipv4));
        // "brlv2", 0, type 5, 0, 10.20.30.40, 16 zero bytes, 8080 little-endian, 0, 0; all XOR 0xAA.
        const QByteArray expected = QByteArray::fromHex("c8d8c6dc98aaafaa"
                                                        "a0beb482"
                                                        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                                        "3ab5aaaa");
        // The length is checked on its own first, so a wrong size is reported as such rather than
        // as a long hex mismatch.
        QCOMPARE(expected.size(), 32);
        QCOMPARE(ProbeDatagram(ipv4, 8080).toHex(), expected.toHex());
    }

    void packerTakesTheRequestBytesItIsToldTo()
    {
        // Every request byte distinct: the packet shows which ones it took.
        ProbeRequest request;
        // A 36-byte request whose bytes are 0x40 plus their index, so each packet byte shows which
        // request byte it came from.
        for (int i = 0; i < 36; ++i)
            request[i] = quint8(0x40 + i);
        QByteArray packet = PackProbe(request);
        QCOMPARE(packet.size(), kProbeSize);
        // Undo the XOR with 0xAA to read the plain layout.
        for (char& byte : packet)
            byte = char(byte ^ 0xAA);
        QCOMPARE(packet.left(5), QByteArray("brlv2"));
        // Packet byte 5 is request byte 26, byte 6 is request byte 0, bytes 8 to 27 are request
        // bytes 4 to 23, and bytes 28 and 29 are request bytes 24 and 25; bytes 7, 30 and 31 are
        // zero, and request bytes 1 to 3 and 27 to 35 appear nowhere.
        QCOMPARE(quint8(packet[5]), quint8(0x40 + 26));
        QCOMPARE(quint8(packet[6]), quint8(0x40 + 0));
        QCOMPARE(quint8(packet[7]), quint8(0));
        for (int i = 8; i < 28; ++i)
            QCOMPARE(quint8(packet[i]), quint8(0x40 + i - 4));
        QCOMPARE(quint8(packet[28]), quint8(0x40 + 24));
        QCOMPARE(quint8(packet[29]), quint8(0x40 + 25));
        QCOMPARE(quint8(packet[30]), quint8(0));
        QCOMPARE(quint8(packet[31]), quint8(0));
    }

    void requestRecordLayout()
    {
        // The type goes at byte 0, the address at bytes 4 to 7 low byte first (0x04030201 lies as
        // 01 02 03 04), the port at 24 and 25 low byte first; every other byte is zero.
        const ProbeRequest request = MakeProbeRequest(5, 0x04030201u, 0xBEEF);
        ProbeRequest expected {};
        expected[0] = 5;
        expected[4] = 0x01; // the address as it lies in memory
        expected[5] = 0x02;
        expected[6] = 0x03;
        expected[7] = 0x04;
        expected[24] = 0xEF;
        expected[25] = 0xBE;
        QVERIFY(request == expected);
    }

    void replyMustBeEightBytes_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("accepted");
        // Eight bytes: four of address, then a 32-bit count; this row reads back the address
        // ParseIpv4 gives below and a count of 5.
        QTest::newRow("8 bytes") << QByteArray::fromHex("7f00000205000000") << true;
        QTest::newRow("7 bytes") << QByteArray::fromHex("7f000002050000") << false;
        QTest::newRow("9 bytes") << QByteArray::fromHex("7f0000020500000000") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // A probe-sized datagram is refused on its size alone.
        QTest::newRow("a probe") << QByteArray(32, char(0xAA)) << false;
    }

    void replyMustBeEightBytes()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, accepted);
        ProbeReply reply;
        QCOMPARE(ParseProbeReply(datagram, reply), accepted);
        if (accepted) {
            quint32 ipv4 = 0;
            QVERIFY(ParseIpv4(QStringLiteral("127.0.0.2"), ipv4));
            QCOMPARE(reply.ipv4, ipv4);
            QCOMPARE(reply.totalConnections, 5u);
        }
    }

    void replyCountIsUnsignedLittleEndian()
    {
        ProbeReply reply;
        // fe ff ff ff read little-endian is 0xFFFFFFFE, above the range of a signed 32-bit int, so
        // the count must be kept unsigned.
        QVERIFY(ParseProbeReply(QByteArray::fromHex("0a000001feffffff"), reply));
        QCOMPARE(reply.totalConnections, 0xFFFFFFFEu);
    }

    void barAfterReply_data()
    {
        QTest::addColumn<quint32>("roundTrip");
        QTest::addColumn<int>("value");
        // Below 50 ms the bar stays full at 3000; from 50 ms it loses one per millisecond (50
        // gives 2950, 500 gives 2500) down to 2200, reached at 800 ms and kept for anything
        // slower.
        QTest::newRow("0 ms") << 0u << 3000;
        QTest::newRow("30 ms") << 30u << 3000;
        QTest::newRow("49 ms") << 49u << 3000;
        QTest::newRow("50 ms") << 50u << 2950;
        QTest::newRow("500 ms") << 500u << 2500;
        QTest::newRow("800 ms") << 800u << 2200;
        QTest::newRow("900 ms") << 900u << 2200;
        QTest::newRow("2800 ms") << 2800u << 2200;
        QTest::newRow("10 s") << 10000u << 2200;
        // A clock that went backwards gives a huge unsigned difference.
        QTest::newRow("wrapped") << 0xFFFFFFF0u << 2200;
    }

    void barAfterReply()
    {
        QFETCH(quint32, roundTrip);
        QFETCH(int, value);
        // After a reply the range is always 0 to 3000, whatever the round trip.
        QCOMPARE(BarAfterReply(roundTrip), (BarState { 0, 3000, value }));
    }

    void missesDecayThenGiveUp_data()
    {
        QTest::addColumn<BarState>("start");
        QTest::addColumn<QVector<int>>("values");
        // Just below 0.95: 100 becomes 94, not 95; 3000 becomes 2849.
        QTest::newRow("from 100") << BarState { 0, 100, 100 } << QVector<int> { 94, 89, 84, 79 };
        QTest::newRow("from 3000") << BarState { 0, 3000, 3000 } << QVector<int> { 2849, 2706, 2570, 2441 };
        // Truncation takes 1 to 0 on the first miss, and 0 stays 0.
        QTest::newRow("from 0") << BarState { 0, 100, 0 } << QVector<int> { 0, 0, 0, 0 };
        QTest::newRow("from 1") << BarState { 0, 100, 1 } << QVector<int> { 0, 0, 0, 0 };
    }

    void missesDecayThenGiveUp()
    {
        QFETCH(BarState, start);
        QFETCH(QVector<int>, values);
        BarState bar = start;
        for (int miss = 1; miss <= 4; ++miss) {
            bar = BarAfterMiss(bar, miss);
            // The first four misses scale the value only and keep the range as it was.
            QCOMPARE(bar.minimum, start.minimum);
            QCOMPARE(bar.maximum, start.maximum);
            QCOMPARE(bar.value, values.at(miss - 1));
        }
        // The fifth miss sets the bar to 69 of a 0 to 100 range whatever it held, so a 3000-wide
        // bar changes range too; a sixth miss leaves that state unchanged.
        QCOMPARE(BarAfterMiss(bar, 5), (BarState { 0, 100, 69 }));
        QCOMPARE(BarAfterMiss(BarState { 0, 100, 69 }, 6), (BarState { 0, 100, 69 }));
    }
};

QTEST_GUILESS_MAIN(TestLatencyProbe)
#include "test_latency_probe.moc"
