// The lab's probe responders: which datagrams they answer, what they
// answer, from where, and how latency and loss show.
#include "labfixture.h"
#include "proberesponder.h"
#include "probewire.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

namespace {

// A probe as the client sends it, written out by hand: 127.0.0.2:18410.
// "brlv2" ^ 0xAA, 0, type 5, 0, 127.0.0.2, 16 zero bytes, 18410 = 0x47EA
// little-endian, 0, 0 -- every byte XORed with 0xAA.
const QByteArray kKnownProbe = QByteArray::fromHex("c8d8c6dc98"
                                                   "aa"
                                                   "af"
                                                   "aa"
                                                   "d5aaaaa8"
                                                   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                                   "40ed"
                                                   "aaaa");

} // namespace

// Registers ProbeVerdict with the meta-type system so it can be a QTest data column and be read
// back with QFETCH in wrongProbes.
Q_DECLARE_METATYPE(ProbeVerdict)

class TestProbes : public QObject {
    Q_OBJECT

private slots:
    void knownProbeIsAnswered()
    {
        // The hand-written bytes and MakeProbe must agree exactly, and JudgeProbe must answer them
        // when they name its own address and port; a mismatch here means the two sides disagree on
        // the layout before any socket is involved.
        QCOMPARE(kKnownProbe, MakeProbe(0x7f000002, 18410));
        QCOMPARE(JudgeProbe(kKnownProbe, 0x7f000002, 18410), ProbeVerdict::Answer);
        // Address in wire order, then the count little-endian.
        QCOMPARE(ProbeReplyDatagram(0x7f000002, 414).toHex(), QByteArray("7f0000029e010000"));
        // A count with four distinct bytes makes the order plain: 0x01020304 comes out as 04 03 02
        // 01, just as 414 = 0x019E above comes out as 9e 01 00 00, while the address bytes stay in
        // their wire order.
        QCOMPARE(ProbeReplyDatagram(0x7f00010b, 0x01020304).toHex(), QByteArray("7f00010b04030201"));
    }

    // Every row starts from a valid probe and breaks exactly one rule, so each verdict names the
    // check that fails; the lambda given to MakeProbe edits one byte of the probe it builds.
    void wrongProbes_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<ProbeVerdict>("verdict");
        const quint32 ip = 0x7f000002;
        const quint16 port = 18410;
        // Size is judged first: 31 and 33 bytes, and even the 8 bytes of a reply, are WrongSize
        // whatever they hold.
        QTest::newRow("31 bytes") << kKnownProbe.left(31) << ProbeVerdict::WrongSize;
        QTest::newRow("33 bytes") << kKnownProbe + char(0xAA) << ProbeVerdict::WrongSize;
        QTest::newRow("the reply size") << QByteArray(8, '\0') << ProbeVerdict::WrongSize;
        // The magic is compared in its XORed form, so the same five letters written in plain fail.
        QTest::newRow("not scrambled") << QByteArray(kKnownProbe).replace(0, 5, "brlv2") << ProbeVerdict::WrongMagic;
        QTest::newRow("other magic") << MakeProbe(ip, port, [](QByteArray& p) { p[4] = '1'; })
                                     << ProbeVerdict::WrongMagic;
        QTest::newRow("type 4") << MakeProbe(ip, port, [](QByteArray& p) { p[6] = 4; }) << ProbeVerdict::WrongType;
        // Byte 5, a byte inside the 16 zero bytes and the last byte must all stay zero; any one of
        // them set is NotZero even though the type, address and port are right.
        QTest::newRow("byte 5 set") << MakeProbe(ip, port, [](QByteArray& p) { p[5] = 1; }) << ProbeVerdict::NotZero;
        QTest::newRow("padding set") << MakeProbe(ip, port, [](QByteArray& p) { p[20] = 1; }) << ProbeVerdict::NotZero;
        QTest::newRow("tail set") << MakeProbe(ip, port, [](QByteArray& p) { p[31] = 1; }) << ProbeVerdict::NotZero;
        // The next address, the address with its bytes swapped and the port big-endian (18410 =
        // 0x47EA becomes 0xEA47) all give OtherServer, so the byte order of both fields is checked
        // and not just their values.
        QTest::newRow("another address") << MakeProbe(ip + 1, port) << ProbeVerdict::OtherServer;
        QTest::newRow("address byte-swapped") << MakeProbe(qbswap(ip), port) << ProbeVerdict::OtherServer;
        QTest::newRow("port big-endian") << MakeProbe(ip, qbswap(port)) << ProbeVerdict::OtherServer;
    }

    void wrongProbes()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(ProbeVerdict, verdict);
        // Every row is judged as the server whose address and port built kKnownProbe.
        QCOMPARE(JudgeProbe(datagram, 0x7f000002, 18410), verdict);
    }

    // Over the wire: wrong probes get nothing, a good one its reply from the
    // server's own address and port, carrying the address and its count.
    void responderAnswersOnlyGoodProbes()
    {
        // Latency and loss are turned off so the reply comes at once and no probe is dropped at
        // random; the exact counts below depend on it.
        LabOptions options = LabOnThread::TestOptions();
        options.latencyMs = 0;
        options.lossPercent = 0;
        LabOnThread lab;
        QVERIFY(lab.Start(options));
        const LabServer server = lab.Server(0);
        // The address as a 32-bit number, the form MakeProbe and ProbeReplyDatagram take.
        const quint32 ip = server.address.toIPv4Address();

        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress(QHostAddress::LocalHost), 0));
        // One datagram for each early refusal: too short, a changed first byte, another address,
        // another port.
        const QList<QByteArray> wrong
            = { MakeProbe(ip, server.port).left(31), MakeProbe(ip, server.port, [](QByteArray& p) { p[0] = 'c'; }),
                  MakeProbe(ip + 1, server.port), MakeProbe(ip, quint16(server.port + 1)) };
        for (const QByteArray& datagram : wrong)
            client.writeDatagram(datagram, server.address, server.port);
        // Only this probe may draw a reply: the first datagram read below must be its answer, and
        // no second datagram may be waiting at the end.
        SendProbe(client, server);

        QVERIFY(client.waitForReadyRead(kWaitMs));
        const QNetworkDatagram reply = client.receiveDatagram();
        // The reply has to come from the address and port the probe went to, and carry that
        // address and the server's starting count, since no session has been made yet.
        QCOMPARE(reply.senderAddress(), server.address);
        QCOMPARE(reply.senderPort(), int(server.port));
        QCOMPARE(reply.data(), ProbeReplyDatagram(ip, server.connectionsBase));

        ProbeResponder::Counts counts;
        // The counters are read inside lab.Run, not directly from the test's own thread.
        lab.Run([&] { counts = lab.lab()->responder(0)->counts(); });
        // Each of the four wrong datagrams counts as ignored.
        QCOMPARE(counts.ignored, wrong.size());
        QCOMPARE(counts.answered, 1);
        QVERIFY(!client.hasPendingDatagrams());
    }

    // The count in a reply grows with the sessions the server's proxy took.
    void replyCountsSessions()
    {
        LabOptions options = LabOnThread::TestOptions();
        options.latencyMs = 0;
        LabOnThread lab;
        QVERIFY(lab.Start(options));
        const LabServer server = lab.Server(0);
        // Each session goes only as far as the method reply (0, no login), and its socket is
        // closed when it leaves scope; closing does not lower the count.
        for (int i = 0; i < 3; ++i) {
            QTcpSocket session;
            QVERIFY(ConnectTo(session, server.address, server.port));
            QCOMPARE(Socks5Greet(session, QByteArray(1, '\0')), 0);
        }

        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress(QHostAddress::LocalHost), 0));
        SendProbe(client, server);
        QVERIFY(client.waitForReadyRead(kWaitMs));
        const QByteArray reply = client.receiveDatagram().data();
        // The count is the four bytes after the address, little-endian, and must be the starting
        // count plus exactly the three sessions.
        QCOMPARE(qFromLittleEndian<quint32>(reply.constData() + 4), server.connectionsBase + 3);
    }

    // A server that loses every probe answers none; the others still do.
    void lossDropsProbes()
    {
        LabOptions options = LabOnThread::TestOptions();
        options.latencyMs = 0;
        LabOnThread lab;
        QVERIFY(lab.Start(options));
        const LabServer alive = lab.Server(0);
        int deadIndex = -1;
        // Looks for a server configured to lose every probe; the test needs one in the default
        // list, which QVERIFY2 checks.
        for (int i = 0; i < options.servers && deadIndex < 0; ++i) {
            if (lab.Server(i).lossPercent == 100)
                deadIndex = i;
        }
        QVERIFY2(deadIndex >= 0, "the demo list has a server that never answers");
        const LabServer dead = lab.Server(deadIndex);

        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress(QHostAddress::LocalHost), 0));
        for (int i = 0; i < 5; ++i)
            SendProbe(client, dead);
        // Reads the dropped counter inside lab.Run; QTRY_COMPARE calls it again until it reaches 5
        // or kWaitMs runs out, since drops are counted as the datagrams arrive.
        auto dropped = [&] {
            int count = 0;
            lab.Run([&] { count = lab.lab()->responder(deadIndex)->counts().dropped; });
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(dropped(), 5, kWaitMs);
        // Server 0 still answers, and its reply is the only datagram waiting, so none of the five
        // probes to the dead server drew a late reply.
        SendProbe(client, alive);
        QVERIFY(client.waitForReadyRead(kWaitMs));
        QCOMPARE(client.receiveDatagram().senderAddress(), alive.address);
        QVERIFY(!client.hasPendingDatagrams());
    }

    // Latency shows as order: of two probes sent at once, the near server's
    // reply comes first although its probe went second.
    void latencyOrdersReplies()
    {
        LabOptions options = LabOnThread::TestOptions();
        // Twelve servers so that the last one's latency is far from the first's, and no loss so
        // neither probe can vanish.
        options.servers = 12;
        options.lossPercent = 0;
        LabOnThread lab;
        QVERIFY(lab.Start(options));
        const LabServer near = lab.Server(0);
        const LabServer far = lab.Server(11);
        // The order checked below rests on this margin of at least half a second between the two
        // servers.
        QVERIFY(far.latencyMs - near.latencyMs >= 500);

        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress(QHostAddress::LocalHost), 0));
        // The far server's probe goes first, so only its delay can put its reply second.
        SendProbe(client, far);
        SendProbe(client, near);
        QVERIFY(client.waitForReadyRead(kWaitMs));
        QCOMPARE(client.receiveDatagram().senderAddress(), near.address);
        // The second reply may already be queued behind the first; only otherwise wait for it.
        QVERIFY(client.hasPendingDatagrams() || client.waitForReadyRead(kWaitMs));
        QCOMPARE(client.receiveDatagram().senderAddress(), far.address);
    }
};

QTEST_GUILESS_MAIN(TestProbes)
#include "test_probes.moc"
